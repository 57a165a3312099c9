// src/support/wording.hpp: the texts the user reads that name a macOS facility, and what Linux says instead
#pragma once

#include <span>
#include <string_view>

namespace velmor::support {

struct WordingRow {
    std::string_view part_text;
    std::string_view linux_text;
};

// Every row, in one table (tests compare against it, so a later change of a text is one line).
[[nodiscard]] std::span<const WordingRow> linux_wording_table() noexcept;

// The Linux row's text for a text (or format string) that names a macOS facility; any other text as it stands.
[[nodiscard]] std::string_view linux_wording(std::string_view part_text) noexcept;

}  // namespace velmor::support

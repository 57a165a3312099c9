// src/filesystem/exclusion.hpp: what the user keeps out of every cleanup; the
// safety policy holds the list and judges paths against it, cleanup stores it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmor::filesystem {

// What an exclusion names; matched against paths by the path-safety policy.
enum class ExclusionKind {
    Path,         // an absolute, normalised path; everything at or below it
    Extension,    // a file extension without the dot, lower case
    Application,  // a bundle identifier or part of one, as typed
};

struct Exclusion {
    std::string id;  // UUID v4, lower-case hyphenated
    ExclusionKind kind = ExclusionKind::Path;
    std::string value;
    std::optional<std::string> note;  // at most 200 characters
    std::string created_at;           // RFC 3339, UTC

    bool operator==(const Exclusion&) const = default;
};

// "path", "extension" or "application": the stored and the JSON form.
[[nodiscard]] constexpr std::string_view exclusion_kind_text(ExclusionKind kind) noexcept {
    switch (kind) {
        case ExclusionKind::Extension: return "extension";
        case ExclusionKind::Application: return "application";
        case ExclusionKind::Path: break;
    }
    return "path";
}

// The exact text of a kind, as a command argument names it; anything else is unknown.
[[nodiscard]] constexpr std::optional<ExclusionKind> parse_exclusion_kind(std::string_view text) noexcept {
    if (text == "path") return ExclusionKind::Path;
    if (text == "extension") return ExclusionKind::Extension;
    if (text == "application") return ExclusionKind::Application;
    return std::nullopt;
}

// The kind of a stored row: any text other than "extension" or "application" reads as path.
[[nodiscard]] constexpr ExclusionKind exclusion_kind_from_stored_text(std::string_view text) noexcept {
    if (text == "extension") return ExclusionKind::Extension;
    if (text == "application") return ExclusionKind::Application;
    return ExclusionKind::Path;
}

}  // namespace velmor::filesystem

#include "support/wording.hpp"

#include <array>

namespace velmor::support {
namespace {

// Whole texts or whole format strings, never parts of a sentence: a format
// string is mapped before it is filled.
constexpr std::array kLinuxWording{
    // Trust labels: the distribution that built the package stands where Apple's own authorities stood.
    WordingRow{"Apple", "System vendor"},
    // There is no Gatekeeper to block a downloaded program on Linux.
    WordingRow{"A program downloaded from the internet that is not code-signed. macOS Gatekeeper will block it; "
               "only run it if you trust the source.",
               "A program downloaded from the internet that is not code-signed. Only run it if you trust the source."},
};

}  // namespace

std::span<const WordingRow> linux_wording_table() noexcept { return kLinuxWording; }

std::string_view linux_wording(std::string_view part_text) noexcept {
    for (const WordingRow& row : kLinuxWording) {
        if (row.part_text == part_text) return row.linux_text;
    }
    return part_text;
}

}  // namespace velmor::support

#include "support/wording.hpp"

#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace velmor::support {
namespace {

std::size_t placeholders(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t at = text.find('{'); at != std::string_view::npos; at = text.find('{', at + 1)) ++count;
    return count;
}

// A row whose Linux text still names the Mac, changes the placeholders of its
// format string, or repeats another row's text would reach the user wrong or
// make formatting fail.
TEST(LinuxWording, EveryRowSaysItTheLinuxWayAndKeepsItsPlaceholders) {
    std::set<std::string_view> seen;
    for (const WordingRow& row : linux_wording_table()) {
        SCOPED_TRACE(std::string(row.part_text));
        EXPECT_TRUE(seen.insert(row.part_text).second) << "row given twice";
        EXPECT_NE(row.part_text, row.linux_text);
        EXPECT_EQ(placeholders(row.linux_text), placeholders(row.part_text));
        for (const char* mac_word : {"macOS", "Mac ", "Mac.", "Macintosh", "Finder", "Apple", "Touch ID", "Keychain",
                                     "Endpoint Security", "System Settings"}) {
            EXPECT_EQ(row.linux_text.find(mac_word), std::string_view::npos) << mac_word;
        }
        EXPECT_EQ(linux_wording(row.part_text), row.linux_text);
    }
}

TEST(LinuxWording, LeavesEveryOtherTextAsItStands) {
    for (const std::string_view text : {"Smart Clean finished", "", "Your Mac has", "Keychain "}) {
        EXPECT_EQ(linux_wording(text), text);
        EXPECT_EQ(linux_wording(text).data(), text.data());
    }
}

}  // namespace
}  // namespace velmor::support

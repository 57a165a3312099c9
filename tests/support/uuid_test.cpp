/*
 * Checks 64 generated ids for their exact text form and for repeats.
 */
#include "support/uuid.hpp"

#include <regex>
#include <set>

#include <gtest/gtest.h>

namespace velmor::support {
namespace {

TEST(NewUuidV4, IsTheHyphenatedLowerCaseFormOfARandomVersion4Uuid) {
    // The third group starts with the version, 4; [89ab] are the hex digits whose top two bits are
    // 10, the variant.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const std::string id = new_uuid_v4();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 64U);
}

}  // namespace
}  // namespace velmor::support

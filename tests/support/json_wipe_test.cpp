// Wiping a parsed call's strings: every string value at any depth is zeroed
// where it lies, keys and other values stay.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/json_reader.hpp"

namespace velmor::support {
namespace {

TEST(WipeJsonStrings, ZeroesEveryStringValueInPlaceAndKeepsTheRest) {
    nlohmann::json call = nlohmann::json::parse(
        R"({"masterPassword":"canary-master-password-long-enough-for-the-heap",)"
        R"("input":{"notes":["first canary note, also on the heap", {"deep": "canary-deep-secret-on-the-heap"}],)"
        R"("favorite":true,"count":3}})");
    std::vector<std::pair<const char*, std::size_t>> buffers;
    for (nlohmann::json* text : {&call["masterPassword"], &call["input"]["notes"][0], &call["input"]["notes"][1]["deep"]}) {
        const auto& held = text->get_ref<const std::string&>();
        buffers.emplace_back(held.data(), held.size());
    }
    wipe_json_strings(call);
    for (const auto& [data, size] : buffers) {
        // The buffers still belong to their (now empty) strings: reading them is allowed.
        EXPECT_TRUE(std::all_of(data, data + size, [](char c) { return c == '\0'; }));
    }
    EXPECT_EQ(call, nlohmann::json::parse(R"({"masterPassword":"","input":{"notes":["",{"deep":""}],)"
                                          R"("favorite":true,"count":3}})"));
}

}  // namespace
}  // namespace velmor::support

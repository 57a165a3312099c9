/*
 * Checks the two steps that turn a cleanup request into a list of paths to work on: reading the
 * JSON request, and reducing the selected paths to the outermost ones. Both are table-driven, with
 * one test body that either compares the refusal text or checks the accepted value. Neither
 * touches the disk, so the paths need not exist.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cleanup/execute.hpp"

namespace velmor::cleanup {
namespace {

using Paths = std::vector<std::string>;

struct SelectionCase {
    const char* name;
    Paths paths;
    Paths kept;                          // when accepted
    std::optional<std::string> refusal;  // the error's display text
};

// When a case has a refusal, its kept list is not looked at.
class NormalizeCleanupSelection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(NormalizeCleanupSelection, KeepsOuterPathsInOrderOrRefuses) {
    const SelectionCase& c = GetParam();
    const auto result = normalize_cleanup_selection(c.paths);
    if (c.refusal) {
        ASSERT_FALSE(result);
        EXPECT_EQ(error::format_app_error(result.error()), *c.refusal);
    } else {
        ASSERT_TRUE(result) << error::format_app_error(result.error());
        EXPECT_EQ(*result, c.kept);
    }
}

// A path is dropped when another selected path contains it, wherever that one stands in the list:
// /a/b/c, /x, /a leaves /x, /a. Containment goes by whole components, so /a does not swallow /ab.
// Paths are tidied before they are compared, but a ".." component is refused, not resolved, and
// one bad path refuses the whole selection.
INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizeCleanupSelection,
    ::testing::Values(
        SelectionCase{"nested_and_repeated", {"/a", "/a/b", "/a"}, {"/a"}, std::nullopt},
        SelectionCase{"nested_before_its_parent", {"/a/b/c", "/x", "/a"}, {"/x", "/a"}, std::nullopt},
        SelectionCase{"sibling_with_common_prefix", {"/a", "/ab"}, {"/a", "/ab"}, std::nullopt},
        SelectionCase{"spellings_of_one_path", {"/a//b/./", "/a/b"}, {"/a/b"}, std::nullopt},
        SelectionCase{"root_takes_everything", {"/x/y", "/", "/z"}, {"/"}, std::nullopt},
        SelectionCase{"empty", {}, {}, "Invalid request: no items selected"},
        SelectionCase{"relative", {"/ok", "a/b"}, {}, "Invalid path: a/b is not a valid absolute path"},
        SelectionCase{"parent_component", {"/a/../etc"}, {}, "Invalid path: /a/../etc is not a valid absolute path"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NormalizeCleanupSelection, AcceptsTwentyThousandPathsButNotOneMore) {
    Paths paths;
    // No path lies inside another, so nothing is dropped and the result has to keep all 20000.
    for (int i = 0; i < 20000; ++i) paths.push_back("/data/item" + std::to_string(i));
    const auto accepted = normalize_cleanup_selection(paths);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->size(), 20000u);
    paths.push_back("/data/one-more");
    const auto refused = normalize_cleanup_selection(paths);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "too many items in one operation");
}

struct RequestCase {
    const char* name;
    nlohmann::json value;
    std::optional<std::string> refusal;
    // Comes last and has a default, so cases that don't mention it expect false, which is also
    // what a request without the field must yield.
    bool acknowledge_review = false;
};

class ReadExecuteRequest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(ReadExecuteRequest, ReadsObjectOrArrayForm) {
    const RequestCase& c = GetParam();
    const auto request = read_execute_request(c.value);
    if (c.refusal) {
        ASSERT_FALSE(request);
        EXPECT_EQ(request.error(), *c.refusal);
        return;
    }
    ASSERT_TRUE(request) << request.error();
    // The expected values are fixed here, so each accepted case has to describe this same request,
    // whichever form it uses.
    EXPECT_EQ(request->source, "duplicates");
    EXPECT_EQ(request->paths, Paths{"/a"});
    EXPECT_TRUE(request->confirmed);
    EXPECT_EQ(request->acknowledge_review, c.acknowledge_review);
}

// The array form goes by position: source, paths, confirmed, then the optional acknowledgement. In
// the object form an unknown key such as "extra" is ignored, but a missing "confirmed" is refused
// and never taken as false, and the text "yes" is not converted to a boolean.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadExecuteRequest,
    ::testing::Values(
        RequestCase{"object_without_acknowledgement",
                    {{"source", "duplicates"}, {"paths", {"/a"}}, {"confirmed", true}, {"extra", 1}},
                    std::nullopt},
        RequestCase{"object_with_acknowledgement",
                    {{"source", "duplicates"}, {"paths", {"/a"}}, {"confirmed", true}, {"acknowledgeReview", true}},
                    std::nullopt,
                    true},
        RequestCase{"array_of_three", nlohmann::json::array({"duplicates", {"/a"}, true}), std::nullopt},
        RequestCase{"array_of_four", nlohmann::json::array({"duplicates", {"/a"}, true, true}), std::nullopt, true},
        RequestCase{"missing_confirmed", {{"source", "duplicates"}, {"paths", {"/a"}}}, "missing field `confirmed`"},
        RequestCase{"array_of_two", nlohmann::json::array({"duplicates", {"/a"}}),
                    "invalid length 2, expected an array of 3 or 4 elements"},
        RequestCase{"confirmed_as_text",
                    {{"source", "duplicates"}, {"paths", {"/a"}}, {"confirmed", "yes"}},
                    "invalid type: string \"yes\", expected a boolean"},
        RequestCase{"not_a_record", "duplicates",
                    "invalid type: string, expected a map"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmor::cleanup

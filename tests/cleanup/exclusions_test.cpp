/*
 * Checks the user's list of exclusions from two sides. A table of cases calls
 * normalize_exclusion_value directly with a fixed home and compares either the stored form or the
 * exact refusal text. The CleanupTest cases go through the app's commands instead, adding, listing
 * and removing exclusions while evaluate_safety shows that a change counts from the next call on.
 * The last of them renames the table under the running app, to show that a failed write leaves the
 * listed exclusions as they were.
 */
#include <mutex>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cleanup/exclusion_store.hpp"
#include "cleanup_fixture.hpp"
#include "database/connection.hpp"
#include "state/app_state.hpp"

namespace velmor::cleanup {
namespace {

using filesystem::ExclusionKind;
using nlohmann::json;
using testing::CleanupTest;

// `stored` picks the branch the test takes, so an accepted case can leave `refusal` at its empty
// default. `name` becomes the suffix of the generated test name: it must be unique and hold just
// letters, digits and underscores, or GoogleTest rejects the suite.
struct ValueCase {
    const char* name;
    ExclusionKind kind;
    std::string value;
    std::optional<std::string> stored;  // nullopt: refused with `refusal`
    std::string refusal = {};
};

constexpr const char* kPathRefusal = "Invalid path: exclusion must be an absolute path";
constexpr const char* kRootRefusal = "Invalid path: the whole disk is already protected from removal";
// The range is written with an en dash, not a hyphen. The texts are compared whole, so a change of
// one character here or in the store fails the cases.
constexpr const char* kExtensionRefusal = "Invalid request: extension must be 1–16 letters or digits";
constexpr const char* kApplicationRefusal =
    "Invalid request: application must be a bundle identifier like com.vendor.App";

class NormalizeExclusionValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(NormalizeExclusionValue, StoresTheNormalFormOrRefusesWithReadableMessage) {
    const ValueCase& c = GetParam();
    // The home folder is an argument, so the cases expand `~/` the same way on any machine.
    const auto result = normalize_exclusion_value(c.kind, c.value, "/home/user");
    if (c.stored) {
        // ASSERT leaves the test here on failure, before `*result` is read from a result that
        // holds an error. The streamed message is evaluated just on failure, so calling error() in
        // it does no harm to a success.
        ASSERT_TRUE(result) << error::format_app_error(result.error());
        EXPECT_EQ(*result, *c.stored);
    } else {
        ASSERT_FALSE(result) << *result;
        EXPECT_EQ(error::format_app_error(result.error()), c.refusal);
    }
}

// The limits are tested in pairs: 16 characters pass and 17 fail for an extension, 255 pass and
// 256 fail for an application. For paths, `~/` expands but a lone `~` does not and is refused as
// not absolute. In the trimmed case the blanks, the non-breaking space, the doubled slash, the `.`
// and the last slash all go, which leaves /data/x/y.
INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizeExclusionValue,
    ::testing::Values(
        ValueCase{"home_relative", ExclusionKind::Path, "~/Projects", "/home/user/Projects"},
        ValueCase{"home_itself", ExclusionKind::Path, "~/", "/home/user"},
        ValueCase{"trimmed_and_normalised", ExclusionKind::Path, " \t/data//x/./y/\u00a0", "/data/x/y"},
        ValueCase{"root", ExclusionKind::Path, "/", std::nullopt, kRootRefusal},
        ValueCase{"root_spelled_long", ExclusionKind::Path, "/./", std::nullopt, kRootRefusal},
        ValueCase{"relative", ExclusionKind::Path, "Downloads/old", std::nullopt, kPathRefusal},
        ValueCase{"lone_tilde", ExclusionKind::Path, "~", std::nullopt, kPathRefusal},
        ValueCase{"parent_component", ExclusionKind::Path, "/data/../etc", std::nullopt, kPathRefusal},
        ValueCase{"extension_upper_with_dot", ExclusionKind::Extension, ".MP4", "mp4"},
        ValueCase{"extension_two_dots", ExclusionKind::Extension, "..tar", "tar"},
        ValueCase{"extension_sixteen", ExclusionKind::Extension, "abcdefghij123456", "abcdefghij123456"},
        ValueCase{"extension_inner_dot", ExclusionKind::Extension, "tar.gz", std::nullopt, kExtensionRefusal},
        ValueCase{"extension_only_dots", ExclusionKind::Extension, "...", std::nullopt, kExtensionRefusal},
        ValueCase{"extension_seventeen", ExclusionKind::Extension, "abcdefghij1234567", std::nullopt,
                  kExtensionRefusal},
        ValueCase{"extension_non_ascii", ExclusionKind::Extension, "\u00e9t\u00e9", std::nullopt, kExtensionRefusal},
        ValueCase{"application_keeps_case", ExclusionKind::Application, " com.example.Editor ", "com.example.Editor"},
        ValueCase{"application_without_dot", ExclusionKind::Application, "Editor_2-x", "Editor_2-x"},
        ValueCase{"application_255", ExclusionKind::Application, std::string(255, 'a'), std::string(255, 'a')},
        ValueCase{"application_256", ExclusionKind::Application, std::string(256, 'a'), std::nullopt,
                  kApplicationRefusal},
        ValueCase{"application_space", ExclusionKind::Application, "com.example Editor", std::nullopt,
                  kApplicationRefusal},
        ValueCase{"application_empty", ExclusionKind::Application, "   ", std::nullopt, kApplicationRefusal}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CleanupTest, AddedExclusionIsListedFirstAndHonouredAtOnce) {
    const std::string inside = make_file("Projects/app/main.c");
    // The verdict before the exclusion exists; without it, "protected" further down could have
    // another cause.
    EXPECT_EQ(call("evaluate_safety", {{"path", inside}})["level"], "review");

    const json added = call("add_exclusion", {{"kind", "path"}, {"value", "~/Projects"}, {"note", "work"}});
    EXPECT_EQ(added["kind"], "path");
    EXPECT_EQ(added["value"], in_home("Projects"));
    EXPECT_EQ(added["note"], "work");
    // The length of an id in hyphenated form: 8+4+4+4+12 digits and four hyphens.
    EXPECT_EQ(added["id"].get<std::string>().size(), 36u);
    const json verdict = call("evaluate_safety", {{"path", inside}});
    EXPECT_EQ(verdict["level"], "protected");
    EXPECT_EQ(verdict["reasons"][0], "Protected by your exclusion: " + in_home("Projects"));

    // The kind may also come as a map with a single key and a null value, which means the same as
    // the plain string. The note is left out here and must come back as null, not as an empty
    // string.
    const json second = call("add_exclusion", {{"kind", {{"extension", nullptr}}}, {"value", "LOG"}});
    EXPECT_TRUE(second["note"].is_null());
    const json list = call("list_exclusions", json::object());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], second) << "newest first";
    EXPECT_EQ(list[1], added);
    // nlohmann::json sorts object keys by name, so the order in the reply can be seen just by
    // parsing its text again with ordered_json.
    const auto ordered = nlohmann::ordered_json::parse(app_.invoke("list_exclusions")->json);
    std::vector<std::string> keys;
    for (const auto& item : ordered[0].items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "value", "note", "createdAt"}));
}

TEST_F(CleanupTest, AddingTheSameExclusionAgainReplacesOnlyItsNote) {
    const json first = call("add_exclusion", {{"kind", "application"}, {"value", "com.example.Editor"}, {"note", "a"}});
    std::string long_note;
    for (int i = 0; i < 250; ++i) long_note += "\u00e9";  // two bytes each: cut by characters, not bytes
    // The leading space is trimmed before the value is compared with the stored ones; otherwise
    // this would add a second row.
    const json second =
        call("add_exclusion", {{"kind", "application"}, {"value", " com.example.Editor"}, {"note", long_note}});
    EXPECT_EQ(second["id"], first["id"]) << "the reply is the stored row";
    EXPECT_EQ(second["createdAt"], first["createdAt"]);
    // 250 characters go in and 200 stay. substr counts bytes, and 200 characters of two bytes make
    // 400.
    EXPECT_EQ(second["note"], long_note.substr(0, 400));
    const json list = call("list_exclusions", json::object());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], second);
    // An empty note is a value of its own: it overwrites the long one and stays distinct from
    // null.
    EXPECT_EQ(call("add_exclusion", {{"kind", "application"}, {"value", "com.example.Editor"}, {"note", ""}})["note"],
              "");
}

TEST_F(CleanupTest, RemovingAnExclusionLiftsItAndAnUnknownIdChangesNothing) {
    const std::string file = make_file(".cache/x/data.tmp");
    const json added = call("add_exclusion", {{"kind", "extension"}, {"value", "tmp"}});
    EXPECT_EQ(call("evaluate_safety", {{"path", file}})["level"], "protected");

    // The id is well formed but belongs to no exclusion, so the refusal comes from the lookup and
    // not from its format.
    const json unknown = call_failing("remove_exclusion", {{"id", "00000000-0000-4000-8000-000000000000"}});
    EXPECT_EQ(unknown["kind"], "NotFound");
    EXPECT_EQ(call("list_exclusions", json::object()).size(), 1u);

    EXPECT_TRUE(call("remove_exclusion", {{"id", added["id"]}}).is_null());
    EXPECT_EQ(call("list_exclusions", json::object()), json::array());
    // "safe" is what this file gets with no exclusion in force, so the removal reached the safety
    // check as well as the list.
    EXPECT_EQ(call("evaluate_safety", {{"path", file}})["level"], "safe");
}

TEST_F(CleanupTest, ExclusionArgumentsAreReadStrictly) {
    // Arguments that cannot be read are refused with a plain string, unlike the object with a
    // `kind` that remove_exclusion returns for an unknown id.
    const struct {
        json payload;
        std::string refusal;
    } cases[] = {
        {{{"kind", 5}, {"value", "x"}},
         "invalid args `kind` for command `add_exclusion`: invalid type: integer `5`, expected string or map"},
        {{{"kind", {{"path", nullptr}, {"extension", nullptr}}}, {"value", "x"}},
         "invalid args `kind` for command `add_exclusion`: invalid value: map, expected map with a single key"},
        {{{"kind", "folder"}, {"value", "x"}},
         "invalid args `kind` for command `add_exclusion`: unknown variant `folder`, expected one of `path`, "
         "`extension`, `application`"},
        {{{"kind", "path"}},
         "invalid args `value` for command `add_exclusion`: command add_exclusion missing required key value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload.dump());
        EXPECT_EQ(call_failing("add_exclusion", c.payload), c.refusal);
    }
    EXPECT_EQ(call("list_exclusions", json::object()), json::array());
}

TEST_F(CleanupTest, DatabaseFailureLeavesTheListInMemoryAsItWas) {
    const json kept = call("add_exclusion", {{"kind", "extension"}, {"value", "iso"}});
    {
        // The lock covers just the rename and is released at the end of the block, before the
        // commands below use the same database.
        std::lock_guard lock(app_.state->db->mutex);
        // Statements that name `exclusions` fail from here on, while the connection itself stays
        // open.
        ASSERT_TRUE(app_.state->db->connection.execute("ALTER TABLE exclusions RENAME TO exclusions_gone"));
    }
    EXPECT_EQ(call_failing("add_exclusion", {{"kind", "extension"}, {"value", "img"}})["kind"], "Database");
    EXPECT_EQ(call_failing("remove_exclusion", {{"id", kept["id"]}})["kind"], "Database");
    // `img` must not show up without a row behind it, and `iso` must not vanish while its row
    // still exists. The table is gone under its name, so this answer cannot have been read from
    // it.
    EXPECT_EQ(call("list_exclusions", json::object()), json::array({kept}));
}

}  // namespace
}  // namespace velmor::cleanup

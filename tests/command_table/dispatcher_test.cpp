/*
 * Drives the command table inside the test process, from a command name and payload to the exact
 * reply. app.invoke gives two layers of outcome: an empty result means no command has that name,
 * while a present reply carries an ok flag and JSON text. Argument refusals arrive as a plain JSON
 * string, errors from a command body as a record with kind, message and path. Tests of stored
 * settings build a second state with lib::init_app_state(nullptr) while the same TestApp is alive,
 * so both read one home.
 */
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "command_table/table.hpp"
#include "database/migrations.hpp"
#include "support/test_state.hpp"
#include "vault/state.hpp"

namespace velmor::command_table {
namespace {

using nlohmann::json;
using namespace velmor::commands;

// GoogleTest builds a new fixture for each test, so a setting changed in one test is not carried
// into the next through this app object.
class Dispatcher : public ::testing::Test {
protected:
    testing::TestApp app;
};

TEST_F(Dispatcher, MatchesNamesExactly) {
    // Near misses of one real name: a letter short, a letter too many, other case, empty, and a
    // trailing space. A lookup that trimmed, folded case or matched prefixes would accept at least
    // one of them.
    for (const char* name : {"get_app_inf", "Get_app_info", "get_app_infoo", "GET_APP_INFO", "", "get_app_info "}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(app.invoke(name).has_value());
    }
    // The control: with the right spelling the same call finds the command, so the refusals above
    // come from the names.
    EXPECT_TRUE(app.invoke("get_app_info").has_value());
}

// The shell calls invoke_handler on the GTK main loop and adds no thread of
// its own: the handler only posts the call, and the body replies elsewhere.
TEST_F(Dispatcher, PostsTheCallAndRunsTheBodyOnAnotherThread) {
    // The callback has to run exactly once. A second set_value would throw, and with no reply at
    // all the get() below would wait forever.
    std::promise<std::thread::id> replied_on;
    CommandCall call{"get_app_info", json::object(), app.app,
                     [&](const Reply&) { replied_on.set_value(std::this_thread::get_id()); }};
    ASSERT_TRUE(invoke_handler(app.state, std::move(call)));
    EXPECT_NE(replied_on.get_future().get(), std::this_thread::get_id());
}

// One row of the argument table. When bytes is true the payload member is not used, and a fixed
// bytes payload is sent in its place.
struct ArgCase {
    const char* name;
    const char* command;
    json payload;
    bool bytes;
    bool ok;
    json reply;  // the exact reply value (string for argument errors, record otherwise)
};

class DispatcherArguments : public Dispatcher, public ::testing::WithParamInterface<ArgCase> {};

TEST_P(DispatcherArguments, RepliesExactly) {
    const ArgCase& c = GetParam();
    // Both branches name the variant type because json and BytesPayload have to meet in one type
    // for the conditional. The bytes 1, 2, 3 carry no meaning: what counts is that the payload is
    // not JSON.
    auto payload = c.bytes ? std::variant<json, BytesPayload>(BytesPayload{{1, 2, 3}})
                           : std::variant<json, BytesPayload>(c.payload);
    const auto reply = app.invoke(c.command, std::move(payload));
    // Even a refused argument is a reply from a command that was found, so an empty result here is
    // a failure in each row.
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->ok, c.ok);
    // Compares parsed values, so key order and spacing do not matter; the raw text is printed when
    // they differ.
    EXPECT_EQ(json::parse(reply->json), c.reply) << reply->json;
}

// The null path is part of the comparison: a reply that left the key out would not be equal.
const json kNotFound = {{"kind", "NotFound"}, {"message", "The requested item was not found."}, {"path", nullptr}};

// The rows separate decoding from the command body. A number or null for jobId stops at decoding
// and gives a string, while "nope" is a valid string, reaches the body and gives kNotFound from
// cancel_job but a successful null from get_job_result. A bytes payload is refused only where a
// key is needed: resume_job fails on it, list_active_jobs answers with an empty array. The first
// member becomes the test name suffix, so it must stay unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, DispatcherArguments,
    ::testing::Values(
        ArgCase{"missing_key", "cancel_job", json::object(), false, false,
                "invalid args `jobId` for command `cancel_job`: command cancel_job missing required key jobId"},
        ArgCase{"null_required", "cancel_job", {{"jobId", nullptr}}, false, false,
                "invalid args `jobId` for command `cancel_job`: invalid type: null, expected a string"},
        ArgCase{"wrong_type", "pause_job", {{"jobId", 5}}, false, false,
                "invalid args `jobId` for command `pause_job`: invalid type: integer `5`, expected a string"},
        ArgCase{"bytes_payload", "resume_job", json(), true, false,
                "invalid args `jobId` for command `resume_job`: command resume_job expected a value for key jobId "
                "but the IPC call used a bytes payload"},
        ArgCase{"extra_members_ignored", "cancel_job", {{"jobId", "nope"}, {"extra", 1}}, false, false, kNotFound},
        ArgCase{"unknown_result_is_null", "get_job_result", {{"jobId", "nope"}}, false, true, nullptr},
        ArgCase{"no_jobs", "list_active_jobs", json::object(), false, true, json::array()},
        ArgCase{"bytes_without_arguments", "list_active_jobs", json(), true, true, json::array()},
        ArgCase{"settings_wrong_type", "update_settings", {{"settings", 3}}, false, false,
                "invalid args `settings` for command `update_settings`: invalid type: integer, expected a map"},
        ArgCase{"settings_bad_member", "update_settings", {{"settings", {{"theme", "Dark"}}}}, false, false,
                "invalid args `settings` for command `update_settings`: unknown variant `Dark`, expected one of "
                "`system`, `light`, `dark`"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Dispatcher, AppInfoReportsFoldersAndSchemaVersionInOrder) {
    const auto reply = app.invoke("get_app_info", BytesPayload{});
    ASSERT_TRUE(reply && reply->ok) << (reply ? reply->json : "no reply");
    // ordered_json keeps the keys as they stand in the text. Plain json sorts them, which would
    // hide a change of order.
    const auto info = nlohmann::ordered_json::parse(reply->json);
    std::vector<std::string> keys;
    for (const auto& item : info.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "home", "dataDir", "logDir", "schemaVersion", "debug",
                                              "userFolders"}));
    EXPECT_EQ(info["version"], "1.2.0");
    EXPECT_EQ(info["home"], app.home.path());
    EXPECT_EQ(info["dataDir"], app.home.path() + "/.local/share/ai.velmor.one");
    EXPECT_EQ(info["logDir"], app.home.path() + "/.local/state/ai.velmor.one/logs");
    EXPECT_EQ(info["schemaVersion"], velmor::database::SCHEMA_VERSION);
    EXPECT_EQ(info["debug"], false);
    // Dumping the ordered value pins the order of the folders as well as their text.
    EXPECT_EQ(info["userFolders"].dump(),
              R"({"download":"~/Downloads","desktop":"~/Desktop","documents":"~/Documents","videos":"~/Videos",)"
              R"("pictures":"~/Pictures"})");
}

TEST_F(Dispatcher, UpdateSettingsReplacesTheWholeRecordOrChangesNothing) {
    // Only theme is sent. The other members come back filled in, here false for onboarding and 5
    // minutes for the auto-lock.
    auto reply = app.invoke("update_settings", json{{"settings", {{"theme", "dark"}}}});
    ASSERT_TRUE(reply && reply->ok) << reply->json;
    auto saved = json::parse(reply->json);
    EXPECT_EQ(saved["theme"], "dark");
    EXPECT_EQ(saved["onboardingCompleted"], false);
    EXPECT_EQ(saved["vault"]["autoLockMinutes"], 5);

    // The theme is valid but 0 minutes lies outside 1 to 240. One bad member has to reject the
    // whole request, so the "dark" read back below proves that "light" was not applied on its own.
    reply = app.invoke("update_settings", json{{"settings", {{"theme", "light"}, {"vault", {{"autoLockMinutes", 0}}}}}});
    ASSERT_TRUE(reply && !reply->ok);
    EXPECT_EQ(json::parse(reply->json),
              (json{{"kind", "InvalidArgument"},
                    {"message", "Invalid request: auto-lock must be between 1 and 240 minutes"},
                    {"path", nullptr}}));
    reply = app.invoke("get_settings");
    ASSERT_TRUE(reply && reply->ok);
    EXPECT_EQ(json::parse(reply->json)["theme"], "dark");
}

TEST_F(Dispatcher, CompleteOnboardingPersistsAcrossRestart) {
    auto reply = app.invoke("complete_onboarding");
    ASSERT_TRUE(reply && reply->ok);
    EXPECT_EQ(reply->json, "null");
    // Checks the state in memory first; the second state below then proves the stored copy.
    EXPECT_TRUE(settings::snapshot(*app.state).onboarding_completed);
    // A second state on the same home reads the stored row.
    auto again = lib::init_app_state(nullptr);
    ASSERT_TRUE(again);
    EXPECT_TRUE(settings::snapshot(**again).onboarding_completed);
}

TEST_F(Dispatcher, CompleteOnboardingRefusesAStoredRecordThatBreaksALimit) {
    {
        // The row is written straight into the table, past the checks of update_settings. The lock
        // covers only this block and is released before the second state is built.
        std::lock_guard lock(app.state->db->mutex);
        ASSERT_TRUE(app.state->db->connection.execute(
            "INSERT INTO settings(key, value_json, updated_at) VALUES ('app', '{\"vault\":{\"autoLockMinutes\":0}}', 'x')"));
    }
    auto reloaded = lib::init_app_state(nullptr);
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(settings::snapshot(**reloaded).vault.auto_lock_minutes, 0u);  // loaded as stored
    // Later invokes must run against the state that loaded the bad row, since the first one was
    // built before the row existed.
    app.state = *reloaded;
    const auto reply = app.invoke("complete_onboarding");
    ASSERT_TRUE(reply && !reply->ok);
    EXPECT_EQ(json::parse(reply->json)["message"], "Invalid request: auto-lock must be between 1 and 240 minutes");
    // The refused command must leave the flag off in memory too.
    EXPECT_FALSE(settings::snapshot(*app.state).onboarding_completed);
}

TEST(CommandTable, NamesAreUniqueSnakeCase) {
    // insert returns false in its second member for a name already seen, which is how a duplicate
    // shows.
    std::set<std::string_view> seen;
    for (const CommandSpec& spec : command_table()) {
        EXPECT_TRUE(seen.insert(spec.name).second) << spec.name;
        EXPECT_EQ(spec.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string_view::npos) << spec.name;
        // Each comparison adds 0 or 1, so the sum counts the kinds of body an entry has set. None
        // gives 0 and two give 2; both fail.
        const int bodies = (spec.body != nullptr) + (spec.serialized_body != nullptr) + (spec.secret_body != nullptr);
        EXPECT_EQ(bodies, 1) << spec.name;
    }
}

}  // namespace
}  // namespace velmor::command_table

namespace velmor::command_table {
namespace {

TEST(EvaluateSafetyCommand, JudgesAPathThroughTheDispatcher) {
    testing::TestApp app;
    // The test never creates this key file: the path text alone is passed in. "blocked" is a
    // verdict and not an error, so the reply is still ok.
    auto reply = app.invoke("evaluate_safety", nlohmann::json{{"path", app.home.path() + "/.ssh/id_ed25519"}});
    ASSERT_TRUE(reply && reply->ok) << reply->json;
    const auto verdict = nlohmann::ordered_json::parse(reply->json);
    EXPECT_EQ(verdict["path"], app.home.path() + "/.ssh/id_ed25519");
    EXPECT_EQ(verdict["level"], "blocked");
    // This argument is quoted with its value, integer `1`, unlike the settings argument above,
    // whose refusal names only the kind.
    reply = app.invoke("evaluate_safety", nlohmann::json{{"path", 1}});
    ASSERT_TRUE(reply && !reply->ok);
    EXPECT_EQ(nlohmann::json::parse(reply->json),
              "invalid args `path` for command `evaluate_safety`: invalid type: integer `1`, expected a string");
}

}  // namespace
}  // namespace velmor::command_table

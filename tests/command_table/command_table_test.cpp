// Every named argument of every command is read with the dispatcher's wording:
// a missing key, a null where a value is required, a null optional (as if
// missing) and a value of the wrong type.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "command_table/table.hpp"
#include "support/test_state.hpp"

namespace velmor::command_table {
namespace {

using nlohmann::json;
using namespace velmor::commands;

// Sends each command a payload with one argument missing, null or of the wrong type, and compares
// the refusal word for word. A row of this type describes one required argument; the parameterised
// test builds three payloads from it and refusal() builds the matching texts. Optional arguments
// have their own test, because null is accepted there. A last test pins every command name to its
// kind and compares the table's size, so a new command needs an entry there and a row here for
// each required argument.
struct ArgumentRow {
    const char* command;
    json before;          // members that precede the argument under test, valid
    const char* key;
    json wrong;           // a value of the wrong type
    const char* expected;  // what the reader expects, as it says it
    // The wrong value is not quoted back: a record's place (a secret in the
    // wrong shape) or a key whose values the log hides.
    bool unquoted = false;
};

// Puts the common frame around a detail. For cancel_job and jobId with the detail "invalid type:
// null, expected a string" it gives "invalid args `jobId` for command `cancel_job`: invalid type:
// null, expected a string".
std::string refusal(const ArgumentRow& row, const std::string& detail) {
    return "invalid args `" + std::string(row.key) + "` for command `" + row.command + "`: " + detail;
}

// GoogleTest creates this fixture anew for every row, so each row has its own application and jobs
// started by one command cannot be seen by another.
class RequiredArgument : public ::testing::TestWithParam<ArgumentRow> {
protected:
    testing::TestApp app;

    // Sends the payload to the row's command and insists on a refusal. The error arrives as JSON
    // text holding one string, so it is parsed before being compared with a plain string.
    json reply_to(json payload) {
        const auto reply = app.invoke(GetParam().command, std::move(payload));
        EXPECT_TRUE(reply.has_value());
        EXPECT_FALSE(reply->ok) << reply->json;
        return json::parse(reply->json);
    }
};

// All three payloads start from a copy of the row's earlier arguments. Arguments are read in order
// and the first bad one is reported, so without a valid "path" the refusal for "enabled" would
// name "path" instead.
TEST_P(RequiredArgument, IsRefusedWhenMissingNullOrOfTheWrongType) {
    const ArgumentRow& row = GetParam();
    json missing = row.before;
    // The key is absent altogether, which has a wording of its own that repeats the command's
    // name. Null counts as a value of the wrong type and gets the other wording.
    EXPECT_EQ(reply_to(missing),
              refusal(row, std::string("command ") + row.command + " missing required key " + row.key));
    json null_value = row.before;
    null_value[row.key] = nullptr;
    EXPECT_EQ(reply_to(null_value), refusal(row, std::string("invalid type: null, expected ") + row.expected));
    json wrong = row.before;
    wrong[row.key] = row.wrong;
    // Strings are quoted back as they are, but the integer text is fixed at 5. A row's wrong value
    // must therefore be a string or the number 5, or the expected message will not match.
    const std::string quoted = row.wrong.is_string() ? "string \"" + row.wrong.get<std::string>() + "\"" : "integer `5`";
    const std::string kind = row.wrong.is_string() ? "string" : "integer";
    // With unquoted set, only the type is named: update_settings given 5 must say "invalid type:
    // integer, expected a map". For a password argument this keeps the value out of the message.
    EXPECT_EQ(reply_to(wrong),
              refusal(row, "invalid type: " + (row.unquoted ? kind : quoted) + ", expected " + row.expected));
    EXPECT_TRUE(app.state->jobs.list_active_jobs().empty());  // nothing was started
}

// For rows whose argument is the first one the command reads, so nothing has to come before it.
const json kNone = json::object();

// A command with several required arguments has one row for each, with the earlier ones filled in.
// execute_organization_plan is tried at planId, then at selected with a planId given, then at
// confirmed with an empty selected list as well. The values before the tested key only need the
// right type, since the command is refused before it acts on them. The last row uses "1" to show
// that a number written as a string is not accepted as an i64.
INSTANTIATE_TEST_SUITE_P(
    Table, RequiredArgument,
    ::testing::Values(
        ArgumentRow{"cancel_job", kNone, "jobId", 5, "a string"},
        ArgumentRow{"pause_job", kNone, "jobId", 5, "a string"},
        ArgumentRow{"resume_job", kNone, "jobId", 5, "a string"},
        ArgumentRow{"get_job_result", kNone, "jobId", 5, "a string"},
        ArgumentRow{"update_settings", kNone, "settings", 5, "a map", true},
        ArgumentRow{"start_duplicates_scan", kNone, "options", 5, "a map", true},
        ArgumentRow{"start_large_files_scan", kNone, "options", 5, "a map", true},
        ArgumentRow{"start_old_files_scan", kNone, "options", 5, "a map", true},
        ArgumentRow{"start_security_scan", kNone, "scope", 5, "string or map"},
        ArgumentRow{"security_quit_network_app", kNone, "id", 5, "a string"},
        ArgumentRow{"security_set_startup_item_enabled", kNone, "path", 5, "a string"},
        ArgumentRow{"security_set_startup_item_enabled", json{{"path", "/x"}}, "enabled", 5, "a boolean"},
        ArgumentRow{"import_threat_definitions", kNone, "bundlePath", 5, "a string"},
        ArgumentRow{"import_threat_definitions", json{{"bundlePath", "/x"}}, "signaturePath", 5, "a string"},
        ArgumentRow{"evaluate_safety", kNone, "path", 5, "a string"},
        ArgumentRow{"start_developer_scan", kNone, "projectRoots", "x", "a sequence"},
        ArgumentRow{"preview_cleanup", kNone, "paths", "x", "a sequence"},
        ArgumentRow{"execute_cleanup", kNone, "request", 5, "a map", true},
        ArgumentRow{"undo_cleanup", kNone, "operationId", 5, "a string"},
        ArgumentRow{"restore_cleanup_item", kNone, "itemId", "x", "i64"},
        ArgumentRow{"reveal_in_finder", kNone, "path", 5, "a string"},
        ArgumentRow{"add_exclusion", kNone, "kind", 5, "string or map"},
        ArgumentRow{"add_exclusion", json{{"kind", "extension"}}, "value", 5, "a string"},
        ArgumentRow{"remove_exclusion", kNone, "id", 5, "a string"},
        ArgumentRow{"get_app_icon", kNone, "path", 5, "a string"},
        ArgumentRow{"open_application", kNone, "path", 5, "a string"},
        ArgumentRow{"uninstall_preview", kNone, "path", 5, "a string"},
        ArgumentRow{"uninstall_application", kNone, "appPath", 5, "a string"},
        ArgumentRow{"uninstall_application", json{{"appPath", "/x"}}, "paths", "x", "a sequence"},
        ArgumentRow{"uninstall_application", json({{"appPath", "/x"}, {"paths", json::array()}}), "confirmed", 5,
                    "a boolean"},
        ArgumentRow{"open_privacy_settings", kNone, "pane", 5, "a string"},
        ArgumentRow{"create_rule_organization_plan", kNone, "folder", 5, "string or map"},
        ArgumentRow{"create_ai_organization_plan", kNone, "folder", 5, "string or map"},
        ArgumentRow{"create_ai_organization_plan", json{{"folder", "downloads"}}, "instruction", 5, "a string"},
        ArgumentRow{"ai_chat", kNone, "messages", 5, "a sequence"},
        ArgumentRow{"validate_organization_plan", kNone, "planId", 5, "a string"},
        ArgumentRow{"execute_organization_plan", kNone, "planId", 5, "a string"},
        ArgumentRow{"execute_organization_plan", json{{"planId", "p"}}, "selected", "x", "a sequence"},
        ArgumentRow{"execute_organization_plan", json({{"planId", "p"}, {"selected", json::array()}}), "confirmed", 5,
                    "a boolean"},
        ArgumentRow{"vault_create", kNone, "masterPassword", 5, "a string", true},
        ArgumentRow{"vault_unlock", kNone, "masterPassword", 5, "a string", true},
        ArgumentRow{"vault_change_master_password", kNone, "currentPassword", 5, "a string", true},
        ArgumentRow{"vault_change_master_password", json{{"currentPassword", "x"}}, "newPassword", 5, "a string", true},
        ArgumentRow{"vault_restore_conflict", kNone, "id", "x", "i64"},
        ArgumentRow{"vault_discard_conflict", kNone, "id", "1", "i64"}),
    [](const auto& info) {
        // Test names must be unique and may hold only letters, digits and underscores. The command
        // alone is not enough, because vault_change_master_password has a row for currentPassword
        // and another for newPassword.
        return std::string(info.param.command) + "_" + info.param.key;
    });

TEST(OptionalArgument, NullCountsAsNotGiven) {
    testing::TestApp app;
    // A null limit has to behave like no limit at all. The new application has no cleanup history,
    // so the reply is an empty list.
    auto reply = app.invoke("list_cleanup_history", json{{"limit", nullptr}});
    ASSERT_TRUE(reply && reply->ok) << reply->json;
    EXPECT_EQ(json::parse(reply->json), json::array());
    // Only null is treated as absent. An optional argument of the wrong type is still refused, and
    // the message names u32, the type the reader wants.
    reply = app.invoke("list_cleanup_history", json{{"limit", "x"}});
    ASSERT_TRUE(reply && !reply->ok);
    EXPECT_EQ(json::parse(reply->json),
              "invalid args `limit` for command `list_cleanup_history`: invalid type: string \"x\", expected u32");
    // The null note is accepted and comes back as null in the created exclusion, not as an empty
    // string or a missing member.
    reply = app.invoke("add_exclusion", json{{"kind", "extension"}, {"value", "log"}, {"note", nullptr}});
    ASSERT_TRUE(reply && reply->ok) << reply->json;
    EXPECT_TRUE(json::parse(reply->json)["note"].is_null());
    reply = app.invoke("add_exclusion", json{{"kind", "extension"}, {"value", "log"}, {"note", 5}});
    ASSERT_TRUE(reply && !reply->ok);
    EXPECT_EQ(json::parse(reply->json),
              "invalid args `note` for command `add_exclusion`: invalid type: integer `5`, expected a string");
}

// Despite its name this covers the whole table, vault, cloud and AI commands included, because the
// size check at the end leaves no room for unlisted ones.
TEST(CommandTable, HoldsTheCommandsOfTheCoreScanningAndCleanupWithTheirKinds) {
    // Adding, removing or renaming a command, or changing its kind, needs the same change here.
    // The order of the entries does not matter, since each one is looked up by name.
    const std::vector<std::pair<std::string_view, CommandKind>> expected{
        {"get_app_info", CommandKind::Sync}, {"list_active_jobs", CommandKind::Sync},
        {"cancel_job", CommandKind::Sync}, {"pause_job", CommandKind::Sync}, {"resume_job", CommandKind::Sync},
        {"get_job_result", CommandKind::Sync}, {"complete_onboarding", CommandKind::Sync},
        {"get_settings", CommandKind::Sync}, {"update_settings", CommandKind::Sync},
        {"start_duplicates_scan", CommandKind::Job}, {"start_large_files_scan", CommandKind::Job},
        {"start_old_files_scan", CommandKind::Job}, {"start_storage_breakdown", CommandKind::Job},
        {"get_storage_summary", CommandKind::Sync}, {"evaluate_safety", CommandKind::Sync},
        {"start_smart_scan", CommandKind::Job}, {"start_developer_scan", CommandKind::Job},
        {"preview_cleanup", CommandKind::Sync}, {"execute_cleanup", CommandKind::Job},
        {"list_cleanup_history", CommandKind::Sync}, {"undo_cleanup", CommandKind::Sync},
        {"restore_cleanup_item", CommandKind::Sync}, {"reveal_in_finder", CommandKind::Sync},
        {"list_exclusions", CommandKind::Sync}, {"add_exclusion", CommandKind::Sync},
        {"remove_exclusion", CommandKind::Sync}, {"list_threat_history", CommandKind::Sync},
        {"security_persistence_inventory", CommandKind::Sync},
        {"security_network_activity", CommandKind::Async}, {"start_security_scan", CommandKind::Job},
        {"security_quit_network_app", CommandKind::Async}, {"import_threat_definitions", CommandKind::Sync},
        {"security_set_startup_item_enabled", CommandKind::Sync},
        {"list_quarantine", CommandKind::Sync}, {"quarantine_file", CommandKind::Sync},
        {"restore_quarantined_file", CommandKind::Sync}, {"delete_quarantined_file", CommandKind::Sync},
        {"security_status", CommandKind::Sync},
        {"get_health_report", CommandKind::Sync},
        {"get_permissions_status", CommandKind::Sync}, {"get_home_summary", CommandKind::Sync},
        {"get_privacy_report", CommandKind::Sync}, {"open_privacy_settings", CommandKind::Sync},
        {"start_list_applications", CommandKind::Job}, {"get_app_icon", CommandKind::Sync},
        {"open_application", CommandKind::Sync}, {"uninstall_preview", CommandKind::Sync},
        {"uninstall_application", CommandKind::Job},
        {"vault_status", CommandKind::Sync}, {"vault_create", CommandKind::Async},
        {"vault_unlock", CommandKind::Async}, {"vault_change_master_password", CommandKind::Async},
        {"vault_lock", CommandKind::Sync}, {"vault_list_items", CommandKind::Sync},
        {"vault_get_item", CommandKind::Sync}, {"vault_save_item", CommandKind::Sync},
        {"vault_delete_item", CommandKind::Sync}, {"vault_toggle_favorite", CommandKind::Sync},
        {"vault_reveal_field", CommandKind::Sync}, {"vault_copy_field", CommandKind::Sync},
        {"vault_generate_password", CommandKind::Sync}, {"vault_password_health", CommandKind::Sync},
        {"vault_breach_check", CommandKind::Async},
        {"get_organizer_folders", CommandKind::Sync}, {"create_rule_organization_plan", CommandKind::Sync},
        {"validate_organization_plan", CommandKind::Sync}, {"execute_organization_plan", CommandKind::Sync},
        {"ai_status", CommandKind::Async}, {"ai_history", CommandKind::Sync},
        {"ai_set_provider_key", CommandKind::Sync}, {"ai_clear_provider_key", CommandKind::Sync},
        {"ai_reset_install_id", CommandKind::Sync}, {"ai_preview_context", CommandKind::Sync},
        {"ai_chat", CommandKind::OwnThread}, {"create_ai_organization_plan", CommandKind::OwnThread},
        {"cloud_signup", CommandKind::Async}, {"cloud_verify_email", CommandKind::Async},
        {"cloud_resend_verification", CommandKind::Async}, {"cloud_login", CommandKind::Async},
        {"cloud_forgot_password", CommandKind::Async}, {"cloud_reset_password", CommandKind::Async},
        {"cloud_sign_in_apple", CommandKind::Async}, {"cloud_logout", CommandKind::Async},
        {"cloud_sessions", CommandKind::Async}, {"cloud_revoke_session", CommandKind::Async},
        {"cloud_delete_account", CommandKind::Async}, {"cloud_status", CommandKind::Async},
        {"cloud_sync_vault", CommandKind::Async},
        {"cloud_sign_in_google", CommandKind::OwnThread}, {"cloud_cancel_google_sign_in", CommandKind::Sync},
        {"vault_list_conflicts", CommandKind::Sync}, {"vault_restore_conflict", CommandKind::Sync},
        {"vault_discard_conflict", CommandKind::Sync}};
    for (const auto& [name, kind] : expected) {
        // Adds the command's name to a failure inside the loop, which would otherwise show only
        // the kinds that differ.
        SCOPED_TRACE(std::string(name));
        const CommandSpec* spec = find_command(name);
        // Has to end the test on failure, because the next line reads through the pointer. An
        // unknown name gives null.
        ASSERT_NE(spec, nullptr);
        EXPECT_EQ(spec->kind, kind);
    }
    // The loop proves that each listed command is in the table, but it would not notice an extra
    // one. Equal sizes close that gap: a command added only to the table passes the loop and fails
    // here.
    EXPECT_EQ(command_table().size(), expected.size());
}

}  // namespace
}  // namespace velmor::command_table

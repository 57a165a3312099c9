// The chat's records without a network: the conversation limits, the exact
// system prompt, the request body and its field paths, the reply record, and
// the filter the proposed actions pass.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai/actions.hpp"
#include "ai/anthropic.hpp"
#include "ai/chat.hpp"
#include "ledger/field_paths.hpp"
#include "support/json_reader.hpp"

namespace velmor::ai {
namespace {

using nlohmann::json;

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

std::vector<ChatMessage> turns(std::size_t count, const std::string& content = "hello") {
    std::vector<ChatMessage> messages;
    for (std::size_t i = 0; i < count; ++i) {
        messages.push_back({i % 2 == 0 ? ChatRole::User : ChatRole::Assistant, content});
    }
    if (!messages.empty()) messages.back().role = ChatRole::User;
    return messages;
}

struct ConversationCase {
    const char* name;
    std::vector<ChatMessage> messages;
    const char* refusal;  // nullptr: accepted
};

constexpr const char* kCount = "conversation must have 1\u201340 messages";
constexpr const char* kLast = "the last message must be from you";
constexpr const char* kLength = "messages must be 1\u20138000 characters";

class Conversation : public ::testing::TestWithParam<ConversationCase> {};

TEST_P(Conversation, IsCheckedByCountThenLastRoleThenLengths) {
    const ConversationCase& c = GetParam();
    const auto checked = check_chat_conversation(c.messages);
    if (c.refusal == nullptr) {
        EXPECT_TRUE(checked) << checked.error().message;
    } else {
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().kind, error::ErrorKind::InvalidArgument);
        EXPECT_EQ(checked.error().message, c.refusal);
    }
}

std::vector<ChatMessage> with(std::vector<ChatMessage> messages, std::size_t at, std::string content,
                              std::optional<ChatRole> role = std::nullopt) {
    messages[at].content = std::move(content);
    if (role) messages[at].role = *role;
    return messages;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Conversation,
    ::testing::Values(
        ConversationCase{"none", {}, kCount}, ConversationCase{"one", turns(1), nullptr},
        ConversationCase{"forty", turns(40), nullptr}, ConversationCase{"forty_one", turns(41), kCount},
        ConversationCase{"last_from_assistant_with_a_blank_turn_before",
                         with(with(turns(3), 0, "   "), 2, "hi", ChatRole::Assistant), kLast},
        ConversationCase{"two_user_turns_in_a_row", with(turns(2), 0, "a", ChatRole::User), nullptr},
        ConversationCase{"blank_of_spaces_and_line_feeds", with(turns(3), 1, " \n \n "), kLength},
        ConversationCase{"blank_of_ideographic_spaces", with(turns(3), 0, "\u3000\u3000"), kLength},
        ConversationCase{"empty_last_turn", with(turns(1), 0, ""), kLength},
        ConversationCase{"8000_two_byte_characters", turns(1, repeat("\u00e9", 8000)), nullptr},
        ConversationCase{"8000_four_byte_characters", turns(1, repeat("\U0001F600", 8000)), nullptr},
        ConversationCase{"8001_characters", turns(1, repeat("\u00e9", 8001)), kLength},
        ConversationCase{"8000_with_blanks_around_counts_the_blanks", turns(1, std::string(" ").append(repeat("a", 7999)).append(" ")),
                         kLength}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChatRequest, ReadsTheMessagesArgumentStrictly) {
    const auto read = read_chat_messages(json::parse(R"([{"role":"user","content":" hi ","extra":1}])"));
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ((*read)[0].content, " hi ");
    for (const char* refused : {R"([{"role":"system","content":"x"}])", R"([{"role":"User","content":"x"}])",
                                R"([{"content":"x"}])", R"([{"role":"user","content":5}])", R"({"role":"user"})"}) {
        EXPECT_FALSE(read_chat_messages(json::parse(refused))) << refused;
    }
}

TEST(ChatRequest, SystemPromptMatchesItsGoldenBytes) {
    std::ifstream file(std::string(VELMOR_TEST_FIXTURES) + "/ai/system_prompt.txt", std::ios::binary);
    ASSERT_TRUE(file);
    std::stringstream golden;
    golden << file.rdbuf();
    EXPECT_EQ(system_prompt(), golden.str());
    EXPECT_NE(system_prompt().find("from: navigate, start_scan, review_cleanup, organize_folder."), std::string::npos);
    EXPECT_NE(system_prompt().find("one of: /, /assistant,"), std::string::npos);
    EXPECT_NE(system_prompt().find("/privacy/permissions, /settings.          Propose"), std::string::npos);
}

TEST(ChatRequest, BodyKeepsTheConversationAndListsItsFieldPaths) {
    const json context{{"privacyMode", "metadata_ai"},
                       {"smartClean", {{"safeBytes", 1}, {"topRules", {{{"ruleId", "a.b"}, {"items", 1}}}}}},
                       {"storage", nullptr}};
    std::vector<ChatMessage> messages{{ChatRole::User, "  keep my blanks \n"}};
    const nlohmann::ordered_json body = assistant_chat_request(messages, context);
    EXPECT_TRUE(body.dump().starts_with(R"({"messages":[{"role":"user","content":"  keep my blanks \n"}],"context":)"))
        << body.dump();
    EXPECT_EQ(body["client"], "velmor-one-linux");
    EXPECT_EQ(body["allowedRoutes"].size(), 24u);
    const std::vector<std::string> expected{"allowedActions",
                                            "allowedRoutes",
                                            "client",
                                            "context",
                                            "context.privacyMode",
                                            "context.smartClean",
                                            "context.smartClean.safeBytes",
                                            "context.smartClean.topRules",
                                            "context.smartClean.topRules[].items",
                                            "context.smartClean.topRules[].ruleId",
                                            "context.storage",
                                            "messages",
                                            "messages[].content",
                                            "messages[].role"};
    EXPECT_EQ(ledger::collect_json_field_paths(json(body)), expected);
}

TEST(ChatResponse, ReadsTheReplyRecordAndRefusesItsBrokenShapes) {
    const auto full = read_chat_response(json::parse(R"({"reply":"r","actions":[1],"provider":"p","x":0})"));
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->actions, json::array({1}));
    EXPECT_EQ(full->provider, "p");
    const auto bare = read_chat_response(json::parse(R"({"reply":"r","provider":null})"));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->actions, json::array());
    EXPECT_EQ(bare->provider, std::nullopt);
    for (const char* refused : {R"({"actions":[]})", R"({"reply":null})", R"({"reply":"r","actions":null})",
                                R"({"reply":"r","actions":{}})", R"({"reply":"r","provider":5})"}) {
        EXPECT_FALSE(read_chat_response(json::parse(refused))) << refused;
    }
}

// Actions --------------------------------------------------------------------

json navigate(const std::string& route, const std::string& label = "Open") {
    return {{"type", "navigate"}, {"route", route}, {"label", label}};
}
json scan(const std::string& kind) { return {{"type", "start_scan"}, {"scan", kind}, {"label", "Scan"}}; }
json review(const json& ids) { return {{"type", "review_cleanup"}, {"ruleIds", ids}, {"label", "Review"}}; }
json organize(const std::string& folder, const std::string& instruction) {
    return {{"type", "organize_folder"}, {"folder", folder}, {"instruction", instruction}, {"label", "Tidy"}};
}
json rule_ids(std::size_t count) {
    json ids = json::array();
    for (std::size_t i = 0; i < count; ++i) ids.push_back(std::string("rule.").append(std::to_string(i)));
    return ids;
}

struct ActionCase {
    const char* name;
    json action;
    bool kept;
};

class SingleAction : public ::testing::TestWithParam<ActionCase> {};

TEST_P(SingleAction, IsKeptOrDropped) {
    const ActionCase& c = GetParam();
    const SelectedActions selected = select_assistant_actions(json::array({c.action}));
    EXPECT_EQ(selected.kept.size(), c.kept ? 1u : 0u) << c.action.dump();
    EXPECT_EQ(selected.discarded, c.kept ? 0u : 1u);
}

json with_member(json object, const std::string& key, json value) {
    object[key] = std::move(value);
    return object;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SingleAction,
    ::testing::Values(
        ActionCase{"settings_route", navigate("/settings"), true},
        ActionCase{"trailing_slash", navigate("/settings/"), false},
        ActionCase{"other_case", navigate("/Settings"), false},
        ActionCase{"leading_space", navigate(" /settings"), false},
        ActionCase{"page_not_allowed", navigate("/clean/history"), false},
        ActionCase{"label_of_80_bytes", navigate("/", std::string(80, 'a')), true},
        ActionCase{"label_of_81_bytes", navigate("/", std::string(81, 'a')), false},
        ActionCase{"label_of_27_three_byte_characters", navigate("/", repeat("\u20ac", 27)), false},
        ActionCase{"label_of_spaces", navigate("/", "   "), false},
        ActionCase{"label_of_no_break_spaces", navigate("/", "\u00a0\u2007\u205f"), false},
        ActionCase{"label_with_spaces_around_a_word", navigate("/", "  Go  "), true},
        ActionCase{"label_as_number", with_member(navigate("/"), "label", 5), false},
        ActionCase{"empty_rule_ids", review(json::array()), false},
        ActionCase{"fifty_rule_ids", review(rule_ids(50)), true},
        ActionCase{"fifty_one_rule_ids", review(rule_ids(51)), false},
        ActionCase{"dotted_rule_id", review(json::array({"dev.xcode.derived_data"})), true},
        ActionCase{"empty_rule_id", review(json::array({""})), true},
        ActionCase{"hyphen_in_rule_id", review(json::array({"dev-x"})), false},
        ActionCase{"space_in_rule_id", review(json::array({"dev x"})), false},
        ActionCase{"accent_in_rule_id", review(json::array({"d\u00e9v"})), false},
        ActionCase{"rule_id_of_65", review(json::array({std::string(65, 'a')})), false},
        ActionCase{"rule_id_of_64", review(json::array({std::string(64, 'a')})), true},
        ActionCase{"rule_ids_as_text", review("dev.x"), false},
        ActionCase{"folder_capitalised", organize("Downloads", "by year"), false},
        ActionCase{"folder_outside_the_four", organize("music", "by year"), false},
        ActionCase{"instruction_of_500_bytes", organize("pictures", std::string(500, 'i')), true},
        ActionCase{"instruction_of_501_bytes", organize("pictures", std::string(501, 'i')), false},
        ActionCase{"blank_instruction", organize("pictures", " \t\n"), false},
        ActionCase{"scan_in_capitals", scan("SMART_CLEAN"), false},
        ActionCase{"scan_unknown", scan("network"), false},
        ActionCase{"password_health_scan", scan("password_health"), true},
        ActionCase{"extra_key", with_member(scan("duplicates"), "route", "/"), false},
        ActionCase{"missing_label", json{{"type", "start_scan"}, {"scan", "duplicates"}}, false},
        ActionCase{"unknown_type", json{{"type", "delete_files"}, {"label", "x"}}, false},
        ActionCase{"not_an_object", json("navigate"), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SelectActions, KeepsTheFirstSixValidOnesAndCountsTheRest) {
    EXPECT_EQ(select_assistant_actions(json::array()).discarded, 0u);

    json eight = json::array();
    for (int i = 0; i < 8; ++i) eight.push_back(navigate("/", std::string("L").append(std::to_string(i))));
    SelectedActions selected = select_assistant_actions(eight);
    ASSERT_EQ(selected.kept.size(), 6u);
    EXPECT_EQ(std::get<NavigateAction>(selected.kept[5]).label, "L5");
    EXPECT_EQ(selected.discarded, 2u);

    json seven = eight;
    seven.erase(7);
    seven[1] = navigate("/nowhere");
    selected = select_assistant_actions(seven);
    EXPECT_EQ(selected.kept.size(), 6u);
    EXPECT_EQ(selected.discarded, 1u);

    json two_bad = eight;
    two_bad[1] = navigate("/nowhere");
    two_bad[4] = scan("nope");
    selected = select_assistant_actions(two_bad);
    ASSERT_EQ(selected.kept.size(), 6u);
    EXPECT_EQ(std::get<NavigateAction>(selected.kept[5]).label, "L7");
    EXPECT_EQ(selected.discarded, 2u);
}

TEST(SelectActions, AKeyGivenTwiceDropsOnlyItsActionButFailsAtTheTopLevel) {
    const std::string reply =
        R"({"reply":"r","actions":[{"type":"navigate","route":"/","label":"a","label":"b"},)"
        R"({"type":"start_scan","scan":"duplicates","label":"ok"},{"type":"navigate","route":"/","label":"c"}]})";
    const auto parsed = support::parse_strict(reply, "actions");
    ASSERT_TRUE(parsed) << parsed.error();
    const auto wire = read_chat_response(*parsed);
    ASSERT_TRUE(wire);
    const SelectedActions selected = select_assistant_actions(wire->actions);
    ASSERT_EQ(selected.kept.size(), 2u);
    EXPECT_EQ(std::get<StartScanAction>(selected.kept[0]).label, "ok");
    EXPECT_EQ(std::get<NavigateAction>(selected.kept[1]).label, "c");
    EXPECT_EQ(selected.discarded, 1u);

    EXPECT_FALSE(support::parse_strict(R"({"reply":"a","reply":"b","actions":[]})", "actions"));
    EXPECT_FALSE(support::parse_strict(R"({"reply":"a","actions":[],"actions":[]})", "actions"));
    EXPECT_FALSE(support::parse_strict(R"({"reply":"a","x":{"k":1,"k":2}})", "actions"));
    EXPECT_FALSE(support::parse_strict(R"({"actions":[{"a":1,"a":2}]})"));  // without the mark, as before
}

TEST(SelectActions, WritesTypeFirstAndLabelLast) {
    const json raw = json::array({organize("documents", "by client"), review(json::array({"a.b"})), scan("developer"),
                                  navigate("/vault")});
    const SelectedActions selected = select_assistant_actions(raw);
    ASSERT_EQ(selected.kept.size(), 4u);
    std::string written;
    for (const AiAction& action : selected.kept) written += write_ai_action_json(action).dump() + "\n";
    EXPECT_EQ(written,
              R"({"type":"organize_folder","folder":"documents","instruction":"by client","label":"Tidy"})"
              "\n"
              R"({"type":"review_cleanup","ruleIds":["a.b"],"label":"Review"})"
              "\n"
              R"({"type":"start_scan","scan":"developer","label":"Scan"})"
              "\n"
              R"({"type":"navigate","route":"/vault","label":"Open"})"
              "\n");
}

}  // namespace
}  // namespace velmor::ai

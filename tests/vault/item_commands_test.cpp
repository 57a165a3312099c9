// The item commands through the real dispatcher: the save's checks in their
// order and exact wording, what is stored and what is kept, the list's order,
// delete, toggle, and the views' subtitles and last four digits.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "database/connection.hpp"
#include "vault/item_views.hpp"
#include "vault/items.hpp"
#include "unlocked_vault_app.hpp"

namespace velmor::vault {
namespace {

using nlohmann::json;

using ItemCommands = testing::UnlockedVaultApp;

// Builds an array of `count` copies of one entry, for probing the limits on tags and addresses.
json many(std::size_t count, const json& entry) { return json(std::vector<json>(count, entry)); }

struct SaveCheckCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must be unique within the table.
    const char* name;
    json input;
    // Holds the message without the "Invalid request: " prefix, which the test adds.
    const char* refusal;  // nullptr: accepted
};

// The fixture comes from `UnlockedVaultApp`, so the parameter is mixed in through the interface
// class instead of `TestWithParam`.
class SaveChecks : public ItemCommands, public ::testing::WithParamInterface<SaveCheckCase> {};

TEST_P(SaveChecks, AcceptOrRefuseWithTheirMessage) {
    const SaveCheckCase& row = GetParam();
    const json reply = save(row.input);
    if (row.refusal == nullptr) {
        EXPECT_TRUE(reply.contains("ok")) << reply.dump();
    } else {
        EXPECT_EQ(reply["error"]["kind"], "InvalidArgument");
        EXPECT_EQ(reply["error"]["message"], std::string("Invalid request: ") + row.refusal);
        // The vault starts empty for each case, so an empty list proves that the refused item was
        // not written.
        EXPECT_EQ(call("vault_list_items")["ok"], json::array());  // nothing stored
    }
}

const std::string k200Letters(200, 'a');
std::string repeat(std::string_view text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}
// The range is written with an en dash, and the test compares the message exactly.
constexpr const char* kTitleMessage = "title must be 1\u2013200 characters";
// Shared by both lists. The limit is 32 and applies to the list as sent: 33 empty entries are
// refused even though empty ones would be dropped before storing.
constexpr const char* kCountMessage = "too many tags or URLs";
constexpr const char* kUrlMessage = "invalid website URL";
constexpr const char* kTotpMessage = "the one-time password secret must be Base32";

// Cases with two faults pin the order of the checks: title, then the counts, then the addresses,
// then the one-time password secret. An empty title with 33 tags reports the title, and 33
// malformed addresses report the count. A title of only spaces, including the ideographic U+3000,
// counts as empty. Base32 uses the letters and the digits 2 to 7, so a "1" is refused, and a
// single character carries only 5 bits, less than one byte. Lower case and spaces are accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, SaveChecks,
    ::testing::Values(
        SaveCheckCase{"title_of_200", {{"title", k200Letters}}, nullptr},
        SaveCheckCase{"title_of_200_non_ascii", {{"title", repeat("\u00e9", 199) + "\U0001F600"}}, nullptr},
        SaveCheckCase{"title_of_201", {{"title", k200Letters + "b"}}, kTitleMessage},
        SaveCheckCase{"empty_title", {{"title", ""}}, kTitleMessage},
        SaveCheckCase{"absent_title", json::object(), kTitleMessage},
        SaveCheckCase{"spaces_only_title", {{"title", " \u3000\t "}}, kTitleMessage},
        SaveCheckCase{"title_checked_first", {{"title", ""}, {"tags", many(33, "x")}}, kTitleMessage},
        SaveCheckCase{"tags_32", {{"title", "t"}, {"tags", many(32, "x")}}, nullptr},
        SaveCheckCase{"tags_33_some_empty", {{"title", "t"}, {"tags", many(33, "")}}, kCountMessage},
        SaveCheckCase{"urls_32", {{"title", "t"}, {"urls", many(32, "example.com")}}, nullptr},
        SaveCheckCase{"urls_33_some_empty", {{"title", "t"}, {"urls", many(33, "")}}, kCountMessage},
        SaveCheckCase{"count_before_url_check", {{"title", "t"}, {"urls", many(33, "http://a b")}}, kCountMessage},
        SaveCheckCase{"bare_host", {{"title", "t"}, {"urls", {"example.com"}}}, nullptr},
        SaveCheckCase{"any_scheme", {{"title", "t"}, {"urls", {"otpauth://totp/x?secret=AB", "mailto:a@b"}}}, nullptr},
        SaveCheckCase{"empty_url_dropped", {{"title", "t"}, {"urls", {""}}}, nullptr},
        SaveCheckCase{"space_in_host", {{"title", "t"}, {"urls", {"exa mple.com"}}}, kUrlMessage},
        SaveCheckCase{"bad_ipv4", {{"title", "t"}, {"urls", {"256.256.256.256"}}}, kUrlMessage},
        // Refused alone, but "https://" in front makes "https" the host and the rest a path.
        SaveCheckCase{"port_out_of_range_rescued_by_the_prefix", {{"title", "t"}, {"urls", {"https://h:65536"}}},
                      nullptr},
        SaveCheckCase{"url_before_totp", {{"title", "t"}, {"urls", {"exa mple.com"}}, {"totpSecret", "1"}},
                      kUrlMessage},
        SaveCheckCase{"totp_with_digit_one", {{"title", "t"}, {"totpSecret", "JBRUF4RFHVWA9RB8"}}, kTotpMessage},
        SaveCheckCase{"totp_single_character", {{"title", "t"}, {"totpSecret", "J"}}, kTotpMessage},
        SaveCheckCase{"totp_lower_case_spaced", {{"title", "t"}, {"totpSecret", "jbsw y3dp ehpk 3pxp"}}, nullptr},
        SaveCheckCase{"totp_empty", {{"title", "t"}, {"totpSecret", ""}}, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ItemCommands, ArgumentsOfTheWrongTypeAreRefusedBeforeTheBody) {
    // A refusal by type arrives as a plain string, unlike the errors from the command's body,
    // which are objects with a `kind` and a `message`.
    const json plain_null = save({{"title", "t"}, {"username", nullptr}});
    EXPECT_TRUE(plain_null["error"].is_string()) << plain_null.dump();
    EXPECT_TRUE(save({{"title", "t"}, {"kind", "car"}})["error"].is_string());
    // Null is accepted for the optional `kind` and `password`, but not for a plain field such as
    // `username`.
    EXPECT_TRUE(save({{"title", "t"}, {"kind", nullptr}, {"password", nullptr}}).contains("ok"));
    // Only the accepted save left an item behind.
    EXPECT_EQ(call("vault_list_items")["ok"].size(), 1u);
}

TEST_F(ItemCommands, SaveStoresTrimmedTitleNormalisedTagsAndVerbatimAddresses) {
    // The input mixes padded, empty, repeated and overlong tags with addresses that a URL parser
    // would rewrite, so the reply shows which values are changed on the way in.
    const json detail = saved({{"title", "  Bank  "},
                               {"tags", {" work ", "", " work ", std::string(50, 'x')}},
                               {"urls", {"example.com", "", "HTTPS://Example.COM/x"}},
                               {"totpSecret", "jbsw y3dp ehpk 3pxp"}});
    EXPECT_EQ(detail["title"], "Bank");
    // Tags are trimmed, emptied ones dropped and long ones cut to 40 characters, but duplicates
    // stay.
    EXPECT_EQ(detail["tags"], json({"work", "work", std::string(40, 'x')}));
    EXPECT_EQ(detail["urls"], json({"example.com", "HTTPS://Example.COM/x"}));
    // No kind was sent, so this is the default for a new item.
    EXPECT_EQ(detail["kind"], "login");
    // The spaces and lower case that the Base32 check tolerates remain in the stored secret.
    EXPECT_EQ(load(detail["id"]).totp_secret.text(), "jbsw y3dp ehpk 3pxp");
}

TEST_F(ItemCommands, PasswordTimeMovesOnlyOnARealChangeAndOmittedFieldsFollowTheirGroup) {
    const json created = saved({{"title", "t"}, {"kind", "login"}, {"password", ""}, {"username", "ann"},
                                {"notes", "keep me"}});
    // An empty password on a new item does not count as a change, so it gets no time.
    EXPECT_EQ(created["passwordUpdatedAt"], "");
    const std::string id = created["id"];
    // Leaves out `username` and `notes` and sends a different kind, to show what an update does
    // with each.
    const json set = saved({{"id", id}, {"title", "t"}, {"password", "first"}, {"kind", "wifi"}});
    const std::string first_time = set["passwordUpdatedAt"];
    EXPECT_FALSE(first_time.empty());
    EXPECT_EQ(set["kind"], "login");  // the kind of an existing item stays
    EXPECT_EQ(set["username"], "");   // a plain field left out is emptied
    EXPECT_TRUE(set["hasNotes"]);     // an optional one is kept
    EXPECT_EQ(set["createdAt"], created["createdAt"]);

    // Null means that the password was not touched, and "first" repeats the stored value. Neither
    // may move the password's time or alter the password.
    for (const json& password : {json(nullptr), json("first")}) {
        const json kept = saved({{"id", id}, {"title", "t"}, {"password", password}});
        EXPECT_EQ(kept["passwordUpdatedAt"], first_time);
        EXPECT_EQ(load(id).password.text(), "first");
    }
    // An empty string clears the notes, whereas leaving them out, as in the first update, keeps
    // them.
    const json changed = saved({{"id", id}, {"title", "t"}, {"password", "second"}, {"notes", ""}});
    // A real change gives the password the same time as the item itself.
    EXPECT_EQ(changed["passwordUpdatedAt"], changed["updatedAt"]);
    EXPECT_FALSE(changed["hasNotes"]);
    EXPECT_EQ(load(id).password.text(), "second");
}

TEST_F(ItemCommands, ANewItemTakesItsKindAndAnUnknownIdIsNotFound) {
    EXPECT_EQ(saved({{"title", "w"}, {"kind", "wifi"}, {"ssid", "home"}})["kind"], "wifi");
    // An id that is sent but not found is an error; the save does not create an item under it.
    EXPECT_EQ(save({{"id", "no-such-id"}, {"title", "t"}})["error"]["kind"], "NotFound");
}

TEST_F(ItemCommands, TheDetailReplyKeepsItsKeyOrderAndCarriesNoSecret) {
    const json detail = saved({{"title", "Card"}, {"kind", "credit_card"}, {"cardNumber", "4111 1111 1111 1234"},
                               {"cardCvv", "987"}, {"password", "pw-secret"}, {"notes", "note-secret"}});
    // Uses the dispatcher directly to get the reply as text. A parsed `json` value would have
    // sorted the keys, and the order is part of what is checked.
    const auto raw = app.invoke("vault_get_item", json{{"id", detail["id"]}});
    ASSERT_TRUE(raw && raw->ok);
    // Searches the whole reply, so a secret under an unexpected key would be found too. The card
    // number is represented by its first group, because its last four digits are meant to appear.
    for (const char* secret : {"4111", "987", "pw-secret", "note-secret"}) {
        EXPECT_EQ(raw->json.find(secret), std::string::npos) << secret;
    }
    std::vector<std::string> keys;
    // The ordered type keeps the keys as they stand in the text.
    const auto parsed = nlohmann::ordered_json::parse(raw->json);
    for (const auto& [key, value] : parsed.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "id", "kind", "title", "favorite", "tags", "createdAt", "updatedAt", "username", "urls",
                        "hasPassword", "passwordUpdatedAt", "hasTotp", "cardholder", "cardLast4", "cardExpiry",
                        "hasCardNumber", "hasCvv", "firstName", "lastName", "email", "phone", "address", "ssid",
                        "wifiSecurity", "hasNotes"}));
    EXPECT_EQ(detail["cardLast4"], "1234");
    EXPECT_TRUE(detail["hasCardNumber"] && detail["hasCvv"] && detail["hasPassword"] && detail["hasNotes"]);
}

TEST_F(ItemCommands, TheListPutsFavoritesFirstThenTitlesInLowerCase) {
    // An empty vault answers with an empty array, not null.
    EXPECT_EQ(call("vault_list_items")["ok"], json::array());
    // Saved out of order on purpose. Comparing raw bytes would put "Apple" and "Banana" before
    // "alpha", while comparing in lower case puts "Banana" after "apple pie". "apple" and "Apple"
    // have the same key and come out in the order they were saved.
    for (const char* title : {"Banana", "alpha", "apple", "\u00c9clair", "apple pie", "Apple"}) saved({{"title", title}});
    // Would sort after the ASCII titles by name, so only the favorite mark can bring it to the
    // front.
    saved({{"title", "zeta"}, {"favorite", true}});
    const json list = call("vault_list_items");
    ASSERT_TRUE(list.contains("ok")) << list.dump();
    std::vector<std::string> titles;
    for (const json& summary : list["ok"]) titles.push_back(summary["title"]);
    // "Éclair" lowers to U+00E9, whose UTF-8 bytes sort after every ASCII letter.
    EXPECT_EQ(titles, (std::vector<std::string>{"zeta", "alpha", "apple", "Apple", "apple pie", "Banana",
                                                "\u00c9clair"}));
}

TEST_F(ItemCommands, DeleteRemovesTheRowAndItsHealthOnceThenNotFound) {
    const std::string id = saved({{"title", "t"}})["id"];
    // Puts a health row in place by hand, so that the deletion has one to remove without an
    // analysis being run first.
    sql("INSERT INTO password_health (item_id, strength_score, reuse_count, age_days, has_username, has_totp,"
        " checked_at) VALUES ('" + id + "', 3, 0, 1, 0, 0, 'x')");
    EXPECT_EQ(call("vault_delete_item", {{"id", id}})["ok"], nullptr);
    // The row is gone after the first call, so repeating the deletion is reported instead of
    // passing silently.
    EXPECT_EQ(call("vault_delete_item", {{"id", id}})["error"]["kind"], "NotFound");
    // The mutex is taken only after the commands have run, as they work on the same database.
    const std::lock_guard lock(app.state->db->mutex);
    EXPECT_EQ(*database::query_one(
                  app.state->db->connection, "SELECT count(*) FROM password_health",
                  [](database::Statement& row) { return row.column_int64(0); }),
              0);
}

TEST_F(ItemCommands, ToggleTwiceRestoresTheMarkKeepsUpdatedAtAndTakesTwoSeqs) {
    const json created = saved({{"title", "t"}});
    const std::string id = created["id"];
    // Read after the save, so the difference checked at the end comes from the two toggles alone.
    const std::int64_t seq = seq_of(id);
    EXPECT_EQ(call("vault_toggle_favorite", {{"id", id}})["ok"]["favorite"], true);
    const json back = call("vault_toggle_favorite", {{"id", id}})["ok"];
    EXPECT_EQ(back["favorite"], false);
    // Marking a favorite is not an edit of the item, so its time must not move.
    EXPECT_EQ(back["updatedAt"], created["updatedAt"]);
    // Each toggle takes a new number even though the second one restores the original state.
    EXPECT_EQ(seq_of(id), seq + 2);
}

TEST_F(ItemCommands, ADamagedRowFailsToLoadAndIsLeftOutOfTheList) {
    const std::string damaged = saved({{"title", "damaged"}})["id"];
    saved({{"title", "fine"}});
    // Random bytes of the same length replace the payload, so the row keeps its shape and the
    // failure comes from the content, not the size.
    sql("UPDATE encrypted_vault_items SET encrypted_payload = randomblob(length(encrypted_payload)) WHERE id = '" +
        damaged + "'");
    EXPECT_EQ(call("vault_get_item", {{"id", damaged}})["error"]["kind"], "DecryptionFailed");
    // One unreadable row must not cost the user the rest of the list: it is skipped here, while
    // asking for it by id reports the error.
    const json list = call("vault_list_items")["ok"];
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["title"], "fine");
}

TEST_F(ItemCommands, EveryCommandRefusesALockedVault) {
    // Created while the vault is still open, so the commands that take an id are refused for the
    // lock and not for an unknown item.
    const std::string id = saved({{"title", "t"}})["id"];
    call("vault_lock");
    // The pair type is spelled out because the nested braces need `json` as their target. The
    // arguments are well formed, since a type error would be answered before the lock is checked.
    for (const auto& [command, args] : std::vector<std::pair<std::string, json>>{
             {"vault_list_items", json::object()}, {"vault_get_item", {{"id", id}}},
             {"vault_save_item", {{"input", {{"title", "new"}}}}}, {"vault_delete_item", {{"id", id}}},
             {"vault_toggle_favorite", {{"id", id}}}}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(call(command, args)["error"]["kind"], "VaultLocked");
    }
}

struct SubtitleCase {
    const char* name;
    ItemKind kind;
    const char* card_number;
    const char* first_name;
    const char* last_name;
    // Expected in the list's summary, while `last4` is expected in the detail view. Both come from
    // the same item.
    const char* subtitle;
    const char* last4;
};

class Subtitles : public ::testing::TestWithParam<SubtitleCase> {};

TEST_P(Subtitles, FollowTheKind) {
    const SubtitleCase& row = GetParam();
    Item item;
    item.kind = row.kind;
    // The user name and the network name are set whatever the kind, so a subtitle taken from the
    // wrong field would show.
    item.username = "ann";
    item.ssid = "home-net";
    item.card_number = SecretBytes::copy_of(std::string_view(row.card_number));
    item.first_name = row.first_name;
    item.last_name = row.last_name;
    EXPECT_EQ(make_item_summary(item).subtitle, row.subtitle);
    EXPECT_EQ(make_item_detail(item).card_last4, row.last4);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Subtitles,
    ::testing::Values(
        SubtitleCase{"login_username", ItemKind::Login, "", "", "", "ann", ""},
        SubtitleCase{"card_in_groups", ItemKind::CreditCard, "4111 1111 1111 1234", "", "",
                     "\u2022\u2022\u2022\u2022 1234", "1234"},
        SubtitleCase{"card_three_digits", ItemKind::CreditCard, "12-3", "", "", "", ""},
        SubtitleCase{"card_non_ascii_digits_ignored", ItemKind::CreditCard, "12\u0663\u06634", "", "", "", ""},
        SubtitleCase{"note_empty", ItemKind::SecureNote, "", "", "", "", ""},
        SubtitleCase{"identity_both", ItemKind::Identity, "", "Ann", "Lee", "Ann Lee", ""},
        SubtitleCase{"identity_last_only", ItemKind::Identity, "", "", "Lee", "Lee", ""},
        SubtitleCase{"wifi_ssid", ItemKind::Wifi, "", "", "", "home-net", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ItemSummaryKind, AnAbsentKindIsWrittenLogin) {
    // `kind` is optional and left unset here. Both views must write it as "login", and the
    // subtitle must follow the login rule and show the user name.
    Item item;
    item.username = "ann";
    EXPECT_EQ(make_item_summary(item).kind, "login");
    EXPECT_EQ(make_item_summary(item).subtitle, "ann");
    EXPECT_EQ(make_item_detail(item).kind, "login");
}

}  // namespace
}  // namespace velmor::vault

// Revealing fields: every name, the empty-field and no-code refusals, the
// argument forms, and a locked vault.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "unlocked_vault_app.hpp"
#include "vault/totp.hpp"

namespace velmor::vault {
namespace {

using nlohmann::json;

// Saves items into an unlocked vault and reads single fields back through the reveal command. A
// field may be named by a plain string or by an object with that name as its one key and null as
// its value. The replies fall into three groups: the field's text, an error object with a kind,
// and a plain error string when the argument itself is malformed.
class Reveal : public testing::UnlockedVaultApp {
protected:
    json reveal(const std::string& id, json field) { return call("vault_reveal_field", {{"id", id}, {"field", field}}); }
};

TEST_F(Reveal, EveryFieldGivesItsTextAndAnEmptyOneIsNotFound) {
    // The secret is saved in small letters with a space. Revealing it gives that text back
    // unchanged, yet it still yields a code.
    const std::string full = saved({{"title", "full"},           {"username", "ann"},      {"password", "pw"},
                                    {"totpSecret", "jbsw y3dp"}, {"cardNumber", "4111"},   {"cardCvv", "987"},
                                    {"notes", "n"}})["id"];
    const std::string empty = saved({{"title", "empty"}})["id"];
    const struct {
        const char* field;
        const char* value;
    } rows[] = {{"password", "pw"}, {"totpSecret", "jbsw y3dp"}, {"cardNumber", "4111"},
                {"cardCvv", "987"}, {"notes", "n"},              {"username", "ann"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.field);
        EXPECT_EQ(reveal(full, row.field)["ok"], row.value);
        // The nested braces build an object such as {"password": null}, which must give the same
        // answer as the bare name.
        EXPECT_EQ(reveal(full, {{row.field, nullptr}})["ok"], row.value);
        EXPECT_EQ(reveal(empty, row.field)["error"]["kind"], "NotFound");
    }
    const json code = reveal(full, "totpCode")["ok"];
    ASSERT_TRUE(code.is_string());
    // The code depends on the current time, so the test checks its length and not its digits.
    EXPECT_EQ(code.get<std::string>().size(), 6u);
    EXPECT_EQ(reveal(empty, "totpCode")["error"]["kind"], "NotFound");
    EXPECT_EQ(reveal("no-such-id", "password")["error"]["kind"], "NotFound");
}

TEST_F(Reveal, ASecretThatGivesNoCodeIsNotFound) {
    // Stored by the item routines directly: the save would refuse it.
    Item item = load(saved({{"title", "t"}})["id"]);
    // The digit 1 is not in the Base32 alphabet, so the secret is present but no code can be
    // computed from it.
    item.totp_secret = SecretBytes::copy_of(std::string_view("ABC1"));
    ASSERT_TRUE(store_vault_item(*app.state->vault, *app.state->db, item, false));
    EXPECT_EQ(reveal(item.id, "totpCode")["error"]["kind"], "NotFound");
}

TEST_F(Reveal, AnyOtherFieldValueIsRefusedNamingTheSeven) {
    const std::string id = saved({{"title", "t"}, {"password", "pw"}})["id"];
    // Five ways to be wrong: different capitals, a number, a known name with a value other than
    // null, two names at once, and an array.
    for (const json& field : {json("Password"), json(5), json({{"password", 1}}),
                              json({{"password", nullptr}, {"notes", nullptr}}), json::array()}) {
        SCOPED_TRACE(field.dump());
        const json reply = reveal(id, field);
        ASSERT_TRUE(reply["error"].is_string()) << reply.dump();
        const std::string message = reply["error"];
        if (field.is_object() && field.size() == 1) continue;  // a bad unit value names the unit
        // The backticks are part of the search, so a name counts only where the message quotes it
        // as a field.
        for (const char* name : {"password", "totpSecret", "totpCode", "cardNumber", "cardCvv", "notes", "username"}) {
            EXPECT_NE(message.find(std::string("`") + name + "`"), std::string::npos) << message;
        }
    }
}

TEST_F(Reveal, ALockedVaultIsRefused) {
    // The item is saved before locking, so the refusal can't be put down to a missing id.
    const std::string id = saved({{"title", "t"}, {"password", "pw"}})["id"];
    call("vault_lock");
    EXPECT_EQ(reveal(id, "password")["error"]["kind"], "VaultLocked");
}

}  // namespace
}  // namespace velmor::vault

// Copying fields on the fake clipboard: the reply, the clamped setting, the
// timed clearing that spares anything newer, refusals and a locked vault.
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "unlocked_vault_app.hpp"
#include "vault/copy.hpp"

namespace velmor::vault {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class Copy : public testing::UnlockedVaultApp {
protected:
    // Looks the clipboard up at each call, so it must not be used after a test has set the pointer
    // to null.
    testing::FakeClipboard& clipboard() { return *app.app->fake_clipboard; }
    json copy(const std::string& id, const char* field) { return call("vault_copy_field", {{"id", id}, {"field", field}}); }
    // Stores the number as given, even outside the allowed range; the limits are applied when a
    // field is copied.
    void set_clear_seconds(std::uint32_t seconds) {
        const std::unique_lock lock(app.state->settings_mutex);
        app.state->settings->vault.clipboard_clear_seconds = seconds;
    }
    // Polls for up to two seconds: the clearing runs on its own thread.
    bool cleared_within_two_seconds() {
        // 200 rounds of 10 ms make the two seconds. The loop ends as soon as the text is gone, so
        // a quick clearing does not slow the test down.
        for (int i = 0; i < 200 && clipboard().text(); ++i) std::this_thread::sleep_for(10ms);
        return !clipboard().text();
    }
};

TEST_F(Copy, EveryFieldIsCopiedConcealedAndTheReplyIsTheClampedSetting) {
    const std::string id = saved({{"title", "t"},           {"username", "ann"}, {"password", "pw"},
                                  {"totpSecret", "JBSWY3DP"}, {"cardNumber", "4111"}, {"cardCvv", "987"},
                                  {"notes", "n"}})["id"];
    const struct {
        const char* field;
        const char* value;  // nullptr: the current code, six digits
    } rows[] = {{"password", "pw"}, {"totpSecret", "JBSWY3DP"}, {"totpCode", nullptr}, {"cardNumber", "4111"},
                {"cardCvv", "987"}, {"notes", "n"},              {"username", "ann"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.field);
        // The reply is the number of seconds until clearing. The setting has not been touched yet,
        // so 30 is the default.
        EXPECT_EQ(copy(id, row.field)["ok"], 30);
        ASSERT_TRUE(clipboard().text());
        if (row.value != nullptr) {
            EXPECT_EQ(*clipboard().text(), row.value);
        } else {
            // The code depends on the current time, so its length is checked instead of its value.
            EXPECT_EQ(clipboard().text()->size(), 6u);
        }
        EXPECT_TRUE(clipboard().concealed());
    }
    // A setting of 1 is raised to 5, 1000 is lowered to 300, and 7 lies within the range and
    // stays.
    for (const auto& [setting, reply] : {std::pair{1u, 5u}, std::pair{1000u, 300u}, std::pair{7u, 7u}}) {
        set_clear_seconds(setting);
        EXPECT_EQ(copy(id, "password")["ok"], reply);
    }
}

TEST_F(Copy, FailuresBeforeTheWriteLeaveTheClipboardUntouched) {
    const std::string id = saved({{"title", "t"}, {"password", "pw"}})["id"];
    // The item exists but has no notes, and without a TOTP secret there is no code to compute.
    // Both count as not found, not as an empty copy.
    EXPECT_EQ(copy(id, "notes")["error"]["kind"], "NotFound");
    EXPECT_EQ(copy(id, "totpCode")["error"]["kind"], "NotFound");
    call("vault_lock");
    EXPECT_EQ(copy(id, "password")["error"]["kind"], "VaultLocked");
    // Counts writes instead of looking at the text, so a write that was cleared again would be
    // noticed too.
    EXPECT_EQ(clipboard().writes(), 0);
}

TEST_F(Copy, ARefusedWriteOrNoDisplayIsInternal) {
    const std::string id = saved({{"title", "t"}, {"password", "pw"}})["id"];
    // The earlier text makes the effect visible: after the refused write the clipboard is empty,
    // and "before" is not put back.
    clipboard().copy_by_other("before");
    clipboard().refuse_writes = true;
    EXPECT_EQ(copy(id, "password")["error"]["kind"], "Internal");
    EXPECT_EQ(clipboard().text(), std::nullopt);  // left cleared
    // A null clipboard stands for a session without a display. The command must answer with an
    // error instead of using the pointer.
    app.app->fake_clipboard = nullptr;
    EXPECT_EQ(copy(id, "password")["error"]["kind"], "Internal");
}

TEST_F(Copy, TheEntryIsClearedAfterTheDelayUnlessSomethingNewerWasCopied) {
    // These calls go straight to `copy_to_clipboard`, because the command's minimum of 5 seconds
    // would make the short delays impossible.
    const auto clipboard_ptr = app.app->fake_clipboard;
    const SecretBytes first = SecretBytes::copy_of(std::string_view("first"));
    const SecretBytes second = SecretBytes::copy_of(std::string_view("second"));

    ASSERT_TRUE(copy_to_clipboard(clipboard_ptr, first, 50ms));
    EXPECT_TRUE(cleared_within_two_seconds());

    // The older clearing finds a newer copy of ours and leaves it; the newer one clears it.
    ASSERT_TRUE(copy_to_clipboard(clipboard_ptr, first, 100ms));
    // After 250 ms the first delay of 100 ms is over and the second of 1500 ms is not. If the
    // older clearing did not check what it finds, "second" would already be gone.
    ASSERT_TRUE(copy_to_clipboard(clipboard_ptr, second, 1500ms));
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(clipboard().text(), "second");
    EXPECT_TRUE(cleared_within_two_seconds());

    // Another program's copy is never cleared.
    ASSERT_TRUE(copy_to_clipboard(clipboard_ptr, first, 50ms));
    clipboard().copy_by_other("theirs");
    // Waits well past the 50 ms delay, so the clearing has had its chance to run before the text
    // is compared.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(clipboard().text(), "theirs");
}

}  // namespace
}  // namespace velmor::vault

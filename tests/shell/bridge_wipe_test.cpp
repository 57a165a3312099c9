// The bridge's copies of a call's text are wiped before they are freed: every
// block freed while a watch is on is searched for a canary first, since a
// freed block keeps its bytes and a core dump shows them.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <new>
#include <string>
#include <string_view>

#include "shell/bridge_protocol.hpp"
#include "support/json_reader.hpp"
#include "support/test_state.hpp"
#include "vault/secret_bytes.hpp"

namespace {

constexpr std::string_view kQuotedCanary = "\"CanaryPw-7Qx2Lm9Zt4\"";
constexpr std::string_view kCanary = kQuotedCanary.substr(1, kQuotedCanary.size() - 2);
std::atomic<bool> watching{false};
std::atomic<int> freed_copies{0};

void search_freed(void* block) noexcept {
    if (block == nullptr || !watching.load()) return;
    const std::string_view bytes(static_cast<const char*>(block), malloc_usable_size(block));
    if (bytes.find(kCanary) != std::string_view::npos) ++freed_copies;
}

// Counts the canary copies freed while `action` runs.
template <typename Action>
int copies_freed_during(Action action) {
    freed_copies = 0;
    watching = true;
    action();
    watching = false;
    return freed_copies.load();
}

}  // namespace

// Replaces the test program's global allocation, on malloc, so that every
// freed block passes the watch (the array forms call these).
void* operator new(std::size_t size) {
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
// The compiler pairs an inlined `new` with these frees; both sides are malloc's.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* block) noexcept {
    search_freed(block);
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    search_freed(block);
    std::free(block);
}
#pragma GCC diagnostic pop

namespace velmor::shell {
namespace {

TEST(BridgeWipe, TheWatchSeesAnUnwipedCopy) {
    EXPECT_GE(copies_freed_during([] { const std::string copy = "a password: " + std::string(kCanary); }), 1);
}

TEST(BridgeWipe, AnEnvelopeIsWipedWithEveryCopyAndMove) {
    const int freed = copies_freed_during([] {
        WipedText envelope(reply_envelope(true, kQuotedCanary));
        const WipedText copy(envelope);
        const WipedText moved(std::move(envelope));
        EXPECT_NE(moved.text().find(kCanary), std::string::npos);
        EXPECT_EQ(copy.text(), moved.text());
    });
    EXPECT_EQ(freed, 0);
}


// The message as the page sends it: the call's arguments as JSON text (every
// character past ASCII as an escape, as a page may send it).
std::string message_text(const nlohmann::json& arguments) {
    return nlohmann::json{{"cmd", "vault_save_item"}, {"args", arguments.dump(-1, ' ', true)}}.dump();
}

TEST(BridgeWipe, AMessagesArgumentsReadOrRefusedLeaveNoCopy) {
    const std::string canary(kCanary);
    // Long enough that a buffer grown as it is read would have been moved on the way.
    const std::string long_note = std::string(300, 'n') + "\n\xC3\xA9\xF0\x9F\x98\x80 " + canary + std::string(300, 'e');
    std::string messages[] = {
        message_text({{"input", {{"title", "Bank"}, {"password", canary}, {"tags", {"a", canary}}}}}),
        message_text({{"input", {{"notes", long_note}, {"count", 3}}}}),
        // Refused after the secret was read: what was read so far goes too.
        nlohmann::json{{"cmd", "vault_save_item"},
                       {"args", R"({"input":{"password":")" + canary + R"(","password":1}})"}}.dump(),
        nlohmann::json{{"cmd", "vault_save_item"}, {"args", R"({"password":")" + canary + R"(", oops})"}}.dump(),
        nlohmann::json{{"cmd", "vault_save_item"},
                       {"args", R"({"password":")" + canary + R"(","x":)" + std::string(600, '[')}}.dump(),
    };
    for (std::string& text : messages) {
        SCOPED_TRACE(text.substr(0, 80));
        const int freed = copies_freed_during([&text] {
            auto message = parse_bridge_message(text);
            if (message) support::wipe_json_strings(std::get<nlohmann::json>(message->payload));
        });
        EXPECT_EQ(freed, 0);
        vault::wipe_string(text);
    }
}

// The reply of a reveal, from the stored item to the envelope the page gets.
TEST(BridgeWipe, ARevealedFieldLeavesNoCopyOnItsWayToTheEnvelope) {
    testing::TestApp app;
    app.state->vault->kdf_defaults = {19456, 2, 1};
    ASSERT_TRUE(app.invoke("vault_create", nlohmann::json{{"masterPassword", "correct horse battery staple"}})->ok);
    const auto saved = app.invoke("vault_save_item", nlohmann::json{{"input", {{"title", "Bank"},
                                                                               {"password", std::string(kCanary)},
                                                                               {"notes", std::string(kCanary)}}}});
    ASSERT_TRUE(saved && saved->ok) << (saved ? saved->json : "");
    const std::string id = nlohmann::json::parse(saved->json)["id"];
    for (const char* field : {"password", "notes"}) {
        SCOPED_TRACE(field);
        bool delivered = false;
        const int freed = copies_freed_during([&] {
            auto reply = app.invoke("vault_reveal_field", nlohmann::json{{"id", id}, {"field", field}});
            ASSERT_TRUE(reply && reply->ok) << (reply ? reply->json : "");
            const WipedText envelope(reply_envelope(reply->ok, reply->text()));
            vault::wipe_string(reply->json);
            delivered = envelope.text().find(kQuotedCanary) != std::string::npos;
        });
        EXPECT_TRUE(delivered);
        EXPECT_EQ(freed, 0);
    }
}

}  // namespace
}  // namespace velmor::shell

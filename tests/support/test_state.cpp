/*
 * Starts the application state for a test and turns its callback-style command calls into blocking
 * ones. TestApp's members are built before its constructor body, so HOME already points to the
 * temporary folder when init_app_state() runs. invoke() then hands a call to the dispatcher and
 * sleeps until the reply callback has filled a local variable.
 */
#include "support/test_state.hpp"

#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "cloud/token_store.hpp"

namespace velmor::testing {
namespace {

// Keeps the token in memory: enough for start-up, which only installs the store.
class MemoryTokenStore final : public cloud::RefreshTokenStore {
public:
    std::optional<std::string> get() override { return token_; }
    error::Result<void> set(std::string_view token) override {
        token_ = std::string(token);
        return {};
    }
    error::Result<void> remove() override {
        token_.reset();
        return {};
    }

private:
    std::optional<std::string> token_;
};

}  // namespace

TestApp::TestApp() {
    // The in-memory store is handed over to the state, so a refresh token set by a test is gone
    // when the test ends.
    auto built = lib::init_app_state(std::make_unique<MemoryTokenStore>());
    if (!built) throw std::runtime_error("init_app_state failed: " + error::format_app_error(built.error()));
    state = std::move(*built);
}

std::optional<commands::Reply> TestApp::invoke(const std::string& command,
                                               std::variant<nlohmann::json, commands::BytesPayload> payload) {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<commands::Reply> reply;
    // The callback refers to locals of this function by reference, which holds because invoke()
    // does not return before the reply once the call is taken.
    commands::CommandCall call{command, std::move(payload), app, [&](commands::Reply r) {
                                   // Tests read every reply as `json`, a stored result too.
                                   if (r.stored_json) r.json = *r.stored_json;
                                   // Notifying while the lock is held keeps invoke() from
                                   // returning, and destroying `done`, before notify_all() has
                                   // finished.
                                   std::lock_guard lock(mutex);
                                   reply = std::move(r);
                                   done.notify_all();
                               }};
    // A refused call gets no reply, so waiting for one would block for good.
    if (!command_table::invoke_handler(state, std::move(call))) return std::nullopt;
    // The lock is taken after the handler returns, so a reply given on this same thread does not
    // deadlock. The predicate covers a reply that came before the wait; there is no time limit.
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return reply.has_value(); });
    return reply;
}

}  // namespace velmor::testing

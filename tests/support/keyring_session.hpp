// A real Secret Service for one installation: a private session bus with
// gnome-keyring's secrets component, its login keyring unlocked with an empty
// password, under a throw-away HOME made before the bus starts. It stays up for
// the object's lifetime, so several processes of that installation (and the
// test's own libsecret lookups) share one keyring, and two objects give two
// installations a keyring each.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/process.hpp"

namespace velmor::test_support {
class PrivateBus;
}

namespace velmor::testing {

class KeyringSession {
public:
    KeyringSession();
    ~KeyringSession();
    KeyringSession(const KeyringSession&) = delete;
    KeyringSession& operator=(const KeyringSession&) = delete;

    // The bus answers and the Secret Service's name is owned on it.
    [[nodiscard]] bool ready() const { return ready_; }
    [[nodiscard]] const std::string& home() const { return home_; }
    // HOME, the XDG folders under it, XDG_RUNTIME_DIR and the bus address, as "NAME=value".
    [[nodiscard]] const std::vector<std::string>& environment() const { return environment_; }
    // For run_process and ScriptProcess: this environment, and nothing that
    // would lead a program to another keyring or display.
    [[nodiscard]] ProcessOptions process_options() const;
    // The secret stored under service and account, looked up through libsecret
    // (secret-tool) on this session's bus; nullopt when there is none.
    [[nodiscard]] std::optional<std::string> lookup(std::string_view service, std::string_view account) const;

private:
    std::string scratch_;
    std::string home_;
    std::vector<std::string> environment_;
    std::unique_ptr<test_support::PrivateBus> bus_;
    pid_t keyring_pid_ = 0;
    bool ready_ = false;
};

}  // namespace velmor::testing

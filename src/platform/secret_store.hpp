// The user's store of generic passwords, items found by service and account:
// the AI provider key, the install id and the cloud refresh token live here.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace velmor::platform {

// Every call may block on inter-process calls (and, for a locked keyring, on
// the user answering an unlock prompt): call it from a worker thread, never
// from the GTK main thread. Errors carry a message for people and never the
// secret itself.
// One numbering of the store's failures: every error a store returns carries
// one of these in `code`, so a warning can say which failure it was.
enum class SecretStoreFailure : int {
    MainThread = 1,   // called on the GTK main thread, where it could block the window
    Unreachable = 2,  // no Secret Service on the session bus
    Refused = 3,      // the Secret Service answered the call with an error
};

// The failure number a store's error carries (0 for an error without one).
[[nodiscard]] inline int secret_store_failure_code(const error::AppError& error) { return error.code.value_or(0); }

class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The item's secret, or nullopt when there is no such item.
    [[nodiscard]] virtual error::Result<std::optional<std::string>> get(std::string_view service,
                                                                        std::string_view account) = 0;
    // Creates the item or replaces its secret.
    [[nodiscard]] virtual error::Result<void> set(std::string_view service, std::string_view account,
                                                  std::string_view secret) = 0;
    // Deletes the item; an item that does not exist counts as deleted.
    [[nodiscard]] virtual error::Result<void> remove(std::string_view service, std::string_view account) = 0;
};

// The Secret Service (freedesktop.org) through libsecret: items of the default
// collection with the attributes "service" and "account". There is no
// plaintext fallback: with no Secret Service reachable every call fails.
// Thread-safe; creating it contacts nothing.
[[nodiscard]] std::shared_ptr<SecretStore> make_libsecret_store();

}  // namespace velmor::platform

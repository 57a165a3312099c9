// An in-memory secret store for unit tests, with switchable failures.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/secret_store.hpp"

namespace velmor::testing {

class FakeSecretStore final : public platform::SecretStore {
public:
    error::Result<std::optional<std::string>> get(std::string_view service, std::string_view account) override;
    error::Result<void> set(std::string_view service, std::string_view account, std::string_view secret) override;
    error::Result<void> remove(std::string_view service, std::string_view account) override;

    // While set, the operation fails with this error and changes nothing.
    void fail_get(std::optional<error::AppError> error);
    void fail_set(std::optional<error::AppError> error);
    void fail_remove(std::optional<error::AppError> error);

    // The stored item, looked at directly (no failure applies).
    [[nodiscard]] std::optional<std::string> item(std::string_view service, std::string_view account) const;
    // Puts an item in place directly, e.g. bytes a real store could hold.
    void put_item(std::string_view service, std::string_view account, std::string secret);
    [[nodiscard]] std::size_t item_count() const;

private:
    using Key = std::pair<std::string, std::string>;

    mutable std::mutex mutex_;
    std::map<Key, std::string> items_;
    std::optional<error::AppError> get_failure_;
    std::optional<error::AppError> set_failure_;
    std::optional<error::AppError> remove_failure_;
};

}  // namespace velmor::testing

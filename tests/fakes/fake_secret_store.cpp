/*
 * Keeps secrets in a map keyed by service and account, with one mutex around each operation. The
 * store operations first look at their own failure switch and return that error before touching
 * the map. The test helpers item, put_item and item_count skip the switches, so a test can inspect
 * or prepare the contents while failures are on.
 */
#include "fakes/fake_secret_store.hpp"

namespace velmor::testing {

error::Result<std::optional<std::string>> FakeSecretStore::get(std::string_view service, std::string_view account) {
    const std::lock_guard lock(mutex_);
    if (get_failure_) return error::fail(*get_failure_);
    const auto found = items_.find(Key(service, account));
    // A missing item is a success with an empty optional; only a switched-on failure gives an
    // error.
    if (found == items_.end()) return std::optional<std::string>();
    return std::optional<std::string>(found->second);
}

error::Result<void> FakeSecretStore::set(std::string_view service, std::string_view account, std::string_view secret) {
    const std::lock_guard lock(mutex_);
    if (set_failure_) return error::fail(*set_failure_);
    // Overwrites an existing secret for the same pair.
    items_[Key(service, account)] = std::string(secret);
    return {};
}

error::Result<void> FakeSecretStore::remove(std::string_view service, std::string_view account) {
    const std::lock_guard lock(mutex_);
    if (remove_failure_) return error::fail(*remove_failure_);
    // Erasing an absent item does nothing and still succeeds.
    items_.erase(Key(service, account));
    return {};
}

void FakeSecretStore::fail_get(std::optional<error::AppError> error) {
    const std::lock_guard lock(mutex_);
    // Passing nullopt turns the failure off again; the other two switches are independent.
    get_failure_ = std::move(error);
}

void FakeSecretStore::fail_set(std::optional<error::AppError> error) {
    const std::lock_guard lock(mutex_);
    set_failure_ = std::move(error);
}

void FakeSecretStore::fail_remove(std::optional<error::AppError> error) {
    const std::lock_guard lock(mutex_);
    remove_failure_ = std::move(error);
}

std::optional<std::string> FakeSecretStore::item(std::string_view service, std::string_view account) const {
    const std::lock_guard lock(mutex_);
    const auto found = items_.find(Key(service, account));
    if (found == items_.end()) return std::nullopt;
    return found->second;
}

void FakeSecretStore::put_item(std::string_view service, std::string_view account, std::string secret) {
    const std::lock_guard lock(mutex_);
    items_[Key(service, account)] = std::move(secret);
}

std::size_t FakeSecretStore::item_count() const {
    const std::lock_guard lock(mutex_);
    return items_.size();
}

}  // namespace velmor::testing

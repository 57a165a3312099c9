/*
 * Keeps the vault key in a memory page of its own and guards each access with `unlocked_mutex`.
 * install_vault_key() puts a key in place, use_vault_key() lends it out, and lock_vault() wipes
 * it. A KeyUse holds the mutex for as long as it lives, so locking or replacing the key waits for
 * it; a thread must drop its KeyUse before calling any of these functions again, as the mutex is
 * not recursive.
 */
#include "vault/state.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include <openssl/crypto.h>

#include "logging/log.hpp"

namespace velmor::vault {
namespace {

constexpr std::string_view kLogTarget = "velmor_one_lib::vault";

// Without CAP_IPC_LOCK the locked-memory limit may refuse; the key is then
// only kept out of core dumps. Said once per process, not for every state.
void report_lock_refusal(int error_number) {
    static std::once_flag reported;
    std::call_once(reported, [error_number] {
        logging::warn(kLogTarget, "vault key memory could not be locked", {{"error", std::strerror(error_number)}});
    });
}

}  // namespace

KeyPage::KeyPage() {
    const long page_size = ::sysconf(_SC_PAGESIZE);
    size_ = page_size > 0 ? static_cast<std::size_t>(page_size) : 4096;
    void* page = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) throw std::bad_alloc();
    page_ = static_cast<std::uint8_t*>(page);
    (void)::madvise(page_, size_, MADV_DONTDUMP);
    if (::mlock(page_, size_) != 0) report_lock_refusal(errno);
}

KeyPage::~KeyPage() {
    // Wiped while still locked in memory, so the key cannot be swapped out between the two steps.
    OPENSSL_cleanse(page_, size_);
    (void)::munlock(page_, size_);
    (void)::munmap(page_, size_);
}

error::Result<KeyUse> use_vault_key(VaultState& state) {
    std::unique_lock lock(state.unlocked_mutex);
    if (!state.unlocked.held) return error::fail(error::make_error(error::ErrorKind::VaultLocked));
    state.unlocked.last_activity = state.uptime_now();
    // The mutex moves into the KeyUse without being released, so no lock_vault() can slip in
    // between the check of `held` and the use of the key.
    return KeyUse(std::move(lock), state);
}

bool is_vault_unlocked(VaultState& state) {
    const std::lock_guard lock(state.unlocked_mutex);
    return state.unlocked.held;
}

void install_vault_key(VaultState& state, std::span<const std::uint8_t> key) {
    const std::lock_guard lock(state.unlocked_mutex);
    const auto held = state.unlocked.page.key();
    OPENSSL_cleanse(held.data(), held.size());
    // The copy stops at the end of the slot; after the wipe above, a shorter key would be followed
    // by zeros.
    std::memcpy(held.data(), key.data(), std::min(key.size(), held.size()));
    state.unlocked.held = true;
    state.unlocked.last_activity = state.uptime_now();
}

bool lock_vault(VaultState& state) {
    bool was_held = false;
    {
        const std::lock_guard lock(state.unlocked_mutex);
        const auto held = state.unlocked.page.key();
        OPENSSL_cleanse(held.data(), held.size());
        // A second call in a row finds false here, so it logs nothing and returns false.
        was_held = std::exchange(state.unlocked.held, false);
    }
    if (was_held) logging::info(kLogTarget, "vault locked");
    return was_held;
}

}  // namespace velmor::vault

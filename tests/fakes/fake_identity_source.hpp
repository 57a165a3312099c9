// A ProcessIdentitySource answered from maps, recording the pids it was asked
// for an owner.
#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "security/network.hpp"

namespace velmor::testing {

// The public fields are the answers and are read without a lock, so fill them before other threads
// use the object. The mutex guards only the two call records, which are mutable because the const
// lookups add to them.
class FakeIdentitySource final : public security::ProcessIdentitySource {
public:
    std::map<std::int32_t, std::string> paths;
    // The parent is unsigned while the maps are keyed by signed pids, so walking up a process
    // chain converts the number at each step.
    std::map<std::int32_t, std::pair<std::uint32_t, std::uint32_t>> parents;  // pid -> (parent, uid)
    std::map<std::string, security::SignatureAnswer> signatures;              // missing: unsigned
    std::map<std::int32_t, security::LaunchOwner> owners_by_pid;
    std::map<std::string, security::LaunchOwner> owners_by_program;
    std::vector<std::uint32_t> service_managers;
    std::uint32_t user_id = 1000;
    std::int32_t own_pid = 999999;

    std::optional<std::string> executable_path_of(std::int32_t pid) const override { return find(paths, pid); }
    std::optional<std::pair<std::uint32_t, std::uint32_t>> parent_and_user_of(std::int32_t pid) const override {
        return find(parents, pid);
    }
    security::SignatureAnswer cached_code_signature(const std::string& path) const override {
        const std::lock_guard lock(mutex_);
        // Recorded on each call, so a test can count repeated questions about one path; nothing is
        // cached here.
        signature_calls_.push_back(path);
        // A path without an entry is answered as Unsigned, so this lookup, unlike the optional
        // ones, has no "unknown" result.
        return find(signatures, path).value_or(security::SignatureAnswer{security::SignatureTrust::Unsigned, {}});
    }
    std::optional<security::LaunchOwner> launch_owner_by_pid(std::int32_t pid) const override {
        const std::lock_guard lock(mutex_);
        // Recorded before the lookup, so pids without an owner appear too. Lookups by program are
        // not recorded.
        owner_lookups_.push_back(pid);
        return find(owners_by_pid, pid);
    }
    std::optional<security::LaunchOwner> launch_owner_by_program(const std::string& path) const override {
        return find(owners_by_program, path);
    }
    std::uint32_t current_user_id() const override { return user_id; }
    std::int32_t own_process_id() const override { return own_pid; }
    bool is_service_manager(std::uint32_t pid) const override {
        // With the list left empty, no pid counts as a service manager.
        return std::find(service_managers.begin(), service_managers.end(), pid) != service_managers.end();
    }

    [[nodiscard]] std::vector<std::int32_t> owner_lookups() const {
        const std::lock_guard lock(mutex_);
        return owner_lookups_;
    }
    [[nodiscard]] std::vector<std::string> signature_calls() const {
        const std::lock_guard lock(mutex_);
        return signature_calls_;
    }

private:
    // Returns a copy of the mapped value, or nullopt for a missing key, without adding an entry as
    // operator[] would.
    template <class Map, class Key>
    static std::optional<typename Map::mapped_type> find(const Map& map, const Key& key) {
        const auto found = map.find(key);
        if (found == map.end()) return std::nullopt;
        return found->second;
    }
    mutable std::mutex mutex_;
    mutable std::vector<std::int32_t> owner_lookups_;
    mutable std::vector<std::string> signature_calls_;
};

}  // namespace velmor::testing

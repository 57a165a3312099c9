// Extended attributes kept in memory, by path and name.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/extended_attributes.hpp"

namespace velmor::testing {

// Tests prepare it with set and fail_path, and the code under test sees the result through read
// and remove. One mutex guards both maps.
class FakeExtendedAttributes final : public platform::ExtendedAttributes {
public:
    void set(const std::string& path, const std::string& name, std::vector<std::byte> value) {
        const std::lock_guard lock(mutex_);
        values_[{path, name}] = std::move(value);
    }
    // Every read of `path` fails with `failure`.
    void fail_path(const std::string& path, error::AppError failure) {
        const std::lock_guard lock(mutex_);
        // The failure covers all attribute names of the path and stays for the life of the object;
        // a second call replaces it.
        failures_[path] = std::move(failure);
    }

    error::Result<std::optional<std::vector<std::byte>>> read(const std::string& path,
                                                              const std::string& name) override {
        const std::lock_guard lock(mutex_);
        // Checked before the lookup, so a path with a stored value fails as well.
        if (const auto failure = failures_.find(path); failure != failures_.end()) return error::fail(failure->second);
        const auto found = values_.find({path, name});
        // A missing attribute is a success holding no value, which differs from a stored value of
        // zero bytes.
        if (found == values_.end()) return std::nullopt;
        return std::optional(found->second);
    }
    error::Result<void> remove(const std::string& path, const std::string& name) override {
        const std::lock_guard lock(mutex_);
        // Removal obeys the same failure and then leaves the value in place.
        if (const auto failure = failures_.find(path); failure != failures_.end()) return error::fail(failure->second);
        // Removing an attribute that isn't there also succeeds.
        values_.erase({path, name});
        return {};
    }

private:
    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::vector<std::byte>> values_;
    std::map<std::string, error::AppError> failures_;
};

}  // namespace velmor::testing

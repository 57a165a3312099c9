// A file revealer that records what it was asked to show.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/file_revealer.hpp"

namespace velmor::testing {

class FakeFileRevealer final : public platform::FileRevealer {
public:
    error::Result<void> reveal(const std::string& path) override {
        std::lock_guard lock(mutex_);
        revealed_.push_back(path);
        return {};
    }
    [[nodiscard]] std::vector<std::string> revealed() const {
        std::lock_guard lock(mutex_);
        return revealed_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> revealed_;
};

}  // namespace velmor::testing

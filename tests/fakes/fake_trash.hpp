// A Trash that refuses chosen item names with a chosen error and hands every
// other item to a real Trash.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/trash.hpp"

namespace velmor::testing {

class FailingTrash final : public platform::Trash {
public:
    explicit FailingTrash(std::shared_ptr<platform::Trash> real) : real_(std::move(real)) {}

    // Every item whose name is `name` fails with `failure`, unmoved.
    void fail_name(std::string name, error::AppError failure) {
        std::lock_guard lock(mutex_);
        failures_[std::move(name)] = std::move(failure);
    }

    error::Result<platform::TrashedItem> move_to_trash(int parent_fd, const std::string& parent_path,
                                                       const std::string& name,
                                                       const platform::BeforeTrashMove& before_move = {}) override {
        {
            std::lock_guard lock(mutex_);
            if (const auto found = failures_.find(name); found != failures_.end()) return error::fail(found->second);
        }
        return real_->move_to_trash(parent_fd, parent_path, name, before_move);
    }
    bool holds(std::string_view path) const override { return real_->holds(path); }
    void forget_trashed_item(const std::string& trashed_path, const std::string& original_path) override {
        real_->forget_trashed_item(trashed_path, original_path);
    }

private:
    std::shared_ptr<platform::Trash> real_;
    std::mutex mutex_;
    std::map<std::string, error::AppError> failures_;
};

}  // namespace velmor::testing

// A clipboard in memory: what is on it, whether it is marked concealed, a
// write by "another program", and a switch that makes writes fail.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/clipboard.hpp"

namespace velmor::testing {

class FakeClipboard final : public platform::Clipboard {
public:
    std::optional<std::uint64_t> write_concealed_text(std::string_view text) override {
        const std::lock_guard lock(mutex_);
        ++writes_;
        if (refuse_writes) {
            text_.reset();
            return std::nullopt;
        }
        text_ = std::string(text);
        concealed_ = true;
        return ++count_;
    }
    bool clear_if_unchanged(std::uint64_t count) override {
        const std::lock_guard lock(mutex_);
        if (count != count_) return false;
        text_.reset();
        return true;
    }
    void clear() override {
        const std::lock_guard lock(mutex_);
        text_.reset();
    }
    // Another program copies plain text.
    void copy_by_other(std::string text) {
        const std::lock_guard lock(mutex_);
        text_ = std::move(text);
        concealed_ = false;
        ++count_;
    }
    [[nodiscard]] std::optional<std::string> text() const {
        const std::lock_guard lock(mutex_);
        return text_;
    }
    [[nodiscard]] bool concealed() const {
        const std::lock_guard lock(mutex_);
        return concealed_;
    }
    [[nodiscard]] int writes() const {
        const std::lock_guard lock(mutex_);
        return writes_;
    }

    bool refuse_writes = false;  // set before use

private:
    mutable std::mutex mutex_;
    std::optional<std::string> text_;
    bool concealed_ = false;
    std::uint64_t count_ = 0;
    int writes_ = 0;
};

}  // namespace velmor::testing

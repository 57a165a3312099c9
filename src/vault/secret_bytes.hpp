// The one owner of secret bytes (passwords, keys, item texts): move-only, and
// every buffer it lets go of is overwritten over its whole capacity first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace velmor::vault {

// Secret bytes on the heap. Growing moves them to a new buffer and wipes the
// old one, so no stale copy is left behind; a released or replaced buffer is
// wiped with OPENSSL_cleanse. There is always a NUL after the last byte, for
// the C libraries that want one. No copy constructor: copies are explicit.
class SecretBytes {
public:
    SecretBytes() = default;
    [[nodiscard]] static SecretBytes copy_of(std::span<const std::uint8_t> bytes);
    [[nodiscard]] static SecretBytes copy_of(std::string_view text);
    // `size` zero bytes, for a library to write into.
    [[nodiscard]] static SecretBytes zeroed(std::size_t size);

    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes() { release(); }

    [[nodiscard]] std::uint8_t* data() noexcept { return data_.get(); }
    [[nodiscard]] const std::uint8_t* data() const noexcept { return data_.get(); }
    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
    [[nodiscard]] std::span<const std::uint8_t> bytes() const noexcept { return {data_.get(), size_}; }
    [[nodiscard]] std::string_view text() const noexcept {
        return {reinterpret_cast<const char*>(data_.get()), size_};
    }
    // NUL-terminated; "" when empty.
    [[nodiscard]] const char* c_str() const noexcept { return data_ ? reinterpret_cast<const char*>(data_.get()) : ""; }

    void append(std::span<const std::uint8_t> bytes);
    void append(std::string_view text);
    void push_back(char c) { append(std::string_view(&c, 1)); }
    // Shortens to `size` (never longer), wiping the bytes dropped.
    void truncate(std::size_t size) noexcept;
    // Wipes and releases the buffer.
    void release() noexcept;

    [[nodiscard]] bool operator==(const SecretBytes& other) const noexcept { return text() == other.text(); }

private:
    void reserve(std::size_t size);

    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;  // bytes allocated, the terminating NUL included
};

// Overwrites a string's whole buffer with zeros and empties it: for the copies
// that other libraries hand us (a parsed argument, say) before they are released.
void wipe_string(std::string& text) noexcept;

}  // namespace velmor::vault

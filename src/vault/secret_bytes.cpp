/*
 * Keeps secret bytes in a heap buffer that is overwritten before it is freed. Both copy_of() forms
 * and zeroed() build on append() and reserve(), and reserve() is the one place that allocates.
 * Moves hand the buffer over without copying, and release() ends its life.
 */
#include "vault/secret_bytes.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include <openssl/crypto.h>

namespace velmor::vault {

SecretBytes SecretBytes::copy_of(std::span<const std::uint8_t> bytes) {
    SecretBytes secret;
    secret.append(bytes);
    return secret;
}

SecretBytes SecretBytes::copy_of(std::string_view text) {
    SecretBytes secret;
    secret.append(text);
    return secret;
}

SecretBytes SecretBytes::zeroed(std::size_t size) {
    SecretBytes secret;
    secret.reserve(size);
    secret.size_ = size;  // reserve() leaves the new buffer zeroed
    return secret;
}

// The sizes are zeroed along with the pointer, so the moved-from object is a valid empty one: its
// next append sees capacity 0 and allocates.
SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : data_(std::move(other.data_)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        // Wipes the buffer about to be replaced; without the self-check a self-move would destroy
        // its own bytes here.
        release();
        data_ = std::move(other.data_);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

void SecretBytes::append(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    reserve(size_ + bytes.size());
    std::memcpy(data_.get() + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
    data_[size_] = 0;
}

void SecretBytes::append(std::string_view text) {
    append(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void SecretBytes::truncate(std::size_t size) noexcept {
    if (size >= size_) return;
    // The wipe also sets the new terminator: cutting 10 bytes to 4 zeroes bytes 4 to 9, and byte 4
    // is then the NUL.
    OPENSSL_cleanse(data_.get() + size, size_ - size);
    size_ = size;
}

void SecretBytes::release() noexcept {
    if (data_) OPENSSL_cleanse(data_.get(), capacity_);
    data_.reset();
    size_ = 0;
    capacity_ = 0;
}

// Doubling keeps appends cheap; the old buffer is wiped before it is freed.
void SecretBytes::reserve(std::size_t size) {
    if (size + 1 <= capacity_) return;
    // The extra byte is for the NUL. A first append of 5 bytes gives max(6, 0, 32) = 32; growing
    // that to 40 bytes gives max(41, 64, 32) = 64.
    const std::size_t capacity = std::max<std::size_t>({size + 1, capacity_ * 2, 32});
    auto grown = std::make_unique<std::uint8_t[]>(capacity);  // value-initialised: zeros
    if (data_) {
        std::memcpy(grown.get(), data_.get(), size_);
        OPENSSL_cleanse(data_.get(), capacity_);
    }
    data_ = std::move(grown);
    capacity_ = capacity;
}

void wipe_string(std::string& text) noexcept {
    // capacity() bytes plus the terminator belong to the string's buffer.
    text.resize(text.capacity());
    OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

}  // namespace velmor::vault

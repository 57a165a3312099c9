/*
 * Checks lower_hex on empty input, unsigned char and std::byte.
 */
#include "support/hex.hpp"

#include <array>
#include <cstddef>

#include <gtest/gtest.h>

namespace velmor::support {
namespace {

TEST(LowerHex, WritesTwoLowerCaseDigitsPerByteHighNibbleFirst) {
    EXPECT_EQ(lower_hex(std::span<const unsigned char>()), "");
    // 0x0F catches a dropped leading zero, and 0x9C swapped nibbles (c9 instead of 9c).
    const std::array<unsigned char, 6> bytes{0x00, 0x0F, 0xF0, 0xAB, 0x9C, 0xFF};
    EXPECT_EQ(lower_hex(bytes), "000ff0ab9cff");
    const std::array<std::byte, 2> as_bytes{std::byte{0x5A}, std::byte{0xE1}};
    EXPECT_EQ(lower_hex(as_bytes), "5ae1");
}

}  // namespace
}  // namespace velmor::support

// Helpers shared by the vault tests: hex decoding, a fast derivation setting, and a
// stand-in estimator with a fixed rating.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/hex.hpp"
#include "vault/keys.hpp"
#include "vault/strength.hpp"

namespace velmor::testing {

// The cheapest parameters the derivation accepts: keeps tests quick.
inline constexpr vault::KdfParams kFastKdf{19456, 2, 1};

inline std::vector<std::uint8_t> from_hex(std::string_view hex) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class FixedEstimator final : public vault::PasswordEstimator {
public:
    explicit FixedEstimator(int score) : score_(score) {}
    vault::StrengthEstimate estimate(std::string_view, std::span<const std::string>) const override {
        return {0, score_};
    }

private:
    int score_;
};

}  // namespace velmor::testing

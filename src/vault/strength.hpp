// How hard a password is to guess: the zxcvbn estimate behind one interface,
// shared by the master-password rules, the generator and password health.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace velmor::vault {

struct StrengthEstimate {
    double entropy_bits = 0;  // log2 of the guesses the estimator expects
    int score = 0;            // 0 (too guessable) to 4 (very unguessable)
};

// An estimator of the zxcvbn algorithm. Tests replace it with a fixed rating.
class PasswordEstimator {
public:
    virtual ~PasswordEstimator() = default;
    // `user_inputs`: words that make a password weak for this user (names, e-mail).
    [[nodiscard]] virtual StrengthEstimate estimate(std::string_view password,
                                                    std::span<const std::string> user_inputs) const = 0;
};

// libzxcvbn. Safe to call from any thread.
[[nodiscard]] const PasswordEstimator& zxcvbn_estimator();

// The zxcvbn score of an estimate in bits: guesses = 2^bits against the
// thresholds 10^3+5, 10^6+5, 10^8+5 and 10^10+5.
[[nodiscard]] int score_from_entropy_bits(double entropy_bits);

}  // namespace velmor::vault

/*
 * Rates a password with libzxcvbn and turns its entropy in bits into a score from 0 to 4. The
 * estimator keeps no state of its own, so one shared instance serves all callers.
 */
#include "vault/strength.hpp"

#include <array>
#include <cmath>
#include <vector>

#include <zxcvbn.h>

#include "vault/secret_bytes.hpp"

namespace velmor::vault {
namespace {

class ZxcvbnEstimator final : public PasswordEstimator {
public:
    StrengthEstimate estimate(std::string_view password, std::span<const std::string> user_inputs) const override {
        // libzxcvbn wants NUL-terminated texts; the password's copy is wiped when it goes.
        const SecretBytes terminated = SecretBytes::copy_of(password);
        std::vector<const char*> dictionary;
        dictionary.reserve(user_inputs.size() + 1);
        // These pointers borrow from `user_inputs`, which outlives the call; the null pushed after
        // them marks the end of the list.
        for (const std::string& word : user_inputs) dictionary.push_back(word.c_str());
        dictionary.push_back(nullptr);
        const double bits = ZxcvbnMatch(terminated.c_str(), dictionary.data(), nullptr);
        return StrengthEstimate{bits, score_from_entropy_bits(bits)};
    }
};

}  // namespace

const PasswordEstimator& zxcvbn_estimator() {
    static const ZxcvbnEstimator estimator;
    return estimator;
}

int score_from_entropy_bits(double entropy_bits) {
    // The thresholds of zxcvbn's guesses_to_score, compared in the log2 domain.
    static const std::array<double, 4> kThresholdBits{std::log2(1e3 + 5), std::log2(1e6 + 5), std::log2(1e8 + 5),
                                                      std::log2(1e10 + 5)};
    int score = 0;
    for (const double threshold : kThresholdBits) {
        // A value equal to a threshold passes it. The thresholds are about 9.97, 19.93, 26.58 and
        // 33.22 bits, so 20 bits passes two and scores 2.
        if (entropy_bits < threshold) return score;
        ++score;
    }
    return score;
}

}  // namespace velmor::vault

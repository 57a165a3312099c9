// Random passwords from the character classes the user picks, each draw read
// straight from the operating system's random source, rated by zxcvbn.
#pragma once

#include <bit>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>

#include <nlohmann/json_fwd.hpp>

#include "commands/command.hpp"
#include "error/error.hpp"
#include "support/json_reader.hpp"
#include "vault/secret_bytes.hpp"

namespace velmor::vault {

class PasswordEstimator;

struct GeneratorOptions {
    std::uint64_t length = 0;  // characters, 8 to 128
    bool uppercase = false;
    bool lowercase = false;
    bool digits = false;
    bool symbols = false;
    bool avoid_ambiguous = false;  // drops I, l, 1, O, 0, o from the classes
};

struct GeneratedPassword {
    SecretBytes password;  // ASCII, `length` bytes
    double entropy_bits = 0;
    int strength_score = 0;
};

// Fills the span with random bytes; false when the source fails.
using RandomSource = std::function<bool(std::span<std::uint8_t>)>;

// getentropy(3): no seeded or buffered generator in between.
[[nodiscard]] bool read_system_random(std::span<std::uint8_t> bytes);

// One step of the widening-multiply draw of an index below `bound` (at least
// 1) from a random word `v`: the index, or none when the product's low half
// falls outside the zone (the caller then draws a new word). The zone, the
// bound shifted up to the word's top bit less one, gives every index the same
// number of accepted words.
template <class Word, class Wide>
[[nodiscard]] constexpr std::optional<Word> index_from_word(Word v, Word bound) {
    static_assert(std::numeric_limits<Wide>::digits == 2 * std::numeric_limits<Word>::digits);
    const Word zone = static_cast<Word>(static_cast<Word>(bound << std::countl_zero(bound)) - Word{1});
    const Wide product = static_cast<Wide>(v) * static_cast<Wide>(bound);
    if (static_cast<Word>(product) > zone) return std::nullopt;
    return static_cast<Word>(product >> std::numeric_limits<Word>::digits);
}

// An index below `bound` from `random`, with 32-bit words when the bound fits
// and `wide_words` is false, else 64-bit words. Internal when the source fails.
[[nodiscard]] error::Result<std::uint64_t> draw_index(std::uint64_t bound, bool wide_words,
                                                      const RandomSource& random);

[[nodiscard]] support::ReadResult<GeneratorOptions> read_generator_options(const nlohmann::json& value);

// InvalidArgument for a length outside 8 to 128 (checked first) or no class chosen.
[[nodiscard]] error::Result<GeneratedPassword> generate_password(const GeneratorOptions& options,
                                                                 const RandomSource& random,
                                                                 const PasswordEstimator& estimator);

// "options"; replies {password, entropyBits, strengthScore}. Needs no state.
commands::SecretCommandResult vault_generate_password_command(commands::CommandContext& context);

}  // namespace velmor::vault

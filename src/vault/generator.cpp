/*
 * Turns a length and a choice of character classes into a random password, with an entropy figure
 * and a strength score beside it. The command reads the options, generate_password checks them and
 * joins the chosen alphabets into one pool, and draw_characters picks and shuffles the characters.
 * All randomness comes in through draw_index, which redraws until a word is accepted, so that no
 * index is favoured. The random source and the estimator are passed in by the caller, and a
 * failing source ends the whole generation with an error.
 */
#include "vault/generator.hpp"

#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/secret_json.hpp"
#include "vault/secret_bytes.hpp"
#include "vault/strength.hpp"

namespace velmor::vault {
namespace {

// The minimum must stay at or above the number of classes, because draw_characters takes one
// character from each before it looks at the length. The refusal text in generate_password spells
// out both limits, so change them together.
constexpr std::uint64_t kMinLength = 8;
constexpr std::uint64_t kMaxLength = 128;

// The classes in their fixed order. The ambiguous characters are ten, but the
// vertical bar, grave accent, apostrophe and quotation mark are in no class.
constexpr std::array<std::string_view, 4> kClasses{"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz",
                                                   "0123456789", "!@#$%^&*()-_=+[]{};:,.?/~"};
constexpr std::string_view kAmbiguous = "Il1O0o|`'\"";

constexpr std::array<std::string_view, 6> kOptionFields{"length", "uppercase", "lowercase",
                                                        "digits", "symbols",   "avoidAmbiguous"};

// The bytes are taken in the machine's own order; for uniform random bytes the order makes no
// difference to the distribution.
template <class Word>
error::Result<Word> read_word(const RandomSource& random) {
    std::array<std::uint8_t, sizeof(Word)> bytes{};
    if (!random(bytes)) {
        return error::fail(error::make_error(error::ErrorKind::Internal, "the system's random source failed"));
    }
    return std::bit_cast<Word>(bytes);
}

// Ends after few rounds, since at least half of all words are accepted for a bound of 1 or more.
// With a bound of 10 and 32-bit words the zone is 10 × 2^28 − 1, so each index has 2^28 accepted
// words and 62.5% of the words pass.
template <class Word, class Wide>
error::Result<std::uint64_t> draw_with(Word bound, const RandomSource& random) {
    for (;;) {
        auto word = read_word<Word>(random);
        if (!word) return error::fail(std::move(word.error()));
        if (const auto index = index_from_word<Word, Wide>(*word, bound)) return std::uint64_t{*index};
    }
}

// The public alphabets of the chosen classes; they hold no secret.
std::vector<std::string> chosen_classes(const GeneratorOptions& options) {
    // Must keep the order of kClasses, as the two are matched by position.
    const std::array<bool, 4> chosen{options.uppercase, options.lowercase, options.digits, options.symbols};
    std::vector<std::string> classes;
    for (std::size_t i = 0; i < kClasses.size(); ++i) {
        if (!chosen[i]) continue;
        std::string characters;
        for (const char c : kClasses[i]) {
            // No class can end up empty: without the ambiguous characters 24 upper-case letters,
            // 24 lower-case letters, 8 digits and all 25 symbols remain. That keeps every bound
            // passed to draw_index above zero.
            if (!options.avoid_ambiguous || kAmbiguous.find(c) == std::string_view::npos) characters += c;
        }
        classes.push_back(std::move(characters));
    }
    return classes;
}

// One character of every class, the fill from the pool, then Fisher–Yates
// from the end so the required characters do not stay in front.
error::Result<SecretBytes> draw_characters(const std::vector<std::string>& classes, const std::string& pool,
                                           std::uint64_t length, const RandomSource& random) {
    SecretBytes characters;
    for (const std::string& characters_of_class : classes) {
        // These draws and the shuffle read 32-bit words, while the fill below reads 64-bit ones.
        // Changing a width or the order of the draws changes the password that a given byte
        // sequence produces.
        auto index = draw_index(characters_of_class.size(), false, random);
        if (!index) return error::fail(std::move(index.error()));
        characters.push_back(characters_of_class[*index]);
    }
    while (characters.size() < length) {
        auto index = draw_index(pool.size(), true, random);
        if (!index) return error::fail(std::move(index.error()));
        characters.push_back(pool[*index]);
    }
    // The subtraction would wrap on an empty password, which the minimum length rules out. The
    // bound i + 1 lets a character stay where it is, without which the permutations would not be
    // equally likely. Eight characters take seven swaps, with bounds 8 down to 2.
    for (std::size_t i = characters.size() - 1; i >= 1; --i) {
        auto j = draw_index(i + 1, false, random);
        if (!j) return error::fail(std::move(j.error()));
        std::swap(characters.data()[i], characters.data()[*j]);
    }
    return characters;
}

}  // namespace

bool read_system_random(std::span<std::uint8_t> bytes) {
    return ::getentropy(bytes.data(), bytes.size()) == 0;  // at most 8 bytes here, far below its 256
}

error::Result<std::uint64_t> draw_index(std::uint64_t bound, bool wide_words, const RandomSource& random) {
    if (!wide_words && bound <= std::numeric_limits<std::uint32_t>::max()) {
        return draw_with<std::uint32_t, std::uint64_t>(static_cast<std::uint32_t>(bound), random);
    }
    return draw_with<std::uint64_t, unsigned __int128>(bound, random);
}

support::ReadResult<GeneratorOptions> read_generator_options(const nlohmann::json& value) {
    auto record = support::RecordReader::open(value, "GeneratorOptions", kOptionFields);
    if (!record) return tl::unexpected(std::move(record.error()));
    GeneratorOptions options;
    // The braced list runs the reads in the order written. Only avoidAmbiguous may be absent, and
    // it then keeps its default of false.
    auto read = support::first_refusal(
        {support::read_required(*record, "length", options.length, support::read_u64),
         support::read_required(*record, "uppercase", options.uppercase, support::read_bool),
         support::read_required(*record, "lowercase", options.lowercase, support::read_bool),
         support::read_required(*record, "digits", options.digits, support::read_bool),
         support::read_required(*record, "symbols", options.symbols, support::read_bool),
         support::read_field(*record, "avoidAmbiguous", options.avoid_ambiguous, support::read_bool)});
    if (!read) return tl::unexpected(std::move(read.error()));
    return options;
}

error::Result<GeneratedPassword> generate_password(const GeneratorOptions& options, const RandomSource& random,
                                                   const PasswordEstimator& estimator) {
    // Both checks come before the first draw, so refused options use up no random bytes.
    if (options.length < kMinLength || options.length > kMaxLength) {
        return error::fail(error::invalid_argument_error("length must be between 8 and 128"));
    }
    const std::vector<std::string> classes = chosen_classes(options);
    if (classes.empty()) return error::fail(error::invalid_argument_error("select at least one character type"));
    std::string pool;
    for (const std::string& characters : classes) pool += characters;

    auto characters = draw_characters(classes, pool, options.length, random);
    if (!characters) return error::fail(std::move(characters.error()));
    GeneratedPassword generated;
    // Counts each position as a free draw from the pool: 16 characters from all four classes, a
    // pool of 87, give 16 × log2(87), about 103.1 bits.
    generated.entropy_bits = static_cast<double>(options.length) * std::log2(static_cast<double>(pool.size()));
    // Has to read the text before the next statement moves the characters away.
    generated.strength_score = estimator.estimate(characters->text(), {}).score;
    generated.password = std::move(*characters);
    return generated;
}

commands::SecretCommandResult vault_generate_password_command(commands::CommandContext& context) {
    auto options = context.args.required("options", read_generator_options);
    if (!options) return tl::unexpected(commands::CommandFailure(std::move(options.error())));
    auto generated = generate_password(*options, read_system_random, zxcvbn_estimator());
    if (!generated) return tl::unexpected(commands::CommandFailure(std::move(generated.error())));
    // {"password":…,"entropyBits":…,"strengthScore":…}, written around the
    // quoted password so that the reply's text is its only other copy.
    const std::string numbers = fmt::format(R"(,"entropyBits":{},"strengthScore":{}}})",
                                            nlohmann::json(generated->entropy_bits).dump(),
                                            nlohmann::json(generated->strength_score).dump());
    constexpr std::string_view kHead = R"({"password":)";
    std::string password = support::quoted_json_text(generated->password.text());
    std::string reply;
    // Reserving the full size first keeps the appends from reallocating, which would leave a piece
    // of the password behind in a freed buffer.
    reply.reserve(kHead.size() + password.size() + numbers.size());
    reply.append(kHead).append(password).append(numbers);
    // The quoted copy is an ordinary string that would not clear itself on destruction.
    wipe_string(password);
    return reply;
}

}  // namespace velmor::vault

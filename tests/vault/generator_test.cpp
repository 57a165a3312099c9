// The password generator: the two refusals and their order, the classes and
// the ambiguous characters, the entropy figure, the command's JSON, and the
// index draw's rejection zone checked exhaustively on 16-bit words.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vault/generator.hpp"
#include "vault/strength.hpp"
#include "vault_test_support.hpp"

namespace velmor::vault {
namespace {

constexpr std::string_view kUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kLower = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kDigits = "0123456789";
// Counted out, this is 25 characters. With 26 upper case letters, 26 lower case letters and 10
// digits it makes the pool of 87 that the entropy rows use.
constexpr std::string_view kSymbols = "!@#$%^&*()-_=+[]{};:,.?/~";

// The flags are positional: upper case, lower case, digits, symbols, then whether to leave out
// look-alike characters. The shorter rows below rely on the same order, so `{8, false, false,
// true, false, true}` means digits only, without ambiguous ones.
GeneratorOptions all_classes(std::uint64_t length, bool avoid_ambiguous = false) {
    return {length, true, true, true, true, avoid_ambiguous};
}

// Draws from the real system randomness, so a test using this helper may only assert what holds
// for any draw. The fixed rating keeps zxcvbn out of these tests.
error::Result<GeneratedPassword> generate(const GeneratorOptions& options) {
    return generate_password(options, read_system_random, testing::FixedEstimator(2));
}

bool contains_any(std::string_view text, std::string_view characters) {
    return text.find_first_of(characters) != std::string_view::npos;
}

// The row with no class and length 5 breaks both rules and expects the length message, which pins
// the order of the two checks. Lengths 7 and 129 sit just outside the accepted range, 8 and 128
// just inside it.
TEST(GeneratePassword, RefusesBadLengthsFirstThenAnEmptyChoice) {
    const struct {
        const char* name;
        GeneratorOptions options;
        const char* message;  // nullptr: accepted
    } rows[] = {
        {"7", all_classes(7), "length must be between 8 and 128"},
        {"129", all_classes(129), "length must be between 8 and 128"},
        {"no class, length 5", {5, false, false, false, false, false}, "length must be between 8 and 128"},
        {"no class, length 20", {20, false, false, false, false, true}, "select at least one character type"},
        {"8", all_classes(8), nullptr},
        {"128", all_classes(128), nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto generated = generate(row.options);
        if (row.message == nullptr) {
            ASSERT_TRUE(generated.has_value());
            EXPECT_EQ(generated->password.size(), row.options.length);
        } else {
            ASSERT_FALSE(generated.has_value());
            EXPECT_EQ(generated.error().kind, error::ErrorKind::InvalidArgument);
            EXPECT_EQ(generated.error().message, row.message);
        }
    }
}

TEST(GeneratePassword, HoldsEveryChosenClassAndOnlyThePool) {
    // Length 8 with four classes leaves only four free positions, so a lost
    // required character would show within these runs.
    for (int run = 0; run < 200; ++run) {
        // Independent draws from the 81 characters would miss the 8 remaining digits in about 44%
        // of passwords of length 8, since (73/81)^8 is about 0.435. Two hundred runs would
        // therefore expose a generator that does not reserve a place for a class.
        const auto generated = generate(all_classes(8, true));
        ASSERT_TRUE(generated.has_value());
        const std::string_view text = generated->password.text();
        EXPECT_TRUE(contains_any(text, kUpper) && contains_any(text, kLower) && contains_any(text, kDigits) &&
                    contains_any(text, kSymbols))
            << text;
        EXPECT_FALSE(contains_any(text, "Il1O0o")) << text;
    }
    for (int run = 0; run < 50; ++run) {
        // With digits as the only class, leaving out 0 and 1 must shrink the pool to the eight
        // digits 2 to 9.
        const auto digits = generate({8, false, false, true, false, true});
        ASSERT_TRUE(digits.has_value());
        EXPECT_EQ(digits->password.text().find_first_not_of("23456789"), std::string_view::npos);
    }
}

// The figure is length times log2 of the pool size, with nothing taken off for the guaranteed
// classes. Eight digits from a pool of 8 give 8 * 3 = 24 bits. The symbols contain no ambiguous
// character, so their pool stays at 25 either way, while the full pool loses six and falls from 87
// to 81.
TEST(GeneratePassword, CountsEntropyOverThePoolUnrounded) {
    const struct {
        const char* name;
        GeneratorOptions options;
        double bits;
    } rows[] = {
        {"digits without ambiguous, 8", {8, false, false, true, false, true}, 24.0},
        {"symbols", {16, false, false, false, true, false}, 16 * std::log2(25.0)},
        {"symbols without ambiguous", {16, false, false, false, true, true}, 16 * std::log2(25.0)},
        {"all, 20", all_classes(20), 20 * std::log2(87.0)},
        {"all without ambiguous, 20", all_classes(20, true), 20 * std::log2(81.0)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto generated = generate(row.options);
        ASSERT_TRUE(generated.has_value());
        EXPECT_DOUBLE_EQ(generated->entropy_bits, row.bits);
    }
    // Literal figures check the pool sizes independently of the formula. Both option sets were
    // asserted to succeed in the loop above, so the results can be dereferenced directly.
    EXPECT_NEAR(generate(all_classes(20))->entropy_bits, 128.86, 0.005);
    EXPECT_NEAR(generate(all_classes(20, true))->entropy_bits, 126.80, 0.005);
}

TEST(GeneratePassword, AFailingRandomSourceIsInternal) {
    // Reports failure without filling the buffer. The options are valid, so the error can only
    // come from the source.
    const RandomSource broken = [](std::span<std::uint8_t>) { return false; };
    const auto generated = generate_password(all_classes(12), broken, testing::FixedEstimator(2));
    ASSERT_FALSE(generated.has_value());
    EXPECT_EQ(generated.error().kind, error::ErrorKind::Internal);
}

TEST(GeneratePasswordCommand, RepliesInKeyOrderIgnoresUnknownKeysAndRatesWithZxcvbn) {
    const std::variant<nlohmann::json, commands::BytesPayload> payload = nlohmann::json{
        {"options", {{"length", 24}, {"uppercase", true}, {"lowercase", true}, {"digits", true},
                     {"symbols", false}, {"colour", "blue"}}}};
    // The two null pointers mean that the command has to work from its arguments alone.
    commands::CommandContext context{nullptr, nullptr, commands::Args("vault_generate_password", payload)};
    const auto text = vault_generate_password_command(context);
    ASSERT_TRUE(text.has_value());
    // A plain `json` object sorts its keys and would put `entropyBits` first, so the order check
    // needs the ordered type.
    const auto reply = nlohmann::ordered_json::parse(*text);
    std::vector<std::string> keys;
    for (const auto& [key, value] : reply.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"password", "entropyBits", "strengthScore"}));
    const std::string password = reply["password"].get<std::string>();
    EXPECT_EQ(password.size(), 24u);
    EXPECT_FALSE(contains_any(password, kSymbols));
    // 26 + 26 + 10 = 62: with no flag given for ambiguous characters, they stay in the pool.
    EXPECT_DOUBLE_EQ(reply["entropyBits"].get<double>(), 24 * std::log2(62.0));
    // The password is random, so the expected score is computed from the returned text instead of
    // being written down.
    EXPECT_EQ(reply["strengthScore"].get<int>(), zxcvbn_estimator().estimate(password, {}).score);
}

TEST(GeneratePasswordCommand, RefusesAMissingOrMistypedOptionBeforeRunning) {
    // The first object lacks `symbols`, the second gives it as a string. Both must end as an
    // argument error, not as an error from the generator itself.
    for (const auto& options : {nlohmann::json{{"length", 12}, {"uppercase", true}, {"lowercase", true},
                                               {"digits", true}},
                                nlohmann::json{{"length", 12}, {"uppercase", true}, {"lowercase", true},
                                               {"digits", true}, {"symbols", "yes"}}}) {
        const std::variant<nlohmann::json, commands::BytesPayload> payload = nlohmann::json{{"options", options}};
        commands::CommandContext context{nullptr, nullptr, commands::Args("vault_generate_password", payload)};
        const auto reply = vault_generate_password_command(context);
        ASSERT_FALSE(reply.has_value());
        EXPECT_TRUE(std::holds_alternative<commands::ArgumentError>(reply.error()));
    }
}

TEST(IndexDraw, IsExactlyUniformOverEveryWordRejectionsIncluded) {
    // The same code on 16-bit words, so every word can be tried: every index
    // must be reached by the same number of accepted words. The zone is the
    // bound shifted to the word's top bit, so up to half the words are refused.
    for (const std::uint16_t bound : {1, 3, 7, 25, 87, 128, 1000}) {
        SCOPED_TRACE(bound);
        std::vector<std::uint32_t> hits(bound, 0);
        std::uint32_t rejected = 0;
        // The counter is wider than the word: a 16-bit one would wrap from 0xFFFF to 0 and the
        // loop would not end.
        for (std::uint32_t word = 0; word <= 0xFFFF; ++word) {
            // The second type holds the full product of word and bound. Its high half is the index
            // and its low half is compared with the zone.
            const auto index = index_from_word<std::uint16_t, std::uint32_t>(static_cast<std::uint16_t>(word), bound);
            if (!index) {
                ++rejected;
                continue;
            }
            // Stops the test before an index outside the range could write past the end of `hits`.
            ASSERT_LT(*index, bound);
            ++hits[*index];
        }
        for (const std::uint32_t count : hits) EXPECT_EQ(count, hits[0]);
        // If no word were accepted, the counts would be equal at zero and the comparison above
        // would prove nothing.
        EXPECT_GT(hits[0], 0u);
        // Bounds 1 and 128 land exactly on this limit: shifted to the top bit they give 0x8000, so
        // half of the 65536 words are refused. Bound 3 gives 0xC000 and refuses only 16384.
        EXPECT_LE(rejected, 32768u);
    }
}

TEST(IndexDraw, ReadsAFreshWordAfterARejectionAndUsesTheWordWidth) {
    // Bound 3 on 32-bit words: the zone is 0xBFFFFFFF, so 0xFFFFFFFF (low half
    // 0xFFFFFFFD) is rejected and the next word, 0x80000000, gives index 1.
    std::deque<std::uint64_t> words{0xFFFFFFFFu, 0x80000000u, 0xC000000000000000u};
    std::vector<std::size_t> read_sizes;
    // Hands out one scripted word per call and records how many bytes were asked for, so the
    // number of reads and their width can be checked afterwards.
    const RandomSource scripted = [&](std::span<std::uint8_t> bytes) {
        const std::uint64_t word = words.front();
        words.pop_front();
        read_sizes.push_back(bytes.size());
        std::memcpy(bytes.data(), &word, bytes.size());  // little-endian: the low bytes first
        return true;
    };
    // Takes two words from the script, the refused one and its replacement.
    EXPECT_EQ(draw_index(3, false, scripted), 1u);
    EXPECT_EQ(draw_index(4, true, scripted), 3u);  // three quarters of the 64-bit range
    // Two 4-byte reads for bound 3 and one 8-byte read for bound 4 show that the flag selects the
    // word width.
    EXPECT_EQ(read_sizes, (std::vector<std::size_t>{4, 4, 8}));
}

}  // namespace
}  // namespace velmor::vault

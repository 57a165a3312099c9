// One-time codes: the RFC 6238 vectors, the lenient Base32 reading, the time
// steps, and agreement with oathtool over random secrets of every length.
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/process.hpp"
#include "vault/totp.hpp"

namespace velmor::vault {
namespace {

// RFC 6238 appendix B's SHA-1 key, "12345678901234567890", in Base32.
constexpr std::string_view kRfcSecret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

// Copies the code into an ordinary string, so that a test can compare it with a literal or with
// nullopt. A secret that gives no code becomes nullopt.
std::optional<std::string> code_at(std::string_view secret, std::uint64_t seconds) {
    auto code = compute_totp_code(secret, seconds);
    if (!code) return std::nullopt;
    return std::string(code->text());
}

// The RFC lists eight digits; these are the last six, and zeros at the front must be kept.
// 1111111109 and 1111111111 fall on either side of the step boundary at 1111111110, so their codes
// differ. 20000000000 doesn't fit in 32 bits, which catches a time cut short.
TEST(TotpCode, MatchesTheRfcVectorsWithLeadingZeros) {
    const struct {
        std::uint64_t seconds;
        const char* code;
    } rows[] = {{59, "287082"},         {1111111109, "081804"}, {1111111111, "050471"},
                {1234567890, "005924"}, {2000000000, "279037"}, {20000000000, "353130"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.seconds);
        EXPECT_EQ(code_at(kRfcSecret, row.seconds), row.code);
    }
}

// The step is the time divided by 30, rounded down: 29 gives 0, 30 and 59 give 1, and 60 gives 2.
TEST(TotpCode, CountsThirtySecondStepsFromTheEpoch) {
    EXPECT_EQ(code_at(kRfcSecret, 30), code_at(kRfcSecret, 59));
    EXPECT_NE(code_at(kRfcSecret, 59), code_at(kRfcSecret, 60));
    EXPECT_NE(code_at(kRfcSecret, 29), code_at(kRfcSecret, 30));
}

struct LenientCase {
    // Becomes the suffix of the generated test's name, so it has to be unique and made of letters,
    // digits and underscores.
    const char* name;
    std::string secret;
    bool same_as_rfc_key;  // else: no code at all
};

class LenientBase32 : public ::testing::TestWithParam<LenientCase> {};

TEST_P(LenientBase32, GivesTheSameCodeOrNone) {
    const LenientCase& row = GetParam();
    const auto code = code_at(row.secret, 59);
    if (row.same_as_rfc_key) {
        EXPECT_EQ(code, "287082");
    } else {
        EXPECT_EQ(code, std::nullopt);
    }
}

// White space, including the Unicode kinds, hyphens and equals signs are skipped wherever they
// stand, and small letters count as capitals. Any other character outside A-Z and 2-7 voids the
// whole secret instead of being skipped. A single character carries 5 bits, less than one byte, so
// it leaves no key to compute with.
INSTANTIATE_TEST_SUITE_P(
    Cases, LenientBase32,
    ::testing::Values(
        LenientCase{"small_letters", "gezdgnbvgy3tqojqgezdgnbvgy3tqojq", true},
        LenientCase{"groups_by_spaces", "gezd gnbv gy3t qojq gezd gnbv gy3t qojq", true},
        LenientCase{"groups_by_hyphens", "GEZD-GNBV-GY3T-QOJQ-GEZD-GNBV-GY3T-QOJQ", true},
        LenientCase{"padding_anywhere", "==GEZDGNBVGY3TQOJQ=GEZDGNBVGY3TQOJQ====", true},
        LenientCase{"ideographic_space_tab_and_newline", "GEZDGNBV\u3000GY3TQOJQ\tGEZDGNBV\nGY3TQOJQ", true},
        LenientCase{"no_break_space", "GEZDGNBVGY3TQOJQ\u00a0GEZDGNBVGY3TQOJQ", true},
        LenientCase{"digit_one", "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJ1", false},
        LenientCase{"digit_eight", "8EZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", false},
        LenientCase{"digit_nine", "GEZDGNBVGY3TQOJQ9EZDGNBVGY3TQOJQ", false},
        LenientCase{"digit_zero", "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJ0", false},
        LenientCase{"non_ascii_letter", "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJ\u00c4", false},
        LenientCase{"fullwidth_letter", "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJ\uff31", false},
        LenientCase{"zero_width_space_is_not_white_space", "GEZDGNBV\u200bGY3TQOJQGEZDGNBVGY3TQOJQ", false},
        LenientCase{"single_character", "G", false}, LenientCase{"only_skipped", " -= \u3000", false},
        LenientCase{"empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LenientBase32Decode, DropsLeftoverBitsWhateverTheirValue) {
    // Two characters hold 10 bits: one byte, the last two bits dropped.
    const auto low = decode_lenient_base32("GE");
    // G is 00110, E is 00100 and H is 00111. The first eight bits are 00110001 for both pairs, the
    // character "1"; what differs is the dropped tail, 00 against 11.
    const auto high = decode_lenient_base32("GH");
    ASSERT_TRUE(low && high);
    EXPECT_EQ(low->text(), std::string_view("1"));
    EXPECT_EQ(high->text(), std::string_view("1"));
}

// Takes the generator by reference so that successive calls continue one sequence instead of
// repeating a secret. The distribution includes both bounds, hence the size minus one.
std::string random_base32(std::mt19937& rng, std::size_t characters) {
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
    std::string secret;
    for (std::size_t i = 0; i < characters; ++i) secret.push_back(kAlphabet[pick(rng)]);
    return secret;
}

TEST(TotpCode, AgreesWithOathtoolOverRandomSecrets) {
    // A fixed seed makes a failure repeatable on the same standard library.
    std::mt19937 rng(20261216);
    // Multiples of 8 characters are whole bytes for oathtool too; 160 characters
    // make a 100-byte key, longer than the 64-byte HMAC block.
    const std::size_t lengths[] = {8, 16, 32, 40, 104, 112, 160};
    // The last time is beyond the signed 32-bit range.
    const std::uint64_t times[] = {0, 59, 1700000000, 4102444800};
    for (const std::size_t length : lengths) {
        const std::string secret = random_base32(rng, length);
        for (const std::uint64_t seconds : times) {
            SCOPED_TRACE(::testing::Message() << secret << " at " << seconds);
            // The leading @ tells oathtool to read the number as seconds since the epoch and not
            // as a calendar date.
            std::string now = "@";
            now.append(std::to_string(seconds));
            const auto tool = testing::run_process({"/usr/bin/oathtool", "--totp", "-b", "--now", now, secret});
            ASSERT_EQ(tool.exit_status, 0) << tool.err;
            // Cuts the newline that oathtool prints after the code.
            const std::string printed = tool.out.substr(0, tool.out.find('\n'));
            EXPECT_EQ(code_at(secret, seconds), printed);
        }
    }
}

}  // namespace
}  // namespace velmor::vault

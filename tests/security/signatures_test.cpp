// The EICAR engine over files made at run time, and the definitions lookup.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "database/connection.hpp"
#include "security/signatures.hpp"
#include "support/forked_child.hpp"
#include "support/temp_home.hpp"
#include "support/test_state.hpp"

namespace velmor::security {
namespace {

// The doubled backslash is a single byte in the file, so the content is 68 bytes long. The sizes
// and paddings in the tests below are counted from that.
const std::string kEicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

struct EicarCase {
    const char* name;
    std::string content;
    bool matches;
};

// Each case gets a fresh home, so a sample left by one row cannot be read by another.
class EicarEngine : public ::testing::TestWithParam<EicarCase> {
protected:
    testing::TempHome home;
};

TEST_P(EicarEngine, MatchesTheStringWithTrailingWhiteSpaceOnly) {
    const EicarCase& row = GetParam();
    const std::string path = home.path() + "/sample";
    testing::write_file(path, row.content);
    // Passes the true size here, so these rows test the content rule; sizes that differ from the
    // file are tried separately below.
    const auto match = match_eicar_signature(path, row.content.size());
    // Has to be an ASSERT: going on after a mismatch would read through an empty optional.
    ASSERT_EQ(match.has_value(), row.matches);
    if (row.matches) {
        EXPECT_EQ(match->name, "EICAR-Test-File");
        EXPECT_EQ(match->reason, "Matches the EICAR anti-malware test signature (harmless test file).");
        EXPECT_EQ(match->engine, "signature");
        EXPECT_EQ(match->severity, Severity::Low);
    }
}

// The text must start at the first byte, and white space alone may follow it. The NUL is built
// with a length because "\0" as a literal would append nothing. The changed row keeps 67 bytes and
// swaps the last, so its length is still 68. The largest row is 68 + 60 = 128 bytes.
INSTANTIATE_TEST_SUITE_P(
    Files, EicarEngine,
    ::testing::Values(EicarCase{"exact", kEicar, true}, EicarCase{"line_feed", kEicar + "\n", true},
                      EicarCase{"two_crlf", kEicar + "\r\n\r\n", true},
                      EicarCase{"tab_form_feed_space", kEicar + "\t\f ", true},
                      EicarCase{"letter_after", kEicar + "x", false}, EicarCase{"space_before", " " + kEicar, false},
                      EicarCase{"nul_after", kEicar + std::string(1, '\0'), false},
                      EicarCase{"one_byte_changed", kEicar.substr(0, 67) + "-", false},
                      EicarCase{"largest_accepted", kEicar + std::string(60, ' '), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EicarEngineGates, NeverOpensAFileOutsideTheSizeGateAndAnswersAtOnceForFifosAndDevices) {
    testing::TempHome home;
    const std::string path = home.path() + "/sample";
    // 129 bytes: its first 128 would match, so only the gate before open() keeps it out.
    testing::write_file(path, kEicar + std::string(61, ' '));
    EXPECT_FALSE(match_eicar_signature(path, 129));
    // The same file passes once it is announced as 128 bytes: the given size opens the gate, and
    // the 128 bytes read are the text followed by 60 spaces.
    EXPECT_TRUE(match_eicar_signature(path, 128));
    // The size as collected decides; a file that shrank since is still judged by what is read.
    testing::write_file(home.path() + "/short", kEicar.substr(0, 40));
    // The announced 68 passes the gate, but 40 bytes are there to read, so the text is incomplete
    // and does not match.
    EXPECT_FALSE(match_eicar_signature(home.path() + "/short", 68));

    // A FIFO with no writer would block open() or read(); a link to /dev/zero would never end.
    const std::string fifo = home.path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The size lies within the gate, so the refusal has to come from what kind of file this is and
    // not from its length.
    EXPECT_FALSE(match_eicar_signature(fifo, 68));
    const std::string zero = home.path() + "/zero";
    std::filesystem::create_symlink("/dev/zero", zero);
    EXPECT_FALSE(match_eicar_signature(zero, 100));
    EXPECT_FALSE(match_eicar_signature("/dev/zero", 100));
}

TEST(EicarEngineGates, AFileTheUserCannotReadIsNoMatchAndNoError) {
    testing::TempHome home;
    const std::string folder = home.path() + "/shared";
    std::filesystem::create_directory(folder);
    ::chmod(home.path().c_str(), 0755);
    ::chmod(folder.c_str(), 0755);
    const std::string path = folder + "/eicar.com";
    testing::write_file(path, kEicar);
    ::chmod(path.c_str(), 0600);
    // Shows that the content does match, so the "none" from the child can come only from the lost
    // permission.
    ASSERT_TRUE(match_eicar_signature(path, 68));  // readable by its owner
    // Giving up the user's rights would also affect the tests that run afterwards, so it is done
    // in a child process, which reports back through its output.
    const auto outcome = test_support::run_in_forked_child([&] {
        if (std::string failed = test_support::become_unprivileged_user(); !failed.empty()) return failed;
        // Without this check, a folder the child cannot enter would also give "none", and the test
        // would pass without touching the file's own permissions.
        if (::access(path.c_str(), F_OK) != 0) return std::string("cannot see the file");
        return std::string(match_eicar_signature(path, 68) ? "match" : "none");
    });
    ASSERT_TRUE(outcome.exited_normally) << outcome.output;
    EXPECT_EQ(outcome.output, "none");
}

class Definitions : public ::testing::Test {
protected:
    testing::TestApp app;

    // Takes ready-made SQL tuples, so a test can store what a typed helper would not allow: other
    // kinds, odd severities or a blob in a text column.
    void insert(const std::string& values) {
        database::Db& db = *app.state->db;
        const std::lock_guard lock(db.mutex);
        ASSERT_TRUE(db.connection.execute(
            "INSERT INTO threat_definitions(kind, value, name, severity, source_version) VALUES " + values));
    }
};

TEST_F(Definitions, FindsTheLowerCaseRowForAnyCaseAndReadsItsSeverityStrictly) {
    const std::string hash(64, 'a');
    const std::string other = std::string(63, 'b') + "c";
    // The lookup itself succeeds and holds an empty optional; "not found" is not an error.
    EXPECT_EQ(lookup_sha256_definition(*app.state->db, hash).value(), std::nullopt);  // empty table
    insert("('sha256', '" + hash + "', 'Trojan.Sample', 'High', '2026.1'), ('sha256', '" + other +
           "', 'Worm.Sample', 'critical', '2026.2'), ('domain', '" + std::string(64, 'd') +
           "', 'Not a file', 'high', '1')");
    // The stored value is in lower case and the argument in upper case, so the lookup has to lower
    // the argument to find the row.
    const auto upper = lookup_sha256_definition(*app.state->db, std::string(64, 'A'));
    ASSERT_TRUE(upper && *upper);
    EXPECT_EQ((*upper)->name, "Trojan.Sample");
    EXPECT_EQ((*upper)->severity, Severity::Info);  // "High" is not one of the four names
    EXPECT_EQ((*upper)->reason, "File hash matches a known malware definition (definitions 2026.1).");
    EXPECT_EQ((*upper)->engine, "signature");
    EXPECT_EQ(lookup_sha256_definition(*app.state->db, other).value()->severity, Severity::Critical);
    // The value is in the table, but under the kind 'domain', so a lookup by value alone would
    // wrongly find it.
    EXPECT_EQ(lookup_sha256_definition(*app.state->db, std::string(64, 'd')).value(), std::nullopt);  // other kind
}

TEST_F(Definitions, AColumnThatIsNotTextIsADatabaseError) {
    // X'00FF' puts a blob into the name column of a row whose hash does match.
    insert("('sha256', '" + std::string(64, 'e') + "', X'00FF', 'high', '1')");
    const auto lookup = lookup_sha256_definition(*app.state->db, std::string(64, 'e'));
    // The damaged row must come back as an error; an empty answer would make a known threat look
    // like an unknown file.
    ASSERT_FALSE(lookup);
    EXPECT_EQ(lookup.error().kind, error::ErrorKind::Database);
}

}  // namespace
}  // namespace velmor::security

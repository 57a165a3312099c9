/*
 * Exercises the step from a low-level failure to what the user is shown. Error codes from the
 * system or SQLite, and JSON error text, go through the app_error_from_* converters, and the tests
 * check the resulting kind, the path and which failures reach the log. Errors are then passed to
 * serialize_app_error, whose record must hold kind, message and path. The last test covers
 * display_text and append_display_text, which turn arbitrary bytes into valid UTF-8.
 */
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "error/error.hpp"
#include "logging/log.hpp"

namespace velmor::error {
namespace {

struct DisplayCase {
    const char* name;
    AppError error;
    const char* kind;
    const char* message;
};

class ErrorRecordTest : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(ErrorRecordTest, SerializesKindMessageAndPathInOrder) {
    const DisplayCase& c = GetParam();
    const auto record = serialize_app_error(c.error);
    // Stops the test on a wrong size, because the iterator below steps through three entries
    // without checking for the end.
    ASSERT_EQ(record.size(), 3u);
    auto it = record.begin();
    EXPECT_EQ(it.key(), "kind");
    EXPECT_EQ(it.value(), c.kind);
    ++it;
    EXPECT_EQ(it.key(), "message");
    EXPECT_EQ(it.value(), c.message);
    ++it;
    // Only the key is compared here, since the table has no path column; the path's value is
    // checked in PathTravelsOnlyInPathField.
    EXPECT_EQ(it.key(), "path");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ErrorRecordTest,
    ::testing::Values(
        DisplayCase{"file_not_found", make_path_error(ErrorKind::FileNotFound, std::nullopt), "FileNotFound",
                    "The file or folder no longer exists."},
        DisplayCase{"protected", make_error(ErrorKind::ProtectedPath, "system folder"), "ProtectedPath",
                    "This location is protected: system folder"},
        DisplayCase{"not_yet", make_error(ErrorKind::NotYetAvailable, "Sign in with Apple"), "NotYetAvailable",
                    "Sign in with Apple is not yet available."},
        DisplayCase{"cloud_auth", make_error(ErrorKind::CloudAuth, "bad login"), "CloudAuth", "bad login"},
        DisplayCase{"cloud_conflict", make_error(ErrorKind::CloudConflict, "x"), "CloudConflict", "x"},
        DisplayCase{"cloud_rate", make_error(ErrorKind::CloudRateLimited, "slow down"), "CloudRateLimited", "slow down"},
        DisplayCase{"cloud_rejected", make_error(ErrorKind::CloudRejected, "no"), "CloudRejected", "no"},
        DisplayCase{"cloud_unavailable", make_error(ErrorKind::CloudUnavailable, "down"), "CloudUnavailable",
                    "velmor cloud is unavailable: down"},
        DisplayCase{"invalid_argument", invalid_argument_error("too many"), "InvalidArgument",
                    "Invalid request: too many"},
        DisplayCase{"invalid_path", invalid_path_error("relative"), "InvalidPath", "Invalid path: relative"},
        DisplayCase{"database", make_error(ErrorKind::Database), "Database", "A storage error occurred."},
        DisplayCase{"internal", make_error(ErrorKind::Internal), "Internal", "An unexpected error occurred."},
        DisplayCase{"ai_unavailable", make_error(ErrorKind::AIUnavailable, "offline"), "AIUnavailable",
                    "Velmor AI is unavailable: offline"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ErrorRecord, PathTravelsOnlyInPathField) {
    const auto error = app_error_from_io_at_path(std::error_code(EACCES, std::generic_category()), "/tmp/secret");
    const auto record = serialize_app_error(error);
    EXPECT_EQ(record["kind"], "PermissionDenied");
    EXPECT_EQ(record["path"], "/tmp/secret");
    EXPECT_EQ(record["message"], "Velmor doesn't have permission to access this location.");
    // In the compact dump the message's closing quote is followed directly by the path key, so
    // this text would appear if the message ended with the file name.
    EXPECT_EQ(record.dump().find("secret\",\"path") , std::string::npos);
    // A message-carrying kind never has a path, even if one was set by mistake.
    AppError odd = make_error(ErrorKind::ProtectedPath, "m");
    // Sets the field directly, after the error was built, so the serializer itself has to drop the
    // path.
    odd.path = "/x";
    EXPECT_TRUE(serialize_app_error(odd)["path"].is_null());
}

// Collects each captured log line as parsed JSON while the object lives. The order of the members
// matters: lines is built before capture and destroyed after it, so the callback has a vector to
// write to. The callback holds this, so the object must stay where it was created.
struct LoggedEvents {
    std::vector<nlohmann::json> lines;
    logging::ScopedCapture capture{[this](std::string_view line) { lines.push_back(nlohmann::json::parse(line)); }};
};

TEST(ErrorConversions, IoErrorsMapByClassAndLogOnlyTheUnmapped) {
    // has_path is separate from with_path because some kinds drop a path they were given: EIO and
    // ENOSPC are converted with "/a/b" yet end without one. A null warning means that nothing may
    // be logged. EBUSY shows that the converter matters: FileLocked with a path, but Internal plus
    // a warning without one.
    struct Row { const char* name; int err; bool with_path; ErrorKind kind; bool has_path; const char* warning; };
    const Row rows[] = {
        {"enoent_path", ENOENT, true, ErrorKind::FileNotFound, true, nullptr},
        {"eperm_path", EPERM, true, ErrorKind::PermissionDenied, true, nullptr},
        {"ebusy_path", EBUSY, true, ErrorKind::FileLocked, true, nullptr},
        {"etxtbsy_path", ETXTBSY, true, ErrorKind::FileLocked, true, nullptr},
        {"eio_path", EIO, true, ErrorKind::Internal, false, "unmapped io error"},
        {"enoent", ENOENT, false, ErrorKind::FileNotFound, false, nullptr},
        {"eacces", EACCES, false, ErrorKind::PermissionDenied, false, nullptr},
        {"ebusy", EBUSY, false, ErrorKind::Internal, false, "io error"},
        {"enospc_path", ENOSPC, true, ErrorKind::DiskFull, false, nullptr},
        {"edquot", EDQUOT, false, ErrorKind::DiskFull, false, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new capture for each row, so a line logged by one row can't count towards the next.
        LoggedEvents events;
        const std::error_code code(row.err, std::generic_category());
        const AppError error = row.with_path ? app_error_from_io_at_path(code, "/a/b") : app_error_from_io(code);
        EXPECT_EQ(error.kind, row.kind);
        EXPECT_EQ(error.path.has_value(), row.has_path);
        if (row.warning == nullptr) {
            EXPECT_TRUE(events.lines.empty());
        } else {
            // Must stop here on a mismatch, as lines[0] is read next.
            ASSERT_EQ(events.lines.size(), 1u);
            EXPECT_EQ(events.lines[0]["fields"]["message"], row.warning);
            EXPECT_EQ(events.lines[0]["target"], "velmor_one_lib::error");
        }
    }
}

TEST(ErrorConversions, MissingRowIsSilentNotFoundOtherDatabaseErrorsLogOnce) {
    LoggedEvents events;
    // SQLITE_DONE is the result of a step that has no further row, so it stands for a lookup that
    // found nothing.
    EXPECT_EQ(app_error_from_database(SQLITE_DONE, "no row").kind, ErrorKind::NotFound);
    EXPECT_TRUE(events.lines.empty());
    EXPECT_EQ(app_error_from_database(SQLITE_CONSTRAINT_UNIQUE, "UNIQUE constraint failed").kind, ErrorKind::Database);
    // The capture lasts for the whole test, so the counts add up: none after the missing row, one
    // after the constraint error, two after the JSON error.
    ASSERT_EQ(events.lines.size(), 1u);
    EXPECT_EQ(events.lines[0]["fields"]["message"], "database error");
    EXPECT_EQ(app_error_from_json("syntax error at line 1 column 2").kind, ErrorKind::Internal);
    ASSERT_EQ(events.lines.size(), 2u);
    EXPECT_EQ(events.lines[1]["fields"]["message"], "json error");
}

TEST(ErrorConversions, AFullDiskSaysSoToTheUser) {
    const AppError full = app_error_from_database(SQLITE_FULL, "database or disk is full");
    EXPECT_EQ(full.kind, ErrorKind::DiskFull);
    EXPECT_EQ(serialize_app_error(full),
              (nlohmann::ordered_json{{"kind", "DiskFull"},
                                      {"message", "The disk is full. Free some space and try again."},
                                      {"path", nullptr}}));
    // A failed write is not taken for a full disk; only the SQLite code decides, and this one
    // stays a general storage error.
    EXPECT_EQ(app_error_from_database(SQLITE_IOERR_WRITE, "disk I/O error").kind, ErrorKind::Database);
}

TEST(DisplayText, ReplacesInvalidUtf8) {
    EXPECT_EQ(display_text("plain/é"), "plain/é");
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // \xff escape.
    EXPECT_EQ(display_text("a\xff" "b"), "a\xEF\xBF\xBD" "b");
    // Two bytes of an unfinished three-byte sequence give one replacement character, not two.
    EXPECT_EQ(display_text("\xE2\x82"), "\xEF\xBF\xBD");  // truncated sequence
    // ED may not be followed by A0, so the sequence breaks at its first byte and each of the three
    // bytes is replaced on its own.
    EXPECT_EQ(display_text("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
    // ASCII runs on both sides of valid and invalid sequences, and at either end.
    EXPECT_EQ(display_text("ab\xff" "cd/\xC3\xA9/x\xE2\x82"), "ab\xEF\xBF\xBD" "cd/\xC3\xA9/x\xEF\xBF\xBD");
    EXPECT_EQ(display_text(""), "");
    // Paths are checked eight bytes at a time: a bad byte in any of a word's
    // positions, or in the bytes after the last whole word, is still found.
    const std::string ascii = "/home/user/Documents/x";  // 22 bytes: two words and six more
    // Positions 0 to 15 fall in the two whole words and 16 to 21 in the tail. At 21, substr(22)
    // starts exactly at the end, which is allowed and gives an empty string.
    for (std::size_t at = 0; at < ascii.size(); ++at) {
        std::string bytes = ascii;
        bytes[at] = '\xff';
        const std::string expected = ascii.substr(0, at) + "\xEF\xBF\xBD" + ascii.substr(at + 1);
        EXPECT_EQ(display_text(bytes), expected) << "bad byte at " << at;
    }
    // Appending must keep what the string already holds, and a replacement at the end of one call
    // must not disturb the text added by the next.
    std::string out = "kept:";
    append_display_text(out, "a\xff");
    EXPECT_EQ(out, "kept:a\xEF\xBF\xBD");
    append_display_text(out, "/b");
    EXPECT_EQ(out, "kept:a\xEF\xBF\xBD/b");
}

}  // namespace
}  // namespace velmor::error

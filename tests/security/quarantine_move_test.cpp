// Quarantine's moves where they can go wrong: across volumes (a forced EXDEV,
// a copy corrupted in flight, a real tmpfs), races between the checks and the
// move, failures after the move, a user without privileges (the mode-000
// path), and a file downloaded by curl with its origin mark.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "logging/log.hpp"
#include "security/quarantine_fixture.hpp"
#include "support/forked_child.hpp"
#include "support/process.hpp"
#include "support/time.hpp"
#include "support/tls_server.hpp"

namespace velmor::security {
namespace {

using nlohmann::json;

// The value of a user attribute, or "<none>".
std::string attribute_of(const std::string& path, const char* name) {
    std::array<char, 256> value{};
    const ssize_t size = ::lgetxattr(path.c_str(), name, value.data(), value.size());
    return size < 0 ? "<none>" : std::string(value.data(), static_cast<std::size_t>(size));
}

timespec mtime_of(const std::string& path) {
    // Zeroed first, so a file that cannot be looked up gives a time of 0 instead of stray memory.
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status.st_mtim;
}

class QuarantineMoveTest : public QuarantineTest {
public:
    // A threat finding for a fresh file under ~/Downloads, content `content`.
    std::string prepare(const std::string& name, std::string_view content = "suspect bytes\n") {
        // Mode 0640 differs from the 0644 that write() uses by default, so a restore that falls
        // back to a common mode is noticed.
        original_ = write("Downloads/" + name, content, 0640);
        // The name doubles as the finding's id, which is how quarantine(name) reaches the file:
        // prepare("tool") stores the scan "scan-tool" with a finding "tool".
        insert_findings("scan-" + name, support::now_rfc3339(), json::array({finding(original_, name)}));
        return original_;
    }
    error::Result<QuarantineRecord> quarantine(const std::string& name) {
        return quarantine_file(context(), name);
    }
    std::string original_;
};

TEST_F(QuarantineMoveTest, AcrossVolumesTheCopyIsVerifiedAndCarriesItsAttributesAndTimes) {
    const std::string original = prepare("tool");
    ASSERT_EQ(::setxattr(original.c_str(), "user.keep", "kept", 4, 0), 0);
    // Set beside "user.keep" to tell the two rules apart: ordinary attributes travel with the
    // copy, the origin mark must not.
    ASSERT_EQ(::setxattr(original.c_str(), "user.xdg.origin.url", "http://x/", 9, 0), 0);
    // The nanoseconds are not zero on purpose: a copy that carried over only whole seconds would
    // pass with a round time.
    const timespec modified{1'600'000'000, 123'456'789};
    const std::array<timespec, 2> times{modified, modified};
    ASSERT_EQ(::utimensat(AT_FDCWD, original.c_str(), times.data(), AT_SYMLINK_NOFOLLOW), 0);
    int renames = 0;
    // Counts the attempt and then answers EXDEV, the error rename gives between file systems,
    // which sends the move down the copy path on a single volume.
    hooks.move.rename_errno = [&renames] { return ++renames, EXDEV; };

    const auto record = quarantine("tool");
    ASSERT_TRUE(record) << record.error().message;
    // One attempt only: after EXDEV the move must go on to the copy without trying the rename
    // again.
    EXPECT_EQ(renames, 1);
    const std::string stored = stored_columns(record->id).stored_path;
    EXPECT_FALSE(testing::path_exists(original));
    // A stored file keeps its type but has no permission bits left; the mode it had is kept in the
    // record, which the restore needs to put 0640 back.
    EXPECT_EQ(mode_of(stored), S_IFREG | 0);
    EXPECT_EQ(attribute_of(stored, "user.keep"), "kept");
    EXPECT_EQ(attribute_of(stored, "user.xdg.origin.url"), "<none>");
    EXPECT_EQ(mtime_of(stored).tv_sec, modified.tv_sec);
    EXPECT_EQ(mtime_of(stored).tv_nsec, modified.tv_nsec);
    EXPECT_EQ(stored_columns(record->id).original_mode, S_IFREG | 0640);

    const auto restored = restore_quarantined_file(context(), record->id, false);
    ASSERT_TRUE(restored) << restored.error().message;
    // The restore passes through the same hook, so the way back was a verified copy as well.
    EXPECT_EQ(renames, 2);
    EXPECT_EQ(testing::read_text(original), "suspect bytes\n");
    EXPECT_EQ(mode_of(original), S_IFREG | 0640);
    EXPECT_EQ(stored_file_count(), 0U);
}

TEST_F(QuarantineMoveTest, ACopyThatDoesNotHashLikeItsSourceIsRemovedAndTheSourceStays) {
    const std::string original = prepare("tool");
    hooks.move.rename_errno = [] { return EXDEV; };
    // Changes one byte through the copy's own descriptor, giving "Xuspect bytes". The length stays
    // the same, so a check of the size alone would miss it.
    hooks.move.after_copy = [](int copy_fd) { ASSERT_EQ(::pwrite(copy_fd, "X", 1, 0), 1); };

    const auto record = quarantine("tool");
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error().kind, error::ErrorKind::QuarantineFailed);
    EXPECT_EQ(record.error().message, "copy verification failed");
    // The source may go only once the copy is verified. On failure its bytes and mode are as
    // before, and neither a stored file nor a record remains.
    EXPECT_EQ(testing::read_text(original), "suspect bytes\n");
    EXPECT_EQ(mode_of(original), S_IFREG | 0640);
    EXPECT_EQ(stored_file_count(), 0U);
    EXPECT_EQ(record_count(), 0);
}

TEST_F(QuarantineMoveTest, AParentSwappedForALinkAfterTheChecksCannotRedirectTheMove) {
    const std::string original = write("Downloads/sub/tool", "the threat");
    insert_findings("scan", support::now_rfc3339(), json::array({finding(original, "tool")}));
    const std::string outside = write("Documents/sub/tool", "someone else's file");
    // Runs after the checks and before the move. From then on the path Downloads/sub/tool leads
    // through the link to the file in Documents, while the checked file sits in
    // Downloads/moved-sub.
    hooks.before_move = [this] {
        std::filesystem::rename(home_path("Downloads/sub"), home_path("Downloads/moved-sub"));
        std::filesystem::create_directory_symlink(home_path("Documents/sub"), home_path("Downloads/sub"));
    };

    const auto record = quarantine("tool");
    ASSERT_TRUE(record) << record.error().message;
    EXPECT_EQ(testing::read_text(outside), "someone else's file");
    EXPECT_EQ(mode_of(outside), S_IFREG | 0644);
    // The move has to take the file from the folder that was checked, even under its new name.
    // Looking the path up again would have taken the outside file instead.
    EXPECT_FALSE(testing::path_exists(home_path("Downloads/moved-sub/tool")));
    // The stored file has mode 000, so it is made readable for its owner before its content is
    // compared.
    const std::string stored = stored_columns(record->id).stored_path;
    ::chmod(stored.c_str(), 0400);
    EXPECT_EQ(testing::read_text(stored), "the threat");
}

TEST_F(QuarantineMoveTest, AFileThatAppearsAtTheOriginalPlaceDuringARestoreIsNeverOverwritten) {
    for (const bool across_volumes : {false, true}) {
        SCOPED_TRACE(across_volumes ? "copy" : "rename");
        const std::string name = across_volumes ? "copied" : "renamed";
        const std::string original = prepare(name);
        const auto record = quarantine(name);
        ASSERT_TRUE(record) << record.error().message;
        if (across_volumes) hooks.move.rename_errno = [] { return EXDEV; };
        // Set only after the quarantine, since that move would run the hook too. The newcomer
        // appears just before the restore's move, too late for an earlier look at the place, so
        // the move itself must refuse an existing target; a plain rename would replace it.
        hooks.before_move = [&original] { testing::write_file(original, "newcomer"); };

        const auto restored = restore_quarantined_file(context(), record->id, true);
        ASSERT_FALSE(restored);
        EXPECT_EQ(restored.error().message, "a file already exists at the original location");
        EXPECT_EQ(testing::read_text(original), "newcomer");
        // A refused restore must leave the item as it was, locked and still listed, so that it can
        // be tried again.
        EXPECT_EQ(mode_of(stored_columns(record->id).stored_path), S_IFREG | 0);
        EXPECT_EQ(load_quarantine_record(*app.state->db, record->id)->status, "quarantined");
        // The hook holds a reference to this round's `original`, which ends with the round, and
        // the next quarantine would call it. Both hooks are cleared for that reason.
        hooks = {};
    }
}

TEST_F(QuarantineMoveTest, AFailureAfterTheMoveBringsTheFileBackToItsOrigin) {
    // The error kind tells the causes apart: a failed lock ends as Internal, a refused row as
    // Database. The last case repeats the refused row with a copy, where going back means crossing
    // volumes again.
    struct Case {
        const char* name;
        bool across_volumes;
        bool fail_lock;  // else the row insert fails
        error::ErrorKind kind;
    };
    for (const Case& c : {Case{"lock", false, true, error::ErrorKind::Internal},
                          Case{"insert", false, false, error::ErrorKind::Database},
                          Case{"insert_across_volumes", true, false, error::ErrorKind::Database}}) {
        SCOPED_TRACE(c.name);
        const std::string original = prepare(c.name);
        hooks = {};
        if (c.across_volumes) hooks.move.rename_errno = [] { return EXDEV; };
        if (c.fail_lock) hooks.lock_mode_errno = [] { return EIO; };
        database::Db& db = *app.state->db;
        if (!c.fail_lock) {
            // The braces release the mutex before quarantine() is called, which works on this same
            // database.
            const std::lock_guard lock(db.mutex);
            // The trigger aborts each insert into quarantine_items, so the failure comes from
            // SQLite itself and no hook is needed for it.
            ASSERT_TRUE(db.connection.execute("CREATE TRIGGER refuse BEFORE INSERT ON quarantine_items "
                                              "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
        }
        const auto record = quarantine(c.name);
        ASSERT_FALSE(record);
        EXPECT_EQ(record.error().kind, c.kind);
        EXPECT_EQ(testing::read_text(original), "suspect bytes\n");
        EXPECT_EQ(mode_of(original), S_IFREG | 0640);
        EXPECT_EQ(stored_file_count(), 0U);
        EXPECT_EQ(record_count(), 0);
        // Taken only now because record_count() locks the same mutex itself. It is released at the
        // end of the round, before the next prepare() writes its scan.
        const std::lock_guard lock(db.mutex);
        // The "lock" round never creates the trigger, hence IF EXISTS. In the others it must go,
        // or the next round could not create it again.
        ASSERT_TRUE(db.connection.execute("DROP TRIGGER IF EXISTS refuse;"));
    }
}

TEST_F(QuarantineMoveTest, AFileThatCannotGoBackStaysLockedAndListedAndTheLogNamesIt) {
    const std::string original = prepare("tool");
    // One hook sets up both halves of the problem: the locking step fails, so the file should
    // return, and the place it left is already taken, so it cannot.
    hooks.lock_mode_errno = [&original] {
        testing::write_file(original, "newcomer");  // takes the place the file would go back to
        return EIO;
    };
    std::vector<json> lines;
    std::mutex lines_mutex;
    {
        // The capture lives only inside these braces, so collecting has ended before `lines` is
        // read below without the mutex.
        const logging::ScopedCapture capture([&](std::string_view line) {
            const std::lock_guard lock(lines_mutex);
            lines.push_back(json::parse(line));
        });
        ASSERT_FALSE(quarantine("tool"));
    }
    EXPECT_EQ(testing::read_text(original), "newcomer");
    // An ASSERT, because the next line dereferences the first directory entry, which must not be
    // done on an empty folder.
    ASSERT_EQ(stored_file_count(), 1U);
    const auto entry = *std::filesystem::directory_iterator(app.state->quarantine_dir);
    EXPECT_EQ(mode_of(entry.path()), S_IFREG | 0);
    // Stored files are named "<record id>.quarantine", so the stem alone is the id to look up.
    const std::string record_id = entry.path().stem();
    bool logged = false;
    for (const json& line : lines) {
        // Other lines may be logged in between and are skipped. The flag makes sure the loop did
        // not pass just because no line matched.
        if (line["fields"]["message"] != "quarantined file kept after a failure") continue;
        logged = true;
        EXPECT_EQ(line["level"], "ERROR");
        EXPECT_EQ(line["fields"]["record"], record_id);
        EXPECT_EQ(line["fields"]["original_path"], original);
        EXPECT_EQ(line["fields"]["stored_path"], entry.path().native());
    }
    EXPECT_TRUE(logged) << json(lines).dump();
    // It keeps its record, so the Quarantine page lists it and can put it back.
    const auto record = load_quarantine_record(*app.state->db, record_id);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->status, "quarantined");
}

TEST_F(QuarantineMoveTest, AQuarantineFolderThatCannotBeMadeLeavesTheFileWhereItIs) {
    const std::string original = prepare("tool");
    // A regular file stands where a parent folder is needed, so creating "not-a-folder/Quarantine"
    // fails with "not a directory". This holds for root too, which missing write permission would
    // not stop.
    const std::string blocker = write("not-a-folder", "x");
    // Only this context gets the bad folder; the application's own state keeps its normal one.
    QuarantineContext elsewhere = context();
    elsewhere.quarantine_dir = blocker + "/Quarantine";
    const auto record = quarantine_file(elsewhere, "tool");
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error().kind, error::ErrorKind::QuarantineFailed);
    EXPECT_EQ(record.error().message, "cannot create quarantine: not a directory");
    EXPECT_EQ(testing::read_text(original), "suspect bytes\n");
    EXPECT_EQ(record_count(), 0);
}

// A real second file system: a tmpfs mounted inside the home folder.
TEST_F(QuarantineMoveTest, AFileOnAnotherFileSystemMakesTheRoundTripThroughAVerifiedCopy) {
    const std::string volume = home_path("volume");
    std::filesystem::create_directories(volume);
    if (::mount("tmpfs", volume.c_str(), "tmpfs", 0, "size=4m,mode=0755") != 0) {
        GTEST_SKIP() << "mounting a tmpfs is not permitted here (" << std::strerror(errno)
                     << "); the copy path is covered through the EXDEV hook";
    }
    // The volume lies inside the home folder, so the path is an ordinary one there, yet a rename
    // out of it meets a real EXDEV and no hook is set.
    const std::string original = write("volume/inner/tool", "on another volume", 0750);
    insert_findings("scan", support::now_rfc3339(), json::array({finding(original, "tool")}));
    const auto record = quarantine("tool");
    // If the quarantine failed, its error is passed along instead of asserted here. An ASSERT
    // would leave the test before the unmount, so content and mode are read first and all checks
    // wait until the volume is gone.
    const auto restored = record ? restore_quarantined_file(context(), record->id, false) : record;
    const std::string content = testing::read_text(original);
    const mode_t mode = mode_of(original);
    ::umount2(volume.c_str(), MNT_DETACH);
    ASSERT_TRUE(record) << record.error().message;
    ASSERT_TRUE(restored) << restored.error().message;
    EXPECT_EQ(content, "on another volume");
    EXPECT_EQ(mode, S_IFREG | 0750);
    EXPECT_EQ(stored_file_count(), 0U);
}

// Round trips as a user without privileges: a stored file of mode 000 is
// beyond its owner's reach until the restore opens it up again.
TEST(QuarantineUnprivileged, ARoundTripPutsBackEveryByteAndThePermissionBits) {
    // Root reads files whatever their mode, so the lock shows its effect only for another user,
    // and only root can switch to one.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become an unprivileged user";
    // The switch happens in a child process so that the tests that follow keep their privileges.
    // The child hands back its findings as text.
    const auto outcome = test_support::run_in_forked_child([]() -> std::string {
        if (std::string failed = test_support::become_unprivileged_user(); !failed.empty()) return failed;
        // Built by hand inside the child, after the switch, so the home and database belong to the
        // unprivileged user. The empty TestBody is there because gtest leaves it pure virtual.
        struct Fixture : QuarantineMoveTest {
            void TestBody() override {}
        } fixture;
        std::string report;
        std::string bytes(100'000, '\0');
        // The pattern repeats every 251 bytes, which does not divide the usual block sizes, so a
        // block that is shifted or repeated shows up: byte 4096 holds 80 where byte 0 holds 0.
        for (std::size_t index = 0; index < bytes.size(); ++index) bytes[index] = static_cast<char>(index % 251);
        for (const bool across_volumes : {false, true}) {
            const std::string name = across_volumes ? "copied" : "renamed";
            const std::string original = fixture.write("Downloads/" + name, bytes, 0751);
            fixture.insert_findings("scan-" + name, support::now_rfc3339(),
                                    json::array({finding(original, name)}));
            fixture.hooks = {};
            if (across_volumes) fixture.hooks.move.rename_errno = [] { return EXDEV; };
            const auto record = quarantine_file(fixture.context(), name);
            // A failed step returns at once because the rest depends on it, whereas wrong modes or
            // bytes are collected so that one run reports them all.
            if (!record) return name + ": quarantine failed: " + record.error().message;
            const std::string stored = fixture.stored_columns(record->id).stored_path;
            if (mode_of(stored) != (S_IFREG | 0)) report += name + ": stored mode is not 000\n";
            // The check that needs the unprivileged user: opening a file of mode 000 must fail
            // even for its owner.
            if (::open(stored.c_str(), O_RDONLY) >= 0) report += name + ": the stored file can be read\n";
            const auto restored = restore_quarantined_file(fixture.context(), record->id, false);
            if (!restored) return name + ": restore failed: " + restored.error().message;
            if (testing::read_text(original) != bytes) report += name + ": bytes differ\n";
            if (mode_of(original) != (S_IFREG | 0751)) report += name + ": mode differs\n";
        }
        return report;
    });
    EXPECT_TRUE(outcome.exited_normally) << outcome.output;
    // An empty text means that no step complained in either round; anything else is the list of
    // complaints.
    EXPECT_EQ(outcome.output, "");
}

TEST_F(QuarantineMoveTest, AFileCurlDownloadedIsStoredWithoutItsOriginMarkAndComesBackWhole) {
    testing::PlainTestServer server;
    server.server().Get("/eicar.com", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(kEicar), "application/octet-stream");
    });
    server.start();
    const std::string target = home_path("Downloads/eicar.com");
    std::filesystem::create_directories(home_path("Downloads"));
    // With --xattr curl itself writes the address into user.xdg.origin.url, so the mark is a real
    // one and not set by the test.
    const auto curl = testing::run_process(
        {"/usr/bin/curl", "--silent", "--show-error", "--xattr", "--output", target, server.url("/eicar.com")});
    ASSERT_EQ(curl.exit_status, 0) << curl.err;
    ASSERT_EQ(attribute_of(target, "user.xdg.origin.url").rfind("http://127.0.0.1", 0), 0U);
    // The mode of a download depends on the umask, so it is noted here and compared later instead
    // of being written as a number.
    const mode_t downloaded_mode = mode_of(target);
    insert_findings("scan", support::now_rfc3339(), json::array({finding(target, "eicar")}));

    const auto record = quarantine("eicar");
    ASSERT_TRUE(record) << record.error().message;
    EXPECT_EQ(attribute_of(stored_columns(record->id).stored_path, "user.xdg.origin.url"), "<none>");
    const auto restored = restore_quarantined_file(context(), record->id, true);
    ASSERT_TRUE(restored) << restored.error().message;
    // Only the mark was removed for storage; the content must come back byte for byte, with the
    // mode the download had.
    EXPECT_EQ(testing::read_text(target), kEicar);
    EXPECT_EQ(mode_of(target), downloaded_mode);
}

}  // namespace
}  // namespace velmor::security

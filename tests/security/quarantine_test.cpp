// Quarantine through the real dispatcher and database: a threat's whole life
// (quarantine, refused and granted restore, delete), the refusals, the
// recount of unresolved threats, and the listing.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "security/quarantine_fixture.hpp"
#include "support/time.hpp"

namespace velmor::security {
namespace {

using nlohmann::json;

std::string recent_time() { return support::now_rfc3339(); }

// The steps share one finding and build on each other: the second quarantine needs the file that
// the restore put back, and the closing checks need one record that ended as restored and one that
// ended as deleted.
TEST_F(QuarantineTest, AThreatIsQuarantinedRestoredOnlyWithOverrideThenQuarantinedAgainAndDeleted) {
    const std::string original = write("Downloads/eicar.com");
    // The length is 10 because the value is stored without its terminating zero. The test
    // directory must sit on a filesystem that supports user attributes, or the test stops here.
    ASSERT_EQ(::setxattr(original.c_str(), "user.xdg.origin.url", "http://x/e", 10, 0), 0);
    const json detection = finding(original);
    insert_findings("scan-1", recent_time(), json::array({detection}));

    const auto reply = app.invoke("quarantine_file", json{{"detectionId", detection["id"]}});
    ASSERT_TRUE(reply && reply->ok) << (reply ? reply->json : "no reply");
    const json record = json::parse(reply->json);
    std::vector<std::string> keys;
    // The reply is parsed a second time because plain json sorts its keys, while ordered_json
    // keeps them as they were sent. Only the second form can prove the field order.
    const auto ordered = nlohmann::ordered_json::parse(reply->json);
    for (const auto& [key, value] : ordered.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "originalPath", "sha256", "sizeBytes", "detectionName",
                                              "detectionReason", "engine", "severity", "status", "createdAt",
                                              "updatedAt"}));
    const std::string id = record["id"];
    EXPECT_EQ(record["originalPath"], original);
    EXPECT_EQ(record["sha256"], "275a021bbfb6489e54d471899f7db9d1663fc695ec2fe2a2c4538aabf651fd0f");
    EXPECT_EQ(record["sizeBytes"], kEicar.size());
    EXPECT_EQ(record["status"], "quarantined");
    EXPECT_EQ(record["severity"], "low");
    EXPECT_EQ(record["createdAt"], record["updatedAt"]);

    const auto [stored_path, original_mode] = stored_columns(id);
    EXPECT_EQ(stored_path, app.state->quarantine_dir + "/" + id + ".quarantine");
    // The mode is stored whole, file type included: 0100000 (32768) for a regular file plus 0644
    // (420) gives 33188. The restore further down brings back these permissions.
    EXPECT_EQ(original_mode, 33188);
    // The stored file keeps its type bit but has no permission bits at all. The folder's mode is
    // masked with 07777 to drop its type bits before it is compared with 0700.
    EXPECT_EQ(mode_of(stored_path), S_IFREG | 0);
    EXPECT_EQ(mode_of(app.state->quarantine_dir) & 07777, 0700U);
    EXPECT_FALSE(testing::path_exists(original));
    EXPECT_FALSE(attributes->read(stored_path, std::string(kDownloadMarkAttribute)).value());
    // Quarantining also rewrites the summary of the scan that reported the file: its only threat
    // has left its place, so the count falls to 0.
    EXPECT_EQ(summary_of("scan-1")["unresolvedThreats"], 0);

    json status = invoke_ok("security_status", json::object());
    EXPECT_EQ(status["quarantinedItems"], 1);
    EXPECT_EQ(status["level"], "protected");

    const json refused = invoke_error("restore_quarantined_file", {{"id", id}, {"overrideDetection", false}});
    EXPECT_EQ(refused["kind"], "QuarantineFailed");
    EXPECT_EQ(refused["message"],
              quarantine_message("the file still matches a malware signature; confirm you trust it to restore"));
    EXPECT_EQ(mode_of(stored_path), S_IFREG | 0) << "a refused restore locks the stored file again";

    // The override lets the same signature match through. The threat is then back on disk, so the
    // count returns to 1 and the status level drops to at_risk.
    const json restored = invoke_ok("restore_quarantined_file", {{"id", id}, {"overrideDetection", true}});
    EXPECT_EQ(restored["status"], "restored");
    EXPECT_EQ(testing::read_text(original), kEicar);
    EXPECT_EQ(mode_of(original), S_IFREG | 0644);
    EXPECT_FALSE(testing::path_exists(stored_path));
    EXPECT_EQ(summary_of("scan-1")["unresolvedThreats"], 1);
    status = invoke_ok("security_status", json::object());
    EXPECT_EQ(status["level"], "at_risk");
    EXPECT_EQ(status["quarantinedItems"], 0);
    // History is listed newest first, so a limit of 1 fetches the event the last command wrote.
    const json restored_event = invoke_ok("list_threat_history", {{"limit", 1}})[0];
    EXPECT_EQ(restored_event["severity"], "medium");
    EXPECT_EQ(restored_event["title"], "Restored EICAR-Test-File");
    EXPECT_EQ(restored_event["detail"], "Restored at your request although it still matches a signature.");
    EXPECT_EQ(restored_event["path"], original);

    // The same finding can be quarantined again once its file is back. This makes a new record
    // with its own id, and the restored one stays as it was.
    const json again = invoke_ok("quarantine_file", {{"detectionId", detection["id"]}});
    EXPECT_NE(again["id"], id);
    const json deleted = invoke_ok("delete_quarantined_file", {{"id", again["id"]}});
    EXPECT_EQ(deleted["status"], "deleted");
    EXPECT_EQ(stored_file_count(), 0U);
    // A multiset keeps both "quarantined" events, which a plain set would merge into one, and it
    // compares the kinds without regard to their order.
    std::multiset<std::string> kinds;
    for (const json& event : invoke_ok("list_threat_history", json::object())) kinds.insert(event["kind"]);
    EXPECT_EQ(kinds, (std::multiset<std::string>{"quarantined", "restored", "quarantined", "deleted"}));
    const json deleted_event = invoke_ok("list_threat_history", {{"limit", 1}})[0];
    EXPECT_EQ(deleted_event["title"], "Permanently deleted EICAR-Test-File");
    EXPECT_TRUE(deleted_event["detail"].is_null());

    // Restored and deleted are final states: either command on either record fails with the state
    // named. The ids are converted to std::string because all four tuples must have the same type
    // for the braced list to compile.
    for (const auto& [command, record_id, arguments] :
         {std::tuple{"restore_quarantined_file", id, json{{"overrideDetection", true}}},
          std::tuple{"delete_quarantined_file", id, json::object()},
          std::tuple{"restore_quarantined_file", again["id"].get<std::string>(), json{{"overrideDetection", true}}},
          std::tuple{"delete_quarantined_file", again["id"].get<std::string>(), json::object()}}) {
        json call = arguments;
        call["id"] = record_id;
        const json final_state = invoke_error(command, call);
        EXPECT_EQ(final_state["message"], quarantine_message(record_id == id ? "item is restored" : "item is deleted"));
    }
    // Finished records stay in the listing. The deleted one comes first because it was created
    // second.
    const json listed = invoke_ok("list_quarantine", json::object());
    ASSERT_EQ(listed.size(), 2U);
    EXPECT_EQ(listed[0]["status"], "deleted");
    EXPECT_EQ(listed[1]["status"], "restored");
}

TEST_F(QuarantineTest, RefusesWhatItMustNotMoveAndLeavesItInPlace) {
    const std::string folder = home_path("Downloads/folder");
    std::filesystem::create_directories(folder);
    // A real file stands behind the link and the dot_dot path, so a command that wrongly accepted
    // either would have something to move, and the content check at the end would show it.
    const std::string target = write("Downloads/target");
    const std::string link = home_path("Downloads/link");
    std::filesystem::create_symlink(target, link);
    // Nothing has been quarantined in this test yet, so the folder is created by hand before a
    // file is planted in it.
    std::filesystem::create_directories(app.state->quarantine_dir);
    const std::string inside = app.state->quarantine_dir + "/planted.quarantine";
    testing::write_file(inside, "x");
    // The name serves both as the finding's id and as the trace label. An empty message means the
    // text is not compared in the loop; the blocked case has its opening words checked afterwards.
    struct Case {
        const char* name;
        std::string path;
        const char* kind;
        std::string message;
    };
    const std::vector<Case> cases{
        {"symlink", link, "QuarantineFailed", quarantine_message("only regular files can be quarantined")},
        {"folder", folder, "QuarantineFailed", quarantine_message("only regular files can be quarantined")},
        {"inside_the_folder", inside, "QuarantineFailed", quarantine_message("already quarantined")},
        {"dot_dot", home_path("Downloads/../Downloads/target"), "InvalidPath", "Invalid path: invalid path"},
        {"relative", "Downloads/target", "InvalidPath", "Invalid path: invalid path"},
        {"blocked", "/proc/version", "BlockedPath", ""},
        {"missing", home_path("Downloads/gone"), "FileNotFound", "The file or folder no longer exists."},
    };
    json detections = json::array();
    for (const Case& c : cases) detections.push_back(finding(c.path, c.name));
    // Its path points at a file that could be quarantined, so the Internal error can only come
    // from the incomplete finding itself. The id is found, which is why the answer is not
    // NotFound.
    detections.push_back({{"id", "unreadable"}, {"path", target}});  // no name, reason, engine or severity
    insert_findings("scan-1", recent_time(), detections);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const json failure = invoke_error("quarantine_file", {{"detectionId", c.name}});
        EXPECT_EQ(failure.value("kind", ""), c.kind);
        if (!c.message.empty()) {
            EXPECT_EQ(failure.value("message", ""), c.message);
        }
    }
    EXPECT_EQ(invoke_error("quarantine_file", {{"detectionId", "missing"}})["path"], home_path("Downloads/gone"));
    EXPECT_TRUE(std::string(invoke_error("quarantine_file", {{"detectionId", "blocked"}})["message"])
                    .starts_with("This location is blocked: "));
    EXPECT_EQ(invoke_error("quarantine_file", {{"detectionId", "unreadable"}})["kind"], "Internal");
    // Ids match exactly: a different case, a trailing space or an empty id finds nothing, although
    // "blocked" itself exists.
    for (const std::string unknown : {"no-such-id", "", "BLOCKED", "blocked "}) {
        EXPECT_EQ(invoke_error("quarantine_file", {{"detectionId", unknown}})["kind"], "NotFound") << unknown;
    }
    EXPECT_EQ(record_count(), 0);
    EXPECT_EQ(testing::read_text(target), kEicar);
    EXPECT_EQ(testing::read_text(inside), "x");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
}

TEST_F(QuarantineTest, TheNewestScanHoldingAnIdIsUsedAndAFindingIsQuarantinedOnce) {
    const std::string older = write("Downloads/older");
    const std::string newer = write("Downloads/newer");
    // Newest first, the search meets "unreadable" (3 January), whose summary does not parse and is
    // passed over, then "cancelled" (2 January), which holds the id. The scan of 1 January is
    // never used.
    insert_findings("old", "2026-01-01T00:00:00+00:00", json::array({finding(older, "shared")}));
    insert_scan("unreadable", "completed", "2026-01-03T00:00:00+00:00", "{not json");
    insert_scan("cancelled", "cancelled", "2026-01-02T00:00:00+00:00",
                json{{"detections", json::array({finding(newer, "shared")})}}.dump());

    const json record = invoke_ok("quarantine_file", {{"detectionId", "shared"}});
    EXPECT_EQ(record["originalPath"], newer) << "a scan of any status is searched, newest first";
    // The newest match still decides once its file is gone: the command reports that path as
    // missing and does not fall back to the older file with the same id.
    const json second = invoke_error("quarantine_file", {{"detectionId", "shared"}});
    EXPECT_EQ(second["kind"], "FileNotFound");
    EXPECT_EQ(second["path"], newer);
    EXPECT_EQ(record_count(), 1);
    EXPECT_EQ(testing::read_text(older), kEicar);
}

TEST_F(QuarantineTest, RestoreRefusesATamperedFileAndAnOccupiedPlaceAndLocksTheFileAgain) {
    const std::string original = write("Downloads/tool", "plain bytes");
    insert_findings("scan-1", recent_time(), json::array({finding(original, "d1")}));
    const std::string id = invoke_ok("quarantine_file", {{"detectionId", "d1"}})["id"];
    const std::string stored = stored_columns(id).stored_path;

    // A check that follows links would find nothing here and let the restore go ahead. The link
    // itself has to count as occupying the place, and it must survive the refusal.
    std::filesystem::create_symlink(home_path("nowhere"), original);  // dangling
    json failure = invoke_error("restore_quarantined_file", {{"id", id}, {"overrideDetection", false}});
    EXPECT_EQ(failure["message"], quarantine_message("a file already exists at the original location"));
    EXPECT_EQ(mode_of(stored), S_IFREG | 0);
    EXPECT_TRUE(std::filesystem::is_symlink(original));
    // The place is freed so that the next refusal can only come from the changed content.
    std::filesystem::remove(original);

    ::chmod(stored.c_str(), 0600);
    // The new text is 11 bytes long, like the old one, so comparing sizes would miss the change.
    testing::write_file(stored, "plain bytez");
    // The override is set on purpose: it excuses a signature match, never a failed integrity
    // check.
    failure = invoke_error("restore_quarantined_file", {{"id", id}, {"overrideDetection", true}});
    EXPECT_EQ(failure["message"],
              quarantine_message("integrity check failed \u2014 the quarantined file was modified"));
    EXPECT_EQ(mode_of(stored), S_IFREG | 0);
    EXPECT_EQ(invoke_ok("list_quarantine", json::object())[0]["status"], "quarantined");
    EXPECT_FALSE(testing::path_exists(original));
}

TEST_F(QuarantineTest, RestoreRecreatesTheFoldersAndBringsBackOnlyThePermissionBits) {
    const std::string original = write("Work/deep/er/tool", "#!/bin/sh\n", 04755);
    // Confirms that the set-user-ID bit really was applied. Without it, the later check that the
    // restore drops the bit would prove nothing.
    ASSERT_EQ(mode_of(original) & 07777, 04755U);
    insert_findings("scan-1", recent_time(), json::array({finding(original, "d1")}));
    const std::string id = invoke_ok("quarantine_file", {{"detectionId", "d1"}})["id"];
    // The record keeps the full mode, 0104755, but the restore applies only the lowest nine bits,
    // so the file comes back as 0755.
    EXPECT_EQ(stored_columns(id).original_mode, 0104755);
    // Removes the whole tree, so the restore has to create Work/deep/er again before it can place
    // the file.
    std::filesystem::remove_all(home_path("Work"));

    const json restored = invoke_ok("restore_quarantined_file", {{"id", id}, {"overrideDetection", false}});
    EXPECT_EQ(restored["status"], "restored");
    EXPECT_EQ(testing::read_text(original), "#!/bin/sh\n");
    EXPECT_EQ(mode_of(original), S_IFREG | 0755);
    const json event = invoke_ok("list_threat_history", {{"limit", 1}})[0];
    EXPECT_EQ(event["severity"], "info");
    EXPECT_EQ(event["detail"], "Integrity verified and no longer matches current definitions.");
}

TEST_F(QuarantineTest, RestoreRefusesAFileThatStillMatchesADefinition) {
    const std::string original = write("Downloads/known", "known bad bytes");
    insert_findings("scan-1", recent_time(), json::array({finding(original, "d1")}));
    const json record = invoke_ok("quarantine_file", {{"detectionId", "d1"}});
    {
        // The definition is added after the file was quarantined, with the record's own hash as
        // its value, so the restore must judge by the definitions of that moment. The block
        // releases the database lock before the next command runs.
        database::Db& db = *app.state->db;
        const std::lock_guard lock(db.mutex);
        ASSERT_TRUE(db.connection.run("INSERT INTO threat_definitions(kind, value, name, severity, source_version) "
                                      "VALUES ('sha256', ?1, 'Known.Bad', 'high', '1')",
                                      record["sha256"].get<std::string>()));
    }
    const json failure =
        invoke_error("restore_quarantined_file", {{"id", record["id"]}, {"overrideDetection", false}});
    EXPECT_EQ(failure["message"],
              quarantine_message("the file still matches a malware signature; confirm you trust it to restore"));
}

TEST_F(QuarantineTest, StoredPathsEditedByHandAreJudgedBeforeAnythingMoves) {
    const std::string original = write("Downloads/tool", "bytes");
    insert_findings("scan-1", recent_time(), json::array({finding(original, "d1")}));
    const std::string id = invoke_ok("quarantine_file", {{"detectionId", "d1"}})["id"];
    const std::string bystander = write("Documents/keep.txt", "mine");
    {
        database::Db& db = *app.state->db;
        const std::lock_guard lock(db.mutex);
        // Points the record at a file outside the quarantine folder. Both commands must reject the
        // path before touching it, so the bystander's content and its 0644 mode are checked
        // afterwards.
        ASSERT_TRUE(db.connection.run("UPDATE quarantine_items SET stored_path = ?1 WHERE id = ?2", bystander, id));
    }
    for (const auto& [command, arguments] :
         {std::pair{"restore_quarantined_file", json{{"id", id}, {"overrideDetection", true}}},
          std::pair{"delete_quarantined_file", json{{"id", id}}}}) {
        EXPECT_EQ(invoke_error(command, arguments)["message"], quarantine_message("stored path is outside quarantine"))
            << command;
    }
    EXPECT_EQ(testing::read_text(bystander), "mine");
    EXPECT_EQ(mode_of(bystander), S_IFREG | 0644);
}

TEST_F(QuarantineTest, DeletingAFileThatAlreadyVanishedMarksTheRecordDeleted) {
    const std::string original = write("Downloads/tool", "bytes");
    insert_findings("scan-1", recent_time(), json::array({finding(original, "d1")}));
    const std::string id = invoke_ok("quarantine_file", {{"detectionId", "d1"}})["id"];
    // With the stored file gone, the delete has already reached its goal and succeeds. An unknown
    // record id is still an error.
    std::filesystem::remove(stored_columns(id).stored_path);
    EXPECT_EQ(invoke_ok("delete_quarantined_file", {{"id", id}})["status"], "deleted");
    EXPECT_EQ(invoke_error("delete_quarantined_file", {{"id", "no-such-record"}})["kind"], "NotFound");
}

TEST_F(QuarantineTest, TheRecountFollowsThreatsOnDiskIgnoresSuspiciousFindingsAndForeignSummaries) {
    const std::string first = write("Downloads/one");
    const std::string second = write("Downloads/two");
    const std::string odd = write("Downloads/odd", "harmless");
    insert_findings("older", "2026-01-01T00:00:00+00:00", json::array({finding(first, "a")}));
    insert_findings("newest", "2026-02-01T00:00:00+00:00",
                    json::array({finding(first, "a"), finding(second, "b"), finding(odd, "s", "suspicious"),
                                 finding(home_path("gone"), "g")}));
    insert_scan("cancelled", "cancelled", "2026-03-01T00:00:00+00:00", json{{"unresolvedThreats", 9}}.dump());

    ASSERT_TRUE(recount_unresolved_threats(*app.state->db));
    // Of the four findings, "a" and "b" are threats on disk, "s" is only suspicious and the file
    // of "g" does not exist, which leaves 2. The later cancelled scan is not chosen, so its 9
    // stays.
    EXPECT_EQ(summary_of("newest")["unresolvedThreats"], 2);
    invoke_ok("quarantine_file", {{"detectionId", "a"}});
    EXPECT_EQ(summary_of("newest")["unresolvedThreats"], 1);
    const std::string id = invoke_ok("quarantine_file", {{"detectionId", "s"}})["id"];
    EXPECT_EQ(summary_of("newest")["unresolvedThreats"], 1) << "suspicious findings never count";
    invoke_ok("restore_quarantined_file", {{"id", id}, {"overrideDetection", false}});
    // The file of "a" is in quarantine by now, so a recount of this scan would give 0. The 1 shows
    // that it was left alone.
    EXPECT_EQ(summary_of("older")["unresolvedThreats"], 1) << "only the newest completed scan is rewritten";
    EXPECT_EQ(summary_of("cancelled")["unresolvedThreats"], 9);

    // This is now the newest completed scan, but its summary is an array with no place for a
    // count. The recount leaves it as it is and still succeeds.
    insert_scan("foreign", "completed", "2026-04-01T00:00:00+00:00", "[1, 2]");
    ASSERT_TRUE(recount_unresolved_threats(*app.state->db));
    EXPECT_EQ(summary_of("foreign"), json::array({1, 2}));
}

// An empty database is a normal state for the recount, not a failure.
TEST(QuarantineRecount, WithNoCompletedScanWritesNothingAndSucceeds) {
    testing::TestApp app;
    EXPECT_TRUE(recount_unresolved_threats(*app.state->db));
}

TEST_F(QuarantineTest, TheListingHoldsTheNewest1000RecordsNewestFirst) {
    {
        database::Db& db = *app.state->db;
        const std::lock_guard lock(db.mutex);
        auto transaction = database::Transaction::begin(db.connection);
        ASSERT_TRUE(transaction);
        for (int index = 0; index < 1001; ++index) {
            // No columns are named, so the 13 values must follow the table's column order.
            // Creation times are one second apart: record-1000 gets 00:16:40 and is the newest,
            // while record-0 is the oldest and falls outside the 1000 listed.
            ASSERT_TRUE(db.connection.run(
                "INSERT INTO quarantine_items VALUES (?1, '/x', '/q', 'h', 1, 33188, 'n', 'r', 'signature', "
                "'severe', 'quarantined', strftime('%Y-%m-%dT%H:%M:%S+00:00', '2026-01-01', ?2 || ' seconds'), "
                "'2026-01-01T00:00:00+00:00')",
                "record-" + std::to_string(index), index));
        }
        ASSERT_TRUE(transaction->commit());
    }
    const json listed = invoke_ok("list_quarantine", json::object());
    ASSERT_EQ(listed.size(), 1000U);
    EXPECT_EQ(listed.front()["id"], "record-1000");
    EXPECT_EQ(listed.back()["id"], "record-1");
    EXPECT_EQ(listed.front()["severity"], "info") << "an unknown stored severity reads as info";
    // The listing does not reveal where the file is kept.
    EXPECT_FALSE(listed.front().contains("storedPath"));
}

}  // namespace
}  // namespace velmor::security

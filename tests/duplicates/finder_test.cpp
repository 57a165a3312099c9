#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "database/connection.hpp"
#include "duplicates/group.hpp"
#include "duplicates/finder.hpp"
#include "filesystem/content_hash.hpp"
#include "filesystem/file_starts.hpp"
#include "filesystem/file_record.hpp"
#include "filesystem/hash_cache.hpp"
#include "filesystem/lockstep_read.hpp"
#include "jobs/progress.hpp"
#include "support/scan_job.hpp"
#include "support/blake3.hpp"
#include "support/temp_tree.hpp"
#include "support/time.hpp"

namespace velmor::duplicates {
namespace {

using nlohmann::json;
using test_support::TempTree;
using testing::group_paths;
using testing::JobRun;
using testing::run_job;

// Bytes from a 251-byte cycle, shifted by `salt`: different salts give
// different content of the same size.
std::string patterned(std::size_t size, std::uint8_t salt = 0) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i + salt) % 251);
    return bytes;
}

// A file of `size` bytes that are all zero, without writing them.
std::string make_sparse(TempTree& tree, const std::string& relative, std::uint64_t size) {
    const std::string path = tree.write_file(relative, "");
    EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0) << path;
    return path;
}

void set_times(const std::string& path, std::int64_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

class DuplicatesScan : public ::testing::Test {
protected:
    testing::TestApp app;
    TempTree tree;

    JobRun scan(json options) { return run_job(app, "start_duplicates_scan", options); }
    JobRun scan_roots(const std::vector<std::string>& roots) { return scan(json{{"roots", roots}}); }

    // Claims in the hash cache that the file's full BLAKE3 is `hash`. The file
    // is dated an hour back, so the cache trusts the row.
    void seed_blake3(const std::string& path, const std::string& hash) {
        set_times(path, std::time(nullptr) - 3600);
        struct stat status {};
        ASSERT_EQ(::stat(path.c_str(), &status), 0);
        std::lock_guard lock(app.state->db->mutex);
        ASSERT_TRUE(app.state->db->connection.run(
            "INSERT OR REPLACE INTO file_metadata(path, size_bytes, modified_at, inode, blake3, updated_at, device, "
            "changed_ns) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
            path, static_cast<std::int64_t>(status.st_size), static_cast<std::int64_t>(status.st_mtim.tv_sec),
            static_cast<std::int64_t>(status.st_ino), hash, support::now_rfc3339(),
            static_cast<std::int64_t>(status.st_dev),
            std::int64_t{status.st_ctim.tv_sec} * 1'000'000'000 + status.st_ctim.tv_nsec));
    }

    // The full BLAKE3, or the partial hash, the hash cache holds for the path, if any.
    std::optional<std::string> cached_blake3(const std::string& path) {
        return cached_text("SELECT blake3 FROM file_metadata WHERE path = ?1", path);
    }
    std::optional<std::string> cached_partial(const std::string& path) {
        return cached_text("SELECT partial_hash FROM file_metadata WHERE path = ?1", path);
    }

private:
    std::optional<std::string> cached_text(const char* query, const std::string& path) {
        std::lock_guard lock(app.state->db->mutex);
        auto hash = database::query_optional(
            app.state->db->connection, query, [](database::Statement& row) { return row.column_optional_text(0); },
            path);
        return hash && *hash ? **hash : std::nullopt;
    }
};

TEST_F(DuplicatesScan, ThreeIdenticalFilesFormOneVerifiedGroup) {
    const std::string content = patterned(5000);
    const std::set<std::string> copies = {tree.write_file("a/one.txt", content), tree.write_file("b/two.txt", content),
                                          tree.write_file("c/three.txt", content)};
    tree.write_file("d/same-size.txt", patterned(5000, 7));  // a candidate by size only
    tree.write_file("d/small.txt", "tiny");

    const JobRun run = scan_roots({tree.root()});
    EXPECT_EQ(run.finished["status"], "completed");
    ASSERT_TRUE(run.result.is_array());
    ASSERT_EQ(run.result.size(), 1u);
    const json& group = run.result[0];
    std::vector<std::string> keys;
    for (const auto& item : group.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"fileKind", "files", "hash", "id", "kind", "reclaimableBytes",
                                              "recommendationReason", "recommendedOriginal", "sizeBytes", "verified"}));
    EXPECT_EQ(group["kind"], "exact");
    EXPECT_EQ(group["fileKind"], "document");
    EXPECT_EQ(group["hash"], support::blake3_hex(content));
    EXPECT_EQ(group["id"], duplicate_group_id(DuplicateKind::Exact, support::blake3_hex(content)));
    EXPECT_EQ(group["sizeBytes"], 5000);
    EXPECT_EQ(group["reclaimableBytes"], 10000);
    EXPECT_EQ(group["verified"], true);
    EXPECT_EQ(group_paths(run.result)[0], copies);
    int kept = 0;
    for (const auto& file : group["files"]) {
        EXPECT_EQ(file["sizeBytes"], 5000);
        EXPECT_TRUE(file["modifiedAt"].is_number_integer());
        EXPECT_EQ(file["safety"], "review");
        if (file["recommendedKeep"] == true) {
            ++kept;
            EXPECT_EQ(group["recommendedOriginal"], file["path"]);
        }
    }
    EXPECT_EQ(kept, 1);

    EXPECT_EQ(testing::phases(run), (std::vector<std::string>{"indexing", "hashing", "verifying"}));
    const json& last = run.progress.back();
    EXPECT_EQ(last["done"], true);
    // Hashing counts the 4 candidates from 0 again; verifying adds the 3 that
    // still share a partial hash.
    EXPECT_EQ(last["filesScanned"], 7);
    EXPECT_EQ(last["bytesScanned"], 4 * 5000 + 4 + 3 * 5000);  // indexing, then verifying
    EXPECT_EQ(last["findings"], 1);
    EXPECT_EQ(last["errors"], 0);

    const auto history = testing::history_row(app, run.id);
    ASSERT_TRUE(history);
    EXPECT_EQ(history->summary, (json{{"groups", 1}, {"reclaimableBytes", 10000}}));
    EXPECT_EQ(history->files_scanned, 7);

    // The same content keeps its group id in the next scan.
    const JobRun again = scan_roots({tree.root()});
    ASSERT_EQ(again.result.size(), 1u);
    EXPECT_EQ(again.result[0]["id"], group["id"]);
}

struct CandidateCase {
    const char* name;
    // Builds the tree and gives the scan's options (the roots among them).
    std::function<json(TempTree&)> build;
    std::size_t groups;
};

class DuplicateCandidates : public DuplicatesScan, public ::testing::WithParamInterface<CandidateCase> {};

TEST_P(DuplicateCandidates, TakeOnlyDistinctRegularFilesOfTheMinimumSize) {
    const CandidateCase& c = GetParam();
    const JobRun run = scan(c.build(tree));
    EXPECT_EQ(run.finished["status"], "completed");
    ASSERT_TRUE(run.result.is_array());
    EXPECT_EQ(run.result.size(), c.groups) << run.result.dump(1);
}

json pair_of(TempTree& tree, std::size_t size, json options = json::object()) {
    tree.write_file("x/first.bin", patterned(size));
    tree.write_file("y/second.bin", patterned(size));
    options["roots"] = {tree.root()};
    return options;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DuplicateCandidates,
    ::testing::Values(
        CandidateCase{"below_the_default_minimum", [](TempTree& t) { return pair_of(t, 1023); }, 0},
        CandidateCase{"at_the_default_minimum", [](TempTree& t) { return pair_of(t, 1024); }, 1},
        CandidateCase{"below_a_chosen_minimum", [](TempTree& t) { return pair_of(t, 4095, {{"minSizeBytes", 4096}}); },
                      0},
        CandidateCase{"empty_files_with_minimum_zero", [](TempTree& t) { return pair_of(t, 0, {{"minSizeBytes", 0}}); },
                      0},
        CandidateCase{"hard_links",
                      [](TempTree& t) {
                          t.write_file("x/first.bin", patterned(4000));
                          t.make_hard_link("x/first.bin", "y/link.bin");
                          return json{{"roots", {t.root()}}};
                      },
                      0},
        CandidateCase{"overlapping_roots",
                      [](TempTree& t) {
                          t.write_file("x/sub/only.bin", patterned(4000));
                          return json{{"roots", {t.root(), t.path("x/sub"), t.path("x")}}};
                      },
                      0},
        CandidateCase{"symbolic_link",
                      [](TempTree& t) {
                          const std::string first = t.write_file("x/first.bin", patterned(4000));
                          t.make_symlink(first, "y/link.bin");
                          return json{{"roots", {t.root()}}};
                      },
                      0},
        CandidateCase{"files_named_as_packages",
                      [](TempTree& t) {
                          t.write_file("x/setup.pkg", patterned(4000));
                          t.write_file("y/setup.pkg", patterned(4000));
                          return json{{"roots", {t.root()}}};
                      },
                      0},
        CandidateCase{"inside_application_bundles",
                      [](TempTree& t) {
                          t.write_file("x/One.app/Contents/data.bin", patterned(4000));
                          t.write_file("y/Two.app/Contents/data.bin", patterned(4000));
                          return json{{"roots", {t.root()}}};
                      },
                      0},
        CandidateCase{"hidden_folder",
                      [](TempTree& t) {
                          t.write_file(".cache/first.bin", patterned(4000));
                          t.write_file("y/second.bin", patterned(4000));
                          return json{{"roots", {t.root()}}};
                      },
                      0},
        CandidateCase{"hidden_folder_included",
                      [](TempTree& t) {
                          t.write_file(".cache/first.bin", patterned(4000));
                          t.write_file("y/second.bin", patterned(4000));
                          return json{{"roots", {t.root()}}, {"includeHidden", true}};
                      },
                      1},
        CandidateCase{"hidden_root",
                      [](TempTree& t) {
                          t.write_file(".root/x/first.bin", patterned(4000));
                          t.write_file(".root/y/second.bin", patterned(4000));
                          return json{{"roots", {t.path(".root")}}};
                      },
                      1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DuplicatesScan, KeepsOnlyMembersByteIdenticalToTheFirst) {
    // Same size and the same first and last 64 KiB: one partial hash for all three.
    const std::string content = patterned(300'000);
    std::string differs = content;
    differs[150'000] = static_cast<char>(differs[150'000] + 1);
    const std::string a = tree.write_file("a/file.bin", content);
    const std::string b = tree.write_file("b/file.bin", content);
    const std::string c = tree.write_file("c/file.bin", differs);

    // The full hash tells c apart.
    const JobRun natural = scan_roots({tree.path("c"), tree.path("a"), tree.path("b")});
    ASSERT_EQ(natural.result.size(), 1u);
    EXPECT_EQ(group_paths(natural.result)[0], (std::set<std::string>{a, b}));

    // With the cache claiming one full hash for all three, only the byte
    // comparison with the first member decides, and a member that differs
    // from it leaves the scan: the others are not regrouped.
    const std::string claimed(64, 'e');
    for (const auto& path : {a, b, c}) seed_blake3(path, claimed);
    const JobRun first_differs = scan_roots({tree.path("c"), tree.path("a"), tree.path("b")});
    EXPECT_EQ(first_differs.result, json::array());
    const JobRun last_differs = scan_roots({tree.path("a"), tree.path("b"), tree.path("c")});
    ASSERT_EQ(last_differs.result.size(), 1u);
    EXPECT_EQ(group_paths(last_differs.result)[0], (std::set<std::string>{a, b}));
    EXPECT_EQ(last_differs.result[0]["hash"], claimed);
    EXPECT_EQ(last_differs.result[0]["verified"], true);
}

// A rescan takes the cached full hashes of files that settled before it and
// did not change since, without reading them; a file changed since is read.
TEST_F(DuplicatesScan, SettledUnchangedFilesAreAnsweredByTheCacheAlone) {
    // Same size and the same first and last 64 KiB: one partial hash for all three.
    const std::string content = patterned(300'000);
    std::string other = content;
    other[150'000] = static_cast<char>(other[150'000] ^ 1);
    const std::string a = tree.write_file("a.bin", content);
    const std::string b = tree.write_file("b.bin", content);
    const std::string c = tree.write_file("c.bin", other);
    // One claimed hash for all three, c's bytes differing: only a scan that
    // reads no file groups c with the others.
    const std::string claimed(64, 'e');
    for (const auto& path : {a, b, c}) seed_blake3(path, claimed);
    std::this_thread::sleep_for(std::chrono::milliseconds(2'100));  // past the change-time window

    const JobRun settled = scan_roots({tree.root()});
    ASSERT_EQ(settled.result.size(), 1u);
    EXPECT_EQ(group_paths(settled.result)[0], (std::set<std::string>{a, b, c}));
    EXPECT_EQ(settled.result[0]["hash"], claimed);

    // c rewritten (its row still claims the hash when the second is the
    // same): the group is read and compared again.
    tree.write_file("c.bin", other);
    const JobRun changed = scan_roots({tree.root()});
    ASSERT_EQ(changed.result.size(), 1u);
    EXPECT_EQ(group_paths(changed.result)[0], (std::set<std::string>{a, b}));
}

// A file rewritten in place with its size and modification time put back
// keeps path, size, mtime and inode; only its change time tells: its cached
// hashes are not taken, and the rescan reads it again.
TEST_F(DuplicatesScan, FileRewrittenWithItsOldModificationTimeIsReadAgain) {
    const std::string content = patterned(300'000);
    std::string other = content;
    other[150'000] = static_cast<char>(other[150'000] ^ 1);  // the same partial hash
    const std::string a = tree.write_file("a.bin", content);
    const std::string b = tree.write_file("b.bin", content);
    const std::string c = tree.write_file("c.bin", other);
    const std::int64_t dated = std::time(nullptr) - 3600;
    for (const auto& path : {a, b, c}) set_times(path, dated);
    std::this_thread::sleep_for(std::chrono::milliseconds(2'100));  // past the change-time window
    const JobRun first = scan_roots({tree.root()});
    ASSERT_EQ(first.result.size(), 1u);
    EXPECT_EQ(group_paths(first.result)[0], (std::set<std::string>{a, b}));

    struct stat before {};
    ASSERT_EQ(::stat(c.c_str(), &before), 0);
    {
        std::ofstream rewrite(c, std::ios::binary | std::ios::trunc);
        rewrite.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    set_times(c, dated);
    struct stat after {};
    ASSERT_EQ(::stat(c.c_str(), &after), 0);
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    std::this_thread::sleep_for(std::chrono::milliseconds(2'100));  // settled again: only the row can tell

    const JobRun rescan = scan_roots({tree.root()});
    ASSERT_EQ(rescan.result.size(), 1u);
    EXPECT_EQ(group_paths(rescan.result)[0], (std::set<std::string>{a, b, c}));
    EXPECT_EQ(rescan.result[0]["hash"], support::blake3_hex(content));
}

TEST_F(DuplicatesScan, ComparesBytesOnlyUpTo64MiB) {
    constexpr std::uint64_t kLimit = 67'108'864;
    make_sparse(tree, "at/a.bin", kLimit);
    make_sparse(tree, "at/b.bin", kLimit);
    const std::string over_a = make_sparse(tree, "over/a.bin", kLimit + 1);
    const std::string over_b = make_sparse(tree, "over/b.bin", kLimit + 1);
    // Different bytes that the cache claims to share a full hash: past the
    // limit nothing compares them.
    {
        const int fd = ::open(over_b.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "x", 1, 32 << 20), 1);
        ::close(fd);
    }
    seed_blake3(over_a, std::string(64, 'f'));
    seed_blake3(over_b, std::string(64, 'f'));

    const JobRun run = scan_roots({tree.root()});
    ASSERT_EQ(run.result.size(), 2u) << run.result.dump(1);
    EXPECT_EQ(run.result[0]["sizeBytes"], kLimit + 1);  // more reclaimable bytes first
    EXPECT_EQ(run.result[0]["verified"], false);
    EXPECT_EQ(run.result[1]["sizeBytes"], kLimit);
    EXPECT_EQ(run.result[1]["verified"], true);
}

// Files of one size with the same first and last 64 KiB share a partial hash:
// only the whole content tells these contents apart.
// Files past the partial hash's reach, read side by side, and files it reads
// whole, whose group keeps their bytes; the copies' changed bytes lie away from
// the start, the middle and the end.
class SplitsIntoGroups : public DuplicatesScan, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(SplitsIntoGroups, EveryGroupOfIdenticalFilesAndFillsTheHashCache) {
    const std::size_t size = GetParam();
    const std::string content = patterned(size);
    std::string other = content;
    other[size / 3] = static_cast<char>(other[size / 3] ^ 1);
    std::string near_twin = content;
    near_twin[size * 2 / 3] = static_cast<char>(near_twin[size * 2 / 3] ^ 1);
    const std::map<std::string, std::string> files{
        {tree.write_file("a.bin", content), content}, {tree.write_file("b.bin", other), other},
        {tree.write_file("c.bin", content), content}, {tree.write_file("d.bin", other), other},
        {tree.write_file("e.bin", near_twin), near_twin}};
    for (const auto& [path, bytes] : files) set_times(path, std::time(nullptr) - 3600);  // old enough to trust
    const std::map<std::string, std::set<std::string>> expected{
        {support::blake3_hex(content), {tree.path("a.bin"), tree.path("c.bin")}},
        {support::blake3_hex(other), {tree.path("b.bin"), tree.path("d.bin")}}};
    const auto groups_by_hash = [](const JobRun& run) {
        std::map<std::string, std::set<std::string>> groups;
        for (const json& group : run.result) {
            EXPECT_EQ(group["verified"], true);
            for (const json& file : group["files"]) groups[group["hash"]].insert(file["path"]);
        }
        EXPECT_EQ(run.progress.back()["findings"], 2);
        EXPECT_EQ(run.progress.back()["errors"], 0);
        return groups;
    };

    EXPECT_EQ(groups_by_hash(scan_roots({tree.root()})), expected);
    for (const auto& [path, bytes] : files) {
        EXPECT_EQ(cached_partial(path), *filesystem::partial_hash_hex(path, size)) << path;
        // The near twin is hashed in full only when past the partial hash's reach.
        if (path == tree.path("e.bin") && size <= filesystem::kWholeInPartialBytes) continue;
        EXPECT_EQ(cached_blake3(path), support::blake3_hex(bytes)) << path;
    }

    // From the cache: only the members sharing a hash are compared.
    EXPECT_EQ(groups_by_hash(scan_roots({tree.root()})), expected);
    // One row gone: that member is hashed again, and compared with the cached ones.
    {
        std::lock_guard lock(app.state->db->mutex);
        ASSERT_TRUE(app.state->db->connection.run("DELETE FROM file_metadata WHERE path = ?1", tree.path("c.bin")));
    }
    EXPECT_EQ(groups_by_hash(scan_roots({tree.root()})), expected);
    EXPECT_EQ(cached_blake3(tree.path("c.bin")), support::blake3_hex(content));
}

INSTANTIATE_TEST_SUITE_P(BothReads, SplitsIntoGroups, ::testing::Values(std::size_t{300'000}, std::size_t{20'000}),
                         [](const auto& info) { return "bytes_" + std::to_string(info.param); });

// More copies than one read holds open: each is hashed, then compared with the first.
TEST_F(DuplicatesScan, SetLargerThanTheOpenFileBoundIsStillVerified) {
    const std::string content = patterned(300'000);
    std::string near_twin = content;
    near_twin[150'000] = static_cast<char>(near_twin[150'000] ^ 1);
    std::set<std::string> copies;
    for (std::size_t i = 0; i < filesystem::kLockstepMaxFiles + 2; ++i) {
        copies.insert(tree.write_file("copies/" + std::to_string(i) + ".bin", content));
    }
    tree.write_file("near-twin.bin", near_twin);

    const JobRun run = scan_roots({tree.root()});
    ASSERT_EQ(run.result.size(), 1u);
    EXPECT_EQ(group_paths(run.result)[0], copies);
    EXPECT_EQ(run.result[0]["hash"], support::blake3_hex(content));
    EXPECT_EQ(run.result[0]["verified"], true);
}

TEST_F(DuplicatesScan, ProtectedCopiesReclaimNothing) {
    tree.write_file("kept/a.bin", patterned(2000));
    tree.write_file("kept/b.bin", patterned(2000));
    filesystem::Exclusion exclusion;
    exclusion.kind = filesystem::ExclusionKind::Path;
    exclusion.value = tree.path("kept");
    app.state->safety->set_exclusions({exclusion});

    const JobRun run = scan_roots({tree.root()});
    ASSERT_EQ(run.result.size(), 1u);
    const json& group = run.result[0];
    EXPECT_EQ(group["reclaimableBytes"], 0);
    int kept = 0;
    for (const auto& file : group["files"]) {
        EXPECT_EQ(file["safety"], "protected");
        kept += file["recommendedKeep"] == true ? 1 : 0;
    }
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(group["recommendationReason"].get<std::string>().rfind("Recommended to keep because it is in a protected "
                                                                    "location",
                                                                    0),
              0u);
    const auto history = testing::history_row(app, run.id);
    ASSERT_TRUE(history);
    EXPECT_EQ(history->summary, (json{{"groups", 1}, {"reclaimableBytes", 0}}));
}

TEST_F(DuplicatesScan, NoDuplicatesCompletesWithAnEmptyList) {
    tree.write_file("a.bin", patterned(3000, 1));
    tree.write_file("b.bin", patterned(3000, 2));
    const JobRun run = scan_roots({tree.root()});
    EXPECT_EQ(run.finished["status"], "completed");
    EXPECT_EQ(run.result, json::array());
    const auto history = testing::history_row(app, run.id);
    ASSERT_TRUE(history);
    EXPECT_EQ(history->summary, (json{{"groups", 0}, {"reclaimableBytes", 0}}));
}

TEST_F(DuplicatesScan, CancelDuringHashingStoresNothing) {
    tree.write_file("a.bin", patterned(3000));
    tree.write_file("b.bin", patterned(3000));
    app.app->on_emit = [this](std::string_view event, const nlohmann::ordered_json& payload) {
        if (event == "velmor://job-progress" && payload["phase"] == "hashing") {
            if (auto control = app.state->jobs.find_job(payload["jobId"])) (*control)->cancel();
        }
    };
    const JobRun run = scan_roots({tree.root()});
    EXPECT_EQ(run.finished["status"], "cancelled");
    EXPECT_TRUE(run.finished["error"].is_null());
    EXPECT_TRUE(run.result.is_null());
    EXPECT_FALSE(testing::history_row(app, run.id).has_value());
    EXPECT_EQ(testing::phases(run).back(), "hashing");
}

TEST_F(DuplicatesScan, CancelDuringVerifyingStoresNothing) {
    tree.write_file("a.bin", patterned(300'000));
    tree.write_file("b.bin", patterned(300'000));
    app.app->on_emit = [this](std::string_view event, const nlohmann::ordered_json& payload) {
        if (event == "velmor://job-progress" && payload["phase"] == "verifying") {
            if (auto control = app.state->jobs.find_job(payload["jobId"])) (*control)->cancel();
        }
    };
    const JobRun run = scan_roots({tree.root()});
    EXPECT_EQ(run.finished["status"], "cancelled");
    EXPECT_TRUE(run.result.is_null());
    EXPECT_FALSE(testing::history_row(app, run.id).has_value());
    EXPECT_EQ(testing::phases(run).back(), "verifying");
}

TEST_F(DuplicatesScan, PausedJobWaitsUntilResumed) {
    tree.write_file("a.bin", patterned(3000));
    tree.write_file("b.bin", patterned(3000));
    std::mutex mutex;
    std::string paused_id;
    app.app->on_emit = [&](std::string_view event, const nlohmann::ordered_json& payload) {
        std::lock_guard lock(mutex);
        if (event == "velmor://job-progress" && payload["phase"] == "hashing" && paused_id.empty()) {
            paused_id = payload["jobId"];
            if (auto control = app.state->jobs.find_job(paused_id)) (*control)->pause();
        }
    };
    const auto reply = app.invoke("start_duplicates_scan", json{{"options", {{"roots", {tree.root()}}}}});
    ASSERT_TRUE(reply && reply->ok);
    const std::string id = json::parse(reply->json);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(paused_id, id);
    }
    EXPECT_EQ(app.state->jobs.list_active_jobs(), std::vector<std::string>{id});  // held in its checkpoint
    ASSERT_TRUE(app.invoke("resume_job", json{{"jobId", id}})->ok);
    const auto finished = testing::wait_for_finish(*app.app, id);
    ASSERT_TRUE(finished);
    EXPECT_EQ((*finished)["status"], "completed");
    EXPECT_EQ(app.state->job_results.get_job_result(id).size(), 1u);
}

// A small file's partial-hash read also serves its verification, but only
// when it read the whole file at the size the walk saw: a file that grew or
// shrank since then is hashed as it is now and never taken for a copy.
TEST_F(DuplicatesScan, SmallFileChangedSinceTheWalkIsNotTakenForACopy) {
    const std::string content = patterned(2'000);
    // Read in one batch through io_uring (where the kernel offers it) or one by one.
    for (const bool ring : {true, false}) {
        for (const std::size_t new_size : {std::size_t{2'001}, std::size_t{1'999}}) {
            SCOPED_TRACE(::testing::Message() << new_size << (ring ? " io_uring" : " one by one"));
            filesystem::set_file_starts_io_uring_for_thread(ring);
            MemberList group;
            for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
                const std::string path = tree.write_file(name, content);
                group.push_back(filesystem::read_file_record(path, filesystem::read_own_metadata(path).value()));
            }
            tree.write_file("c.bin", patterned(new_size));  // after the walk, before the hashing
            jobs::JobProgress progress("job", "duplicates", nullptr, std::make_shared<jobs::JobControl>());
            filesystem::HashCacheSession cache(*app.state->db);

            const auto split = split_by_partial_hash(cache, group, progress);
            ASSERT_TRUE(split.has_value());
            ASSERT_EQ(split->size(), 1u);
            const PartialGroup& copies = split->front();
            ASSERT_EQ(copies.members.size(), 2u);
            EXPECT_EQ(copies.members[1].path, tree.path("b.bin"));
            ASSERT_TRUE(copies.read_ahead.has_value());
            EXPECT_EQ(copies.read_ahead->byte_class, (std::vector<std::size_t>{0, 0}));
            EXPECT_EQ(copies.read_ahead->blake3, (std::vector<std::string>(2, support::blake3_hex(content))));
            // The copies' rows hold both hashes of the one read; c.bin's partial
            // hash is that of its bytes now, under the walk's size.
            cache.flush();
            EXPECT_EQ(cached_blake3(tree.path("a.bin")), support::blake3_hex(content));
            EXPECT_EQ(cached_blake3(tree.path("c.bin")), std::nullopt);
            std::lock_guard lock(app.state->db->mutex);
            const auto partial_of = [&](const char* name) {
                return database::query_one(
                    app.state->db->connection, "SELECT partial_hash FROM file_metadata WHERE path = ?1",
                    [](database::Statement& row) { return row.column_text(0); }, tree.path(name));
            };
            EXPECT_EQ(partial_of("b.bin"), filesystem::partial_hash_hex(tree.path("b.bin"), 2'000).value());
            EXPECT_EQ(partial_of("c.bin"), filesystem::partial_hash_hex(tree.path("c.bin"), 2'000).value());
        }
    }
    filesystem::set_file_starts_io_uring_for_thread(true);
}

// On a rescan the cache holds the small files' hashes, so verifying reads the
// members whole in one go to compare them: a member changed since the walk,
// at the same size or not, is compared as it is now and left out.
TEST_F(DuplicatesScan, CachedSmallFilesAreComparedAsTheyAreNow) {
    const std::string content = patterned(2'000);
    std::string changed_at_same_size = content;
    changed_at_same_size[1'000] = static_cast<char>(changed_at_same_size[1'000] ^ 1);
    filesystem::SafetyPolicy policy(tree.root(), tree.path("data"));
    filesystem::SafetyLookupCache lookups;
    for (const bool ring : {true, false}) {
        for (const std::string& now : {changed_at_same_size, patterned(2'001), patterned(1'999)}) {
            SCOPED_TRACE(::testing::Message() << now.size() << (ring ? " io_uring" : " one by one"));
            filesystem::set_file_starts_io_uring_for_thread(ring);
            PartialGroup group;
            for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
                const std::string path = tree.write_file(name, content);
                seed_blake3(path, support::blake3_hex(content));
                group.members.push_back(
                    filesystem::read_file_record(path, filesystem::read_own_metadata(path).value()));
            }
            tree.write_file("c.bin", now);  // after the walk
            jobs::JobProgress progress("job", "duplicates", nullptr, std::make_shared<jobs::JobControl>());
            filesystem::HashCacheSession cache(*app.state->db);

            const auto groups = confirm_duplicates(cache, policy, lookups, group, progress);
            ASSERT_TRUE(groups.has_value());
            ASSERT_EQ(groups->size(), 1u);
            const DuplicateGroup& copies = groups->front();
            EXPECT_TRUE(copies.verified);
            EXPECT_EQ(copies.hash, support::blake3_hex(content));
            ASSERT_EQ(copies.files.size(), 2u);
            EXPECT_EQ(copies.files[0].path, tree.path("a.bin"));
            EXPECT_EQ(copies.files[1].path, tree.path("b.bin"));
        }
    }
    filesystem::set_file_starts_io_uring_for_thread(true);
}

// A group stopped before its members are hashed stores no partial hash for
// them, though the files were read already.
TEST_F(DuplicatesScan, StoppedGroupStoresNoPartialHashItDidNotTake) {
    MemberList group;
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
        const std::string path = tree.write_file(name, patterned(2'000));
        group.push_back(filesystem::read_file_record(path, filesystem::read_own_metadata(path).value()));
    }
    auto control = std::make_shared<jobs::JobControl>();
    control->cancel();
    jobs::JobProgress progress("job", "duplicates", nullptr, control);
    filesystem::HashCacheSession cache(*app.state->db);
    EXPECT_FALSE(split_by_partial_hash(cache, group, progress).has_value());
    cache.flush();
    std::lock_guard lock(app.state->db->mutex);
    const auto rows = database::query_one(app.state->db->connection, "SELECT count(*) FROM file_metadata",
                                          [](database::Statement& row) { return row.column_int64(0); });
    EXPECT_EQ(rows, 0);
}

TEST(StartDuplicatesScan, RefusesBadOptionsBeforeAnyJobStarts) {
    testing::TestApp app;
    TempTree tree;
    const struct {
        json options;
        bool argument_error;  // else an error record
        std::string message;
    } cases[] = {
        {json::object(), true, "invalid args `options` for command `start_duplicates_scan`: missing field `roots`"},
        {"x", true,
         "invalid args `options` for command `start_duplicates_scan`: invalid type: string, expected a map"},
        {{{"roots", {tree.root()}}, {"similarityThreshold", -1}}, true,
         "invalid args `options` for command `start_duplicates_scan`: invalid value: integer `-1`, expected u32"},
        {{{"roots", json::array()}}, false, "Invalid request: select at least one folder to scan"},
    };
    for (const auto& c : cases) {
        const auto reply = app.invoke("start_duplicates_scan", json{{"options", c.options}});
        ASSERT_TRUE(reply);
        EXPECT_FALSE(reply->ok) << c.options;
        const json error = json::parse(reply->json);
        EXPECT_EQ(c.argument_error ? error : error["message"], c.message);
    }
    EXPECT_TRUE(app.state->jobs.list_active_jobs().empty());

    // The record may also come as an array of its values in field order.
    const auto reply = app.invoke("start_duplicates_scan", json{{"options", {{tree.root()}, 1024, false}}});
    ASSERT_TRUE(reply && reply->ok) << reply->json;
    ASSERT_TRUE(testing::wait_for_finish(*app.app, json::parse(reply->json)));
}

}  // namespace
}  // namespace velmor::duplicates

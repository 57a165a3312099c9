#include <filesystem>
#include <sys/stat.h>
#include <sys/time.h>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "database/connection.hpp"
#include "filesystem/content_hash.hpp"
#include "filesystem/file_record.hpp"
#include "filesystem/hash_cache.hpp"
#include "support/test_state.hpp"

namespace velmor::filesystem {
namespace {

namespace fs = std::filesystem;

class HashCache : public ::testing::Test {
protected:
    testing::TestApp app;

    // A file whose modification time lies well in the past, so a cached row is trusted.
    FileRecord old_file(const std::string& name, const std::string& content, std::int64_t age_seconds = 3600) {
        const std::string path = app.home.path() + "/" + name;
        testing::write_file(path, content);
        struct timeval times[2];
        ::gettimeofday(&times[0], nullptr);
        times[0].tv_sec -= age_seconds;
        times[1] = times[0];
        ::utimes(path.c_str(), times);
        return record_of(path);
    }
    static FileRecord record_of(const std::string& path) {
        return read_file_record(path, read_own_metadata(path).value());
    }
    std::optional<std::string> column(const std::string& path, const char* name) {
        std::lock_guard lock(app.state->db->mutex);
        auto value = database::query_optional(
            app.state->db->connection, std::string("SELECT ") + name + " FROM file_metadata WHERE path = ?1",
            [](database::Statement& s) { return s.column_optional_text(0); }, path);
        return value && *value ? **value : std::nullopt;
    }
};

TEST_F(HashCache, ServesAStoredHashWithoutOpeningTheFile) {
    const FileRecord record = old_file("a.bin", std::string(5000, 'a'));
    const auto first = cached_file_hash(*app.state->db, record, HashKind::Blake3);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, blake3_file_hex(record.path).value());
    EXPECT_EQ(column(record.path, "blake3"), *first);
    fs::remove(record.path);  // a cache hit never touches the file
    const auto second = cached_file_hash(*app.state->db, record, HashKind::Blake3);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, *first);
    // Another kind is not cached yet: computing it needs the file.
    const auto partial = cached_file_hash(*app.state->db, record, HashKind::PartialHash);
    ASSERT_FALSE(partial);
    EXPECT_EQ(partial.error().kind, error::ErrorKind::FileNotFound);
}

TEST_F(HashCache, AChangedFileLosesEveryCachedKind) {
    FileRecord record = old_file("b.bin", "first content");
    ASSERT_TRUE(cached_file_hash(*app.state->db, record, HashKind::Blake3));
    ASSERT_TRUE(cached_file_hash(*app.state->db, record, HashKind::Sha256));
    EXPECT_TRUE(column(record.path, "sha256").has_value());
    record = old_file("b.bin", "other content", 7200);  // same size? no matter: mtime differs
    const auto fresh = cached_file_hash(*app.state->db, record, HashKind::Blake3);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(*fresh, blake3_file_hex(record.path).value());
    EXPECT_FALSE(column(record.path, "sha256").has_value());
    EXPECT_EQ(column(record.path, "blake3"), *fresh);
}

TEST_F(HashCache, SessionStoresSeveralKindsInOneRowLikeOneStoreEach) {
    FileRecord record = old_file("d.bin", "some content");
    ASSERT_TRUE(cached_file_hash(*app.state->db, record, HashKind::Sha256));
    const std::string sha256 = column(record.path, "sha256").value();
    const std::array<StoredHash, 2> both{StoredHash{HashKind::PartialHash, "p1"}, StoredHash{HashKind::Blake3, "b1"}};
    {
        HashCacheSession session(*app.state->db);
        session.store_hashes(record, both);
    }
    // Both columns set, the other kind kept: the key values are unchanged.
    EXPECT_EQ(column(record.path, "partial_hash"), "p1");
    EXPECT_EQ(column(record.path, "blake3"), "b1");
    EXPECT_EQ(column(record.path, "sha256"), sha256);
    // Several kinds in one search, in the order asked, with the read-ahead and without it.
    using Found = std::array<std::optional<std::string>, 4>;
    for (const bool read_ahead : {true, false}) {
        HashCacheSession session(*app.state->db);
        if (read_ahead) session.prefetch({app.home.path()});
        const std::array kinds{HashKind::Blake3, HashKind::Phash, HashKind::Sha256, HashKind::PartialHash};
        Found found;
        session.find_cached_hashes(record, kinds, found);
        EXPECT_EQ(found, (Found{"b1", std::nullopt, sha256, "p1"})) << read_ahead;
        FileRecord changed = record;
        changed.modified -= 10;
        Found none;
        session.find_cached_hashes(changed, kinds, none);
        EXPECT_EQ(none, Found{}) << read_ahead;
    }
    {
        HashCacheSession session(*app.state->db);
        EXPECT_EQ(session.find_cached_hash(record, HashKind::PartialHash), "p1");
        EXPECT_EQ(session.find_cached_hash(record, HashKind::Blake3), "b1");
        // A file with another key: the other kinds go, the stored ones are its own.
        record = old_file("d.bin", "other content", 7200);
        const std::array<StoredHash, 1> partial{StoredHash{HashKind::PartialHash, "p2"}};
        session.store_hashes(record, partial);
    }
    EXPECT_EQ(column(record.path, "partial_hash"), "p2");
    EXPECT_FALSE(column(record.path, "blake3").has_value());
    EXPECT_FALSE(column(record.path, "sha256").has_value());
}

TEST_F(HashCache, ARowWrittenRightAfterTheFileChangedIsRecomputed) {
    // mtime "now": the same-size rewrite within the same second must not reuse the row.
    const FileRecord record = old_file("c.bin", "abc", 0);
    ASSERT_TRUE(cached_file_hash(*app.state->db, record, HashKind::Blake3));
    testing::write_file(record.path, "xyz");
    struct timeval times[2] = {{record.modified, 0}, {record.modified, 0}};
    ::utimes(record.path.c_str(), times);  // same size, same whole-second mtime, same inode
    const FileRecord same_key = record_of(record.path);
    ASSERT_EQ(same_key.modified, record.modified);
    ASSERT_EQ(same_key.inode, record.inode);
    const auto again = cached_file_hash(*app.state->db, same_key, HashKind::Blake3);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, blake3_file_hex(record.path).value());
}

TEST_F(HashCache, AFailedHashWritesNoRow) {
    const FileRecord record = old_file("notes.png", "not an image");
    const auto phash = cached_file_hash(*app.state->db, record, HashKind::Phash);
    ASSERT_FALSE(phash);
    EXPECT_EQ(error::format_app_error(phash.error()), "Invalid request: unsupported or corrupt image");
    std::lock_guard lock(app.state->db->mutex);
    auto rows = database::query_one(app.state->db->connection, "SELECT COUNT(*) FROM file_metadata",
                                    [](database::Statement& s) { return s.column_int64(0); });
    EXPECT_EQ(rows.value(), 0);
}

TEST_F(HashCache, SessionAnswersLikeTheCacheWithoutARoundTripPerFile) {
    const FileRecord first = old_file("first.bin", std::string(5000, 'a'));
    const FileRecord second = old_file("subway/second.bin", std::string(300'000, 'b'));
    {
        HashCacheSession session(*app.state->db);
        session.prefetch({app.home.path()});  // nothing cached yet
        const auto full = session.cached_file_hash(first, HashKind::Blake3);
        const auto partial = session.cached_file_hash(second, HashKind::PartialHash);
        ASSERT_TRUE(full && partial);
        EXPECT_EQ(*full, blake3_file_hex(first.path).value());
        EXPECT_EQ(*partial, partial_hash_hex(second.path, second.size_bytes).value());
        EXPECT_FALSE(column(first.path, "blake3").has_value());  // gathered, not yet written
        session.flush();
        EXPECT_EQ(column(first.path, "blake3"), *full);
        EXPECT_EQ(column(second.path, "partial_hash"), *partial);
        ASSERT_TRUE(session.cached_file_hash(second, HashKind::Blake3));  // written when the session ends
    }
    EXPECT_TRUE(column(second.path, "blake3").has_value());
    EXPECT_EQ(column(second.path, "partial_hash"), partial_hash_hex(second.path, second.size_bytes).value());

    // Rows elsewhere, so that a read-ahead of "subway" alone covers a fifth of
    // the table and reads its rows by the path index, not the whole table.
    for (int i = 0; i < 8; ++i) {
        const FileRecord other = old_file("other/" + std::to_string(i), std::to_string(i) + " other");
        ASSERT_TRUE(cached_file_hash(*app.state->db, other, HashKind::Blake3));
    }

    // Files that are gone: only what the cache holds can still be answered.
    const std::string first_blake3 = *column(first.path, "blake3");
    const std::string second_partial = *column(second.path, "partial_hash");
    fs::remove(first.path);
    fs::remove(second.path);
    HashCacheSession prefetched(*app.state->db);
    prefetched.prefetch({app.home.path()});
    EXPECT_EQ(prefetched.cached_file_hash(first, HashKind::Blake3).value(), first_blake3);
    EXPECT_EQ(prefetched.cached_file_hash(second, HashKind::PartialHash).value(), second_partial);
    HashCacheSession narrow(*app.state->db);
    narrow.prefetch({app.home.path() + "/subway"});
    EXPECT_EQ(narrow.cached_file_hash(second, HashKind::PartialHash).value(), second_partial);
    EXPECT_FALSE(narrow.cached_file_hash(second, HashKind::Sha256));
    const auto not_cached = prefetched.cached_file_hash(first, HashKind::PartialHash);
    ASSERT_FALSE(not_cached);
    EXPECT_EQ(not_cached.error().kind, error::ErrorKind::FileNotFound);
    FileRecord changed = first;
    changed.modified -= 10;  // another key: the row does not answer for it
    EXPECT_FALSE(prefetched.cached_file_hash(changed, HashKind::Blake3));

    // Outside the roots read ahead ("sub" is not "subway"), and without any
    // read-ahead, each file is looked up by itself.
    HashCacheSession elsewhere(*app.state->db);
    elsewhere.prefetch({app.home.path() + "/sub"});
    EXPECT_EQ(elsewhere.cached_file_hash(second, HashKind::PartialHash).value(), second_partial);
    EXPECT_EQ(elsewhere.cached_file_hash(first, HashKind::Blake3).value(), first_blake3);
    HashCacheSession looked_up(*app.state->db);
    EXPECT_EQ(looked_up.cached_file_hash(first, HashKind::Blake3).value(), first_blake3);
}

// Many threads store at once while the session's writer takes the rows in
// batches: none is lost, whether flush() or the end of the session writes it.
TEST_F(HashCache, SessionWritesEveryRowFromManyThreads) {
    std::vector<FileRecord> files;
    for (int i = 0; i < 1500; ++i) {
        files.push_back(old_file("many/" + std::to_string(i), std::to_string(i) + " bytes"));
    }
    const auto row_count = [&] {
        std::lock_guard lock(app.state->db->mutex);
        return database::query_one(app.state->db->connection, "SELECT COUNT(*) FROM file_metadata",
                                   [](database::Statement& s) { return s.column_int64(0); })
            .value();
    };
    const auto hash_from_threads = [&](HashCacheSession& session, std::size_t begin, std::size_t end) {
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                for (std::size_t i = begin + t; i < end; i += 4) {
                    EXPECT_TRUE(session.cached_file_hash(files[i], HashKind::PartialHash));
                }
            });
        }
        for (auto& thread : threads) thread.join();
    };
    {
        HashCacheSession session(*app.state->db);
        hash_from_threads(session, 0, 1200);
        session.flush();
        EXPECT_EQ(row_count(), 1200);
        hash_from_threads(session, 1200, 1500);
    }
    EXPECT_EQ(row_count(), 1500);
    const FileRecord& last = files.back();
    EXPECT_EQ(column(last.path, "partial_hash"), partial_hash_hex(last.path, last.size_bytes).value());

    // Read ahead, every one of the many rows is found under its own path, and
    // none under a path that has no row.
    HashCacheSession prefetched(*app.state->db);
    prefetched.prefetch({app.home.path()});
    for (const FileRecord& file : files) {
        ASSERT_EQ(prefetched.find_cached_hash(file, HashKind::PartialHash),
                  partial_hash_hex(file.path, file.size_bytes).value())
            << file.path;
    }
    for (int i = 1500; i < 1600; ++i) {
        FileRecord absent = files.front();
        absent.path = app.home.path() + "/many/" + std::to_string(i);
        EXPECT_FALSE(prefetched.find_cached_hash(absent, HashKind::PartialHash)) << absent.path;
    }
}

// Sessions that write enlarge the database's page cache while they run; when
// the last one ends, the size found before is back, however they overlap.
TEST_F(HashCache, WritingSessionsPutThePageCacheSizeBack) {
    const auto cache_size = [&] {
        std::lock_guard lock(app.state->db->mutex);
        return database::query_one(app.state->db->connection, "PRAGMA cache_size",
                                   [](const database::Statement& s) { return s.column_int64(0); })
            .value();
    };
    const std::int64_t before = cache_size();
    const auto writing_session = [&](const std::string& name) {
        auto session = std::make_unique<HashCacheSession>(*app.state->db);
        EXPECT_TRUE(session->cached_file_hash(old_file(name, name), HashKind::Blake3));
        session->flush();
        return session;
    };
    HashCacheSession reading(*app.state->db);
    reading.prefetch({app.home.path()});
    EXPECT_EQ(cache_size(), before);
    auto first = writing_session("first");
    EXPECT_LT(cache_size(), before);  // a negative size counts KiB: larger
    auto second = writing_session("second");
    first.reset();  // the first to begin ends first
    EXPECT_NE(cache_size(), before);
    second.reset();
    EXPECT_EQ(cache_size(), before);
}

}  // namespace
}  // namespace velmor::filesystem

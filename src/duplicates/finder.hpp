// The duplicate finder: files grouped by size, split by a partial hash, then
// by the full BLAKE3 hash, confirmed byte for byte up to 64 MiB, optionally
// followed by groups of similar images; every group with its keep advice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "duplicates/group.hpp"
#include "duplicates/keep.hpp"
#include "error/error.hpp"
#include "filesystem/file_record.hpp"
#include "jobs/outcome.hpp"
#include "support/json_reader.hpp"

namespace velmor::database { struct Db; }
namespace velmor::filesystem { class HashCacheSession; class SafetyLookupCache; class SafetyPolicy; }
namespace velmor::jobs { class JobProgress; }
namespace velmor::state { struct AppState; }

namespace velmor::duplicates {

// Groups of files larger than this are not compared byte for byte (64 MiB).
inline constexpr std::uint64_t kByteVerifyLimit = 67'108'864;
// Images past this many are not compared for similarity.
inline constexpr std::size_t kMaxImageCandidates = 20'000;

// The argument "options" of start_duplicates_scan.
struct DuplicateOptions {
    std::vector<std::string> roots;  // as read; the checked roots once the command has validated them
    std::uint64_t min_size_bytes = 1024;  // 0 is accepted; an empty file never takes part
    bool include_similar_images = false;
    std::uint32_t similarity_threshold = 4;  // bits; values above 10 act as 10
    bool include_hidden = false;
};

// Reads the record with the reader's wording ("missing field `roots`", a type
// mismatch naming "struct DuplicateOptions"); unknown keys are ignored.
[[nodiscard]] support::ReadResult<DuplicateOptions> read_duplicate_options(const nlohmann::json& value);

using MemberList = std::vector<filesystem::FileRecord>;

// The working structures of the indexing phase: which (device, inode) pairs
// were taken, the records by size, and the image candidates. The visitor
// only keeps the records in walk order; the pairs and sizes are sorted out
// once the walk is over, which costs far less than a hash lookup per file.
// A scan keeps a record per file until its size group is hashed: they are
// kept compact (the numbers, and the path in a shared pool of path bytes),
// and a group's records are built again when it is asked for.
class CandidateIndex {
public:
    CandidateIndex(std::uint64_t min_size_bytes, bool collect_images)
        : min_size_bytes_(min_size_bytes), collect_images_(collect_images) {}

    // The walk's visitor: drops records below the minimum size (and empty
    // ones), packages and files named like one, and a (device, inode) pair
    // already taken (hard links, overlapping roots: the first path wins).
    void add_duplicate_candidate(filesystem::FileRecord record);

    // Sorts out the pairs and sizes (in parallel, on the caller's task arena);
    // the calls below settle the index first when it is not settled yet.
    void settle();
    // The sizes held by two or more records, in the order they were first met.
    [[nodiscard]] std::size_t group_count();
    [[nodiscard]] std::size_t group_size(std::size_t group);
    // The records of one of those sizes, in walk order. May be called from
    // several threads at once once the index is settled.
    [[nodiscard]] MemberList group_members(std::size_t group) const;
    // Every group's records (group_members of each).
    [[nodiscard]] std::vector<MemberList> take_candidate_groups();
    // The first 20000 images among the records taken (when collected).
    [[nodiscard]] std::vector<filesystem::FileRecord> take_image_candidates();
    // Gives the records' memory back; no group is asked for afterwards.
    void release();

private:
    // What the finder reads of a record: its path (as the folder's text, kept
    // once for the files listed together in it, and the name in `paths_`),
    // size, modification and change times and identity. The name and
    // extension are made again from the path; the access, birth and
    // allocation figures and the link count are left out (none of the
    // finder's stages reads them).
    struct Compact {
        const char* name;
        std::uint32_t name_size;
        std::uint32_t folder;  // in `folders_`; kNoFolder for a path without a '/'
        std::uint64_t size_bytes;
        std::int64_t modified;
        std::uint64_t inode;
        std::int64_t device;
        std::int64_t changed_ns;
    };
    static constexpr std::uint32_t kNoFolder = 0xFFFF'FFFF;
    // Path bytes in blocks that never move.
    class PathPool {
    public:
        std::string_view add(std::string_view text);

    private:
        static constexpr std::size_t kBlockBytes = 1 << 20;
        std::vector<std::unique_ptr<char[]>> blocks_;
        std::size_t used_ = kBlockBytes;  // in the last block
    };

    [[nodiscard]] filesystem::FileRecord record(std::uint32_t index) const;

    std::uint64_t min_size_bytes_;
    bool collect_images_;
    // Passed the size and package tests, in walk order; a deque, since growing
    // never moves the records already kept.
    std::deque<Compact> records_;
    PathPool paths_;
    // The folders' texts, in `paths_`; one per run of records met in the same
    // folder (the walk hands a folder's files over together, its subfolders
    // in between).
    std::vector<std::string_view> folders_;
    bool settled_ = false;
    // The groups: their records' indexes, group after group, and each one's
    // [begin, end) in `members_`.
    std::vector<std::uint32_t> members_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> groups_;
    std::vector<filesystem::FileRecord> images_;
};

// What the hashing stage learned of a list of small files whose whole
// contents the partial hashes read: per member, its byte class (equal
// classes, equal bytes) and the BLAKE3 of its content, which the hash cache
// already holds (stored with the partial hash). Verifying then needs no
// second read of them.
struct ReadAhead {
    std::vector<std::size_t> byte_class;
    std::vector<std::string> blake3;
};

// Members sharing one partial hash, in walk order.
struct PartialGroup {
    MemberList members;
    std::optional<ReadAhead> read_ahead;
    // Per member, the full hash the cache held when the partial hashes were
    // looked up (none where it held none); empty when not looked up.
    std::vector<std::optional<std::string>> cached_full_hashes;
};

// One size group split by partial hash: the lists of two or more members
// sharing one, in walk order. A member that cannot be hashed is dropped and
// counted in errors; the only failure is the checkpoint's. `scratch`, when
// given, holds the small files' contents while the group is hashed, so that
// a thread hashing group after group reuses one buffer.
// The lists take the group's members over.
[[nodiscard]] error::Result<std::vector<PartialGroup>> split_by_partial_hash(
    filesystem::HashCacheSession& cache, MemberList group, jobs::JobProgress& progress,
    std::vector<std::byte>* scratch = nullptr);

// One partial-hash group split by full BLAKE3 hash; lists of files up to
// kByteVerifyLimit keep only the members byte-identical to their first one.
// Each list of two or more becomes an exact group (and one finding).
[[nodiscard]] error::Result<std::vector<DuplicateGroup>> confirm_duplicates(
    filesystem::HashCacheSession& cache, const filesystem::SafetyPolicy& policy,
    filesystem::SafetyLookupCache& lookups, PartialGroup group, jobs::JobProgress& progress,
    const KeepFolders* keep_folders = nullptr);

// Indexing, hashing, verifying and (when asked) comparing images over the
// options' roots, already checked; the groups sorted by reclaimable bytes, largest first, exact
// groups before similar ones among equal values. The hashes taken go to `cache`,
// whose rows may still be on their way to the database when this returns.
[[nodiscard]] error::Result<std::vector<DuplicateGroup>> find_duplicates(filesystem::HashCacheSession& cache,
                                                                         const filesystem::SafetyPolicy& policy,
                                                                         const DuplicateOptions& options,
                                                                         jobs::JobProgress& progress);

// The body of the "duplicates" job: find_duplicates, then the scan-history
// row {"groups", "reclaimableBytes"} (exact groups only in the bytes); the
// result is the JSON array of the groups, as text.
[[nodiscard]] error::Result<jobs::JobOutcome> run_duplicates_job(state::AppState& state,
                                                                 const DuplicateOptions& options,
                                                                 jobs::JobProgress& progress);

}  // namespace velmor::duplicates

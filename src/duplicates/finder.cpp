#include "duplicates/finder.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <tuple>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "database/connection.hpp"
#include "jobs/fan_out.hpp"
#include "duplicates/keep.hpp"
#include "duplicates/similar.hpp"
#include "filesystem/content_hash.hpp"
#include "filesystem/file_starts.hpp"
#include "filesystem/file_compare.hpp"
#include "filesystem/hash_cache.hpp"
#include "filesystem/lockstep_read.hpp"
#include "filesystem/safety.hpp"
#include "filesystem/walk.hpp"
#include "jobs/outcome.hpp"
#include "jobs/progress.hpp"
#include "state/app_state.hpp"
#include "state/scan_history.hpp"
#include "support/blake3.hpp"
#include "support/scan_thread_heap.hpp"

namespace velmor::duplicates {
namespace {

using filesystem::FileRecord;
using filesystem::HashKind;
using jobs::costliest_first;
using jobs::fan_out;

constexpr std::array<std::string_view, 5> kOptionFields{"roots", "minSizeBytes", "includeSimilarImages",
                                                        "similarityThreshold", "includeHidden"};

// Members grouped by a hash text, lists in the order their first member came.
template <class Member>
class ListsByHash {
public:
    void add(std::string hash, Member member) {
        const auto [slot, inserted] = slot_of_hash_.try_emplace(std::move(hash), lists_.size());
        if (inserted) lists_.push_back({slot->first, {}});
        lists_[slot->second].members.push_back(std::move(member));
    }
    struct List {
        std::string hash;
        std::vector<Member> members;
    };
    [[nodiscard]] std::vector<List>& lists() { return lists_; }

private:
    std::unordered_map<std::string, std::size_t> slot_of_hash_;
    std::vector<List> lists_;
};

using HashLists = std::vector<ListsByHash<FileRecord>::List>;

bool answered_by_cache(const MemberList& group, const std::vector<std::optional<std::string>>& hashes);

// Step 3 of verifying when the files are compared pair by pair: every member
// compared with the first one; members that differ, or whose comparison
// fails, leave the scan.
MemberList keep_identical_to_first(MemberList members) {
    MemberList identical;
    identical.push_back(std::move(members.front()));
    for (std::size_t i = 1; i < members.size(); ++i) {
        const auto equal = filesystem::files_equal(identical.front().path, members[i].path);
        if (equal && *equal) identical.push_back(std::move(members[i]));
    }
    return identical;
}

// The full hash the cache holds for member `i` of the group: the one the
// hashing stage found, or (for a group built otherwise) looked up now.
std::optional<std::string> cached_full_hash(filesystem::HashCacheSession& cache, const PartialGroup& group,
                                            std::size_t i) {
    if (group.cached_full_hashes.size() == group.members.size()) return group.cached_full_hashes[i];
    return cache.find_cached_hash(group.members[i], HashKind::Blake3);
}

// Verifying one partial-hash group in two passes: each member's full hash
// (cached or read), then, up to the limit, each list's members read again
// beside the first one. For sets too large to hold open at once, and for
// files past the limit, which are hashed only.
error::Result<HashLists> identical_in_two_passes(filesystem::HashCacheSession& cache, const PartialGroup& group,
                                                 bool verified, jobs::JobProgress& progress) {
    ListsByHash<FileRecord> by_hash;
    std::vector<std::optional<std::string>> cached_hashes(group.members.size());
    for (std::size_t i = 0; i < group.members.size(); ++i) {
        const FileRecord& member = group.members[i];
        if (auto control = jobs::check_job_control(progress); !control) return error::fail(control.error());
        jobs::record_scanned_item(progress, member.path, member.size_bytes);
        std::optional<std::string> cached = cached_full_hash(cache, group, i);
        cached_hashes[i] = cached;
        auto hash = cached ? error::Result<std::string>(std::move(*cached))
                           : cache.cached_file_hash(member, HashKind::Blake3);
        if (!hash) {
            progress.errors.fetch_add(1);
            continue;
        }
        by_hash.add(std::move(*hash), member);
    }
    // As in the one-pass read: nothing is read again when the cache answers for all.
    const bool all_cached = answered_by_cache(group.members, cached_hashes);
    for (auto& list : by_hash.lists()) {
        if (verified && !all_cached && list.members.size() >= 2) {
            list.members = keep_identical_to_first(std::move(list.members));
        }
    }
    return std::move(by_hash.lists());
}

// Whether the cache answers for every member without reading any: each has
// a cached full hash (kept only while size, modification time and inode are
// those of the walk), and each is still, now, the file the walk met (device,
// inode, size and change time), so it was not rewritten since. Equal BLAKE3
// hashes are equal contents.
// A file changed within the last seconds may be changed again within the
// same tick of the file system's clock, keeping its change time: it is read.
bool answered_by_cache(const MemberList& group, const std::vector<std::optional<std::string>>& hashes) {
    constexpr std::int64_t kSettledNs = 2'000'000'000;
    const std::int64_t settled_before =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count() -
        kSettledNs;
    return std::all_of(hashes.begin(), hashes.end(), [](const auto& hash) { return hash.has_value(); }) &&
           std::all_of(group.begin(), group.end(), [&](const FileRecord& member) {
               return member.changed_ns < settled_before && filesystem::unchanged_since_record(member);
           });
}

// The members a one-pass read must cover: none when the cache answers for
// all, else all of them (a missing hash may match any other, and a file
// changed since the walk is compared as it is now).
std::vector<std::size_t> members_to_read(const MemberList& group,
                                         const std::vector<std::optional<std::string>>& hashes) {
    std::vector<std::size_t> chosen;
    if (answered_by_cache(group, hashes)) return chosen;
    for (std::size_t i = 0; i < hashes.size(); ++i) chosen.push_back(i);
    return chosen;
}

error::Result<std::vector<filesystem::LockstepOutcome>> read_chosen(const MemberList& group,
                                                                    const std::vector<std::optional<std::string>>& hashes,
                                                                    const std::vector<std::size_t>& chosen,
                                                                    jobs::JobProgress& progress) {
    std::vector<filesystem::LockstepFile> files;
    for (const std::size_t i : chosen) files.push_back({group[i].path, !hashes[i]});
    return filesystem::read_in_lockstep(files, [&] { return jobs::check_job_control(progress); });
}

// What a lockstep read of the chosen members would give, from the contents
// the hashing stage read.
error::Result<std::vector<filesystem::LockstepOutcome>> outcomes_read_ahead(const ReadAhead& read_ahead,
                                                                            const std::vector<std::size_t>& chosen) {
    std::vector<filesystem::LockstepOutcome> outcomes(chosen.size());
    for (std::size_t k = 0; k < chosen.size(); ++k) {
        outcomes[k].byte_class = read_ahead.byte_class[chosen[k]];
        outcomes[k].blake3 = read_ahead.blake3[chosen[k]];
    }
    return outcomes;
}

// A budget for the contents a size group keeps while it is hashed.
constexpr std::uint64_t kReadAheadBytes = 2 * 1024 * 1024;

// The byte class of each of `count` contents of one size (content(k) gives
// content k), numbered in order of first appearance: each is compared with
// the first content of every class met so far, whose indexes go to `firsts`.
template <class Content>
std::vector<std::size_t> byte_classes(std::size_t count, const Content& content, std::vector<std::size_t>& firsts) {
    std::vector<std::size_t> classes;
    classes.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        const std::span<const std::byte> bytes = content(k);
        std::size_t byte_class = 0;
        while (byte_class < firsts.size() &&
               std::memcmp(content(firsts[byte_class]).data(), bytes.data(), bytes.size()) != 0) {
            ++byte_class;
        }
        if (byte_class == firsts.size()) firsts.push_back(k);
        classes.push_back(byte_class);
    }
    return classes;
}

// What a lockstep read of the chosen members would give, for small files read
// whole in one go (a group whose partial hashes were cached has not read
// them): each class hashed once, when a member of it lacks a hash. None when
// the files are too large for it, or when any read is not the whole file at
// the walk's size: the lockstep read takes those.
std::optional<std::vector<filesystem::LockstepOutcome>> outcomes_read_whole(
    const MemberList& group, const std::vector<std::optional<std::string>>& hashes,
    const std::vector<std::size_t>& chosen) {
    const std::uint64_t size = group.empty() ? 0 : group.front().size_bytes;
    if (chosen.empty() || size == 0 || size > filesystem::kWholeInPartialBytes ||
        size * chosen.size() > kReadAheadBytes) {
        return std::nullopt;
    }
    // One byte more than the size: a file that grew since the walk shows it.
    const std::size_t slot_bytes = size + 1;
    const std::span<std::byte> memory = filesystem::thread_read_buffer(slot_bytes * chosen.size());
    const auto content = [&](std::size_t k) {
        return std::span<const std::byte>(memory.data() + k * slot_bytes, size);
    };

    std::vector<filesystem::FileStart> starts;
    starts.reserve(chosen.size());
    for (std::size_t k = 0; k < chosen.size(); ++k) {
        starts.push_back({&group[chosen[k]].path, std::span(memory.data() + k * slot_bytes, slot_bytes)});
    }
    filesystem::read_file_starts(starts);
    const bool all_whole = std::all_of(starts.begin(), starts.end(), [&](const filesystem::FileStart& start) {
        return start.result == static_cast<std::int64_t>(size);
    });
    if (!all_whole) return std::nullopt;

    std::vector<std::size_t> firsts;
    const std::vector<std::size_t> classes = byte_classes(chosen.size(), content, firsts);
    std::vector<std::optional<std::string>> class_hashes(firsts.size());
    std::vector<filesystem::LockstepOutcome> outcomes(chosen.size());
    for (std::size_t k = 0; k < chosen.size(); ++k) {
        outcomes[k].byte_class = classes[k];
        if (hashes[chosen[k]]) continue;  // only compared
        std::optional<std::string>& hash = class_hashes[classes[k]];
        if (!hash) hash = support::blake3_hex(content(firsts[classes[k]]));
        outcomes[k].blake3 = hash;
    }
    return outcomes;
}

// Verifying one partial-hash group of files up to the limit in one pass: the
// members are read side by side, once each, hashing those the cache has no
// hash for and comparing all of them; then each hash list keeps the members
// of its first member's byte class, as the pairwise comparison would.
error::Result<HashLists> identical_in_one_pass(filesystem::HashCacheSession& cache, PartialGroup& partial_group,
                                               jobs::JobProgress& progress) {
    MemberList& group = partial_group.members;
    const std::optional<ReadAhead>& read_ahead = partial_group.read_ahead;
    std::vector<std::optional<std::string>> hashes(group.size());
    for (std::size_t i = 0; i < group.size(); ++i) {
        if (auto control = jobs::check_job_control(progress); !control) return error::fail(control.error());
        jobs::record_scanned_item(progress, group[i].path, group[i].size_bytes);
        hashes[i] = cached_full_hash(cache, partial_group, i);
    }
    // A member left unread has a hash no other member holds: its class is never compared.
    std::vector<std::size_t> byte_class(group.size(), 0);
    const std::vector<std::size_t> chosen = members_to_read(group, hashes);
    error::Result<std::vector<filesystem::LockstepOutcome>> read;
    if (chosen.empty()) {
        read = std::vector<filesystem::LockstepOutcome>{};
    } else if (read_ahead) {
        read = outcomes_read_ahead(*read_ahead, chosen);
    } else if (auto whole = outcomes_read_whole(group, hashes, chosen)) {
        read = std::move(*whole);
    } else {
        read = read_chosen(group, hashes, chosen, progress);
    }
    if (!read) return error::fail(std::move(read.error()));
    for (std::size_t k = 0; k < chosen.size(); ++k) {
        const std::size_t i = chosen[k];
        filesystem::LockstepOutcome& outcome = (*read)[k];
        byte_class[i] = outcome.byte_class;
        if (hashes[i] || !outcome.blake3) continue;
        // Hashes read ahead went to the cache with the partial hashes.
        if (!read_ahead) cache.store_hash(group[i], HashKind::Blake3, *outcome.blake3);
        hashes[i] = std::move(outcome.blake3);
    }

    ListsByHash<std::size_t> by_hash;
    for (std::size_t i = 0; i < group.size(); ++i) {
        if (!hashes[i]) {
            progress.errors.fetch_add(1);  // the full hash failed
            continue;
        }
        by_hash.add(std::move(*hashes[i]), i);
    }
    HashLists lists;
    for (auto& [hash, members] : by_hash.lists()) {
        MemberList identical;
        for (const std::size_t i : members) {
            if (byte_class[i] == byte_class[members.front()]) identical.push_back(std::move(group[i]));
        }
        lists.push_back({std::move(hash), std::move(identical)});
    }
    return lists;
}

// The hashes of a member that the cache holds, found in one search of its path.
struct CachedHashes {
    std::optional<std::string> partial;
    std::optional<std::string> full;
};

std::vector<CachedHashes> find_cached_hashes(filesystem::HashCacheSession& cache, const MemberList& group) {
    static constexpr std::array kKinds{HashKind::PartialHash, HashKind::Blake3};
    std::vector<CachedHashes> cached(group.size());
    for (std::size_t i = 0; i < group.size(); ++i) {
        std::array<std::optional<std::string>, 2> found;
        cache.find_cached_hashes(group[i], kKinds, found);
        cached[i] = {std::move(found[0]), std::move(found[1])};
    }
    return cached;
}

// The partial hash of a member the cache has none for, read from its file and stored.
error::Result<std::string> read_partial_hash(filesystem::HashCacheSession& cache, const FileRecord& member) {
    auto hash = filesystem::partial_hash_hex(member.path, member.size_bytes);
    if (hash) cache.store_hash(member, HashKind::PartialHash, *hash);
    return hash;
}

// The whole contents of a size group's small files, read once for their
// partial hashes and kept for verifying: each list that then shares a
// partial hash is split into byte classes and hashed from memory. Only
// for files that the partial hash reads whole, and only within the budget;
// otherwise every member is hashed as usual.
class SmallContents {
public:
    SmallContents(const MemberList& group, std::vector<std::byte>* scratch) : group_(group), scratch_(scratch) {
        const std::uint64_t size = group.empty() ? 0 : group.front().size_bytes;
        if (size == 0 || size > filesystem::kWholeInPartialBytes || size * group.size() > kReadAheadBytes) return;
        // One byte more than the size: a file that grew since the walk shows it.
        slot_bytes_ = size + 1;
        read_.assign(group.size(), false);
        partial_.resize(group.size());
    }

    [[nodiscard]] bool active() const { return slot_bytes_ != 0; }

    // Reads, all in one go, every member whose partial hash the cache does not
    // hold; partial_hash() then hashes what was read.
    void read_uncached(const std::vector<CachedHashes>& cached) {
        whole_.assign(group_.size(), false);
        std::vector<filesystem::FileStart> starts;
        std::vector<std::size_t> members;
        for (std::size_t i = 0; i < group_.size(); ++i) {
            if (cached[i].partial) continue;
            // Taken at the first read: a rescan finds the partial hashes cached.
            if (memory_ == nullptr) take_memory();
            starts.push_back({&group_[i].path, slot(i)});
            members.push_back(i);
        }
        filesystem::read_file_starts(starts);
        for (std::size_t k = 0; k < starts.size(); ++k) {
            // The walk's size exactly, asked for one byte more: the whole file as the
            // walk saw it. Anything else (a failure too) takes the usual way.
            whole_[members[k]] = starts[k].result == static_cast<std::int64_t>(group_[members[k]].size_bytes);
        }
    }

    // The partial hash of a member the cache has none for: one of the content
    // read whole by read_uncached(), which is kept (and goes to the cache with
    // store()); else read from the file.
    error::Result<std::string> partial_hash(filesystem::HashCacheSession& cache, std::size_t i) {
        const FileRecord& member = group_[i];
        if (!whole_[i]) return read_partial_hash(cache, member);
        read_[i] = true;
        // A copy read earlier in the group has this one's partial hash: the
        // hash covers the size, equal here, and the bytes.
        const std::uint64_t sample = sample_of(i);
        if (const auto copy = earlier_copy(i, sample)) {
            partial_[i] = partial_[*copy];
        } else {
            partial_[i] = filesystem::partial_hash_of_content_hex(member.size_bytes, content(i));
            firsts_by_sample_.emplace(sample, i);
        }
        return partial_[i];
    }

    // The partial hashes of the members read here, each in one row write with
    // the full hash that `ahead` (of the list of `members`) holds for it, if any.
    void store(filesystem::HashCacheSession& cache, const std::vector<std::size_t>& members,
               const ReadAhead& ahead) {
        for (std::size_t k = 0; k < members.size(); ++k) {
            const std::size_t i = members[k];
            const std::array<filesystem::StoredHash, 2> hashes{
                filesystem::StoredHash{HashKind::PartialHash, std::move(partial_[i])},
                filesystem::StoredHash{HashKind::Blake3, ahead.blake3[k]}};
            cache.store_hashes(group_[i], hashes);
            read_[i] = false;
        }
    }
    // ... and the partial hashes of the others read here, alone.
    void store_rest(filesystem::HashCacheSession& cache) {
        for (std::size_t i = 0; i < read_.size(); ++i) {
            if (read_[i]) cache.store_hash(group_[i], HashKind::PartialHash, std::move(partial_[i]));
        }
    }

    // The byte classes and full hashes of `members` (indexes into the group),
    // when every one of them was read here.
    std::optional<ReadAhead> read_ahead(const std::vector<std::size_t>& members) const {
        if (!active() || !std::all_of(members.begin(), members.end(), [&](std::size_t i) { return read_[i]; })) {
            return std::nullopt;
        }
        ReadAhead ahead;
        std::vector<std::size_t> firsts;  // the first of each class, as an index into `members`
        const auto member_content = [&](std::size_t k) { return content(members[k]); };
        ahead.byte_class = byte_classes(members.size(), member_content, firsts);
        std::vector<std::string> hashes;  // each class's hash
        for (const std::size_t first : firsts) hashes.push_back(support::blake3_hex(content(members[first])));
        for (const std::size_t byte_class : ahead.byte_class) ahead.blake3.push_back(hashes[byte_class]);
        return ahead;
    }

private:
    // At most this many earlier contents are compared with a new member; one
    // that matches none is hashed, so near-equal members cost no more than
    // hashing them.
    static constexpr std::size_t kMaxCompared = 4;

    // Eight bytes each at the start, the middle and the end, mixed: members
    // whose samples differ cannot be copies.
    std::uint64_t sample_of(std::size_t i) const {
        const std::span<const std::byte> bytes = content(i);
        const std::size_t n = bytes.size();
        std::uint64_t sample = 0;
        for (const std::size_t at : {std::size_t{0}, n / 2, n > 8 ? n - 8 : 0}) {
            std::uint64_t word = 0;
            std::memcpy(&word, bytes.data() + at, std::min<std::size_t>(8, n - at));
            sample = (sample ^ word) * 0x9E3779B97F4A7C15ULL;
            sample ^= sample >> 29;
        }
        return sample;
    }

    // A member read before `i` (whose sample is `sample`) with the same bytes,
    // found among the first members of each content seen so far.
    std::optional<std::size_t> earlier_copy(std::size_t i, std::uint64_t sample) const {
        const auto [begin, end] = firsts_by_sample_.equal_range(sample);
        std::size_t compared = 0;
        for (auto it = begin; it != end && compared < kMaxCompared; ++it, ++compared) {
            if (same_content(it->second, i)) return it->second;
        }
        return std::nullopt;
    }

    void take_memory() {
        const std::size_t bytes = slot_bytes_ * group_.size();
        if (scratch_ == nullptr) {
            owned_ = std::make_unique_for_overwrite<std::byte[]>(bytes);
            memory_ = owned_.get();
            return;
        }
        if (scratch_->size() < bytes) scratch_->resize(bytes);
        memory_ = scratch_->data();
    }

    std::span<std::byte> slot(std::size_t i) const { return {memory_ + i * slot_bytes_, slot_bytes_}; }
    std::span<const std::byte> content(std::size_t i) const { return slot(i).first(group_[i].size_bytes); }
    // Members of one size group: equal sizes.
    bool same_content(std::size_t a, std::size_t b) const {
        return std::memcmp(content(a).data(), content(b).data(), group_[a].size_bytes) == 0;
    }

    const MemberList& group_;
    std::size_t slot_bytes_ = 0;
    std::vector<std::byte>* scratch_;
    std::unique_ptr<std::byte[]> owned_;  // without a scratch buffer
    std::byte* memory_ = nullptr;          // taken at the first read
    std::vector<bool> whole_;            // read whole by read_uncached()
    std::vector<bool> read_;             // read whole and hashed here, its partial hash not stored yet
    std::vector<std::string> partial_;  // the partial hashes of those
    // The members whose partial hash was taken from their bytes, by sample.
    std::unordered_multimap<std::uint64_t, std::size_t> firsts_by_sample_;
};

template <class T>
std::vector<T> flatten(std::vector<std::vector<T>> nested) {
    std::vector<T> flat;
    for (auto& part : nested) std::move(part.begin(), part.end(), std::back_inserter(flat));
    return flat;
}

std::uint64_t member_bytes(const MemberList& members) {
    return members.empty() ? 0 : members.front().size_bytes * members.size();
}

// Hashing: every size group split by partial hash on the job's arena.
// A group's records are built from the index as the group is taken, and
// given back once it is split: only the members of partial-hash groups stay.
error::Result<std::vector<PartialGroup>> hashing_stage(filesystem::HashCacheSession& cache,
                                                     CandidateIndex& candidates, jobs::JobProgress& progress,
                                                     tbb::task_arena& arena) {
    const std::size_t count = candidates.group_count();
    const auto order = costliest_first(count, [&](std::size_t i) { return candidates.group_size(i); });
    // Up to kReadAheadBytes per thread, for this stage only.
    tbb::enumerable_thread_specific<std::vector<std::byte>> scratch;
    auto split = fan_out(arena, order, count, [&](std::size_t i) {
        return split_by_partial_hash(cache, candidates.group_members(i), progress, &scratch.local());
    });
    if (!split) return error::fail(std::move(split.error()));
    return flatten(std::move(*split));
}

// Verifying: every partial-hash group confirmed on the job's arena.
error::Result<std::vector<DuplicateGroup>> verifying_stage(filesystem::HashCacheSession& cache,
                                                           const filesystem::SafetyPolicy& policy,
                                                           filesystem::SafetyLookupCache& lookups,
                                                           std::vector<PartialGroup>& lists,
                                                           jobs::JobProgress& progress, tbb::task_arena& arena) {
    const auto order = costliest_first(lists.size(), [&](std::size_t i) { return member_bytes(lists[i].members); });
    const KeepFolders keep_folders = KeepFolders::of(policy);
    // Each list is taken over by its confirmation: its members go to the
    // groups found, and what remains is given back at once.
    auto confirmed = fan_out(arena, order, lists.size(), [&](std::size_t i) {
        return confirm_duplicates(cache, policy, lookups, std::move(lists[i]), progress, &keep_folders);
    });
    if (!confirmed) return error::fail(std::move(confirmed.error()));
    return flatten(std::move(*confirmed));
}

// Comparing images: the candidates that are not already in an exact group.
error::Result<std::vector<DuplicateGroup>> similar_stage(filesystem::HashCacheSession& cache,
                                                         const filesystem::SafetyPolicy& policy,
                                                         filesystem::SafetyLookupCache& lookups,
                                                         std::vector<FileRecord> images,
                                                         const std::vector<DuplicateGroup>& exact,
                                                         const DuplicateOptions& options, jobs::JobProgress& progress,
                                                         tbb::task_arena& arena) {
    std::unordered_set<std::string> in_exact_groups;
    for (const DuplicateGroup& group : exact) {
        for (const DuplicateFile& file : group.files) in_exact_groups.insert(file.path);
    }
    std::erase_if(images, [&](const FileRecord& image) {
        return in_exact_groups.contains(error::display_text(image.path));
    });
    const std::uint32_t threshold = std::min(options.similarity_threshold, kMaxSimilarityThreshold);
    return group_similar_images(cache, policy, lookups, images, threshold, progress, arena);
}

// Records are sorted as compact keys, never through the records themselves:
// a comparison then touches no memory but the keys'.
struct SortKey {
    std::uint64_t first;
    std::uint64_t second;
    std::uint32_t index;  // walk order
    bool operator<(const SortKey& other) const {
        return std::tie(first, second, index) < std::tie(other.first, other.second, other.index);
    }
};

// The seen set: of the records sharing a (device, inode) pair, the first in
// walk order is taken.
template <class Records>
std::vector<bool> first_of_each_file(const Records& records) {
    std::vector<SortKey> keys;
    keys.reserve(records.size());
    for (std::uint32_t i = 0; i < records.size(); ++i) {
        keys.push_back({static_cast<std::uint64_t>(records[i].device), records[i].inode, i});
    }
    std::sort(keys.begin(), keys.end());
    std::vector<bool> taken(records.size(), false);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        taken[keys[i].index] = i == 0 || keys[i].first != keys[i - 1].first || keys[i].second != keys[i - 1].second;
    }
    return taken;
}

// The size index: the taken records' indexes in one run per size held twice
// or more, each in walk order, the runs in the order each size was first met;
// `members` holds the runs back to back, `groups` each one's [begin, end).
template <class Records>
void shared_sizes(const Records& records, const std::vector<bool>& taken, std::vector<std::uint32_t>& members,
                  std::vector<std::pair<std::uint32_t, std::uint32_t>>& groups) {
    std::vector<SortKey> keys;
    for (std::uint32_t i = 0; i < records.size(); ++i) {
        if (taken[i]) keys.push_back({records[i].size_bytes, 0, i});
    }
    std::sort(keys.begin(), keys.end());
    std::vector<std::pair<std::size_t, std::size_t>> runs;  // [begin, end) in `keys`, two or more records
    for (std::size_t begin = 0; begin < keys.size();) {
        std::size_t end = begin + 1;
        while (end < keys.size() && keys[end].first == keys[begin].first) ++end;
        if (end - begin >= 2) runs.emplace_back(begin, end);
        begin = end;
    }
    std::sort(runs.begin(), runs.end(),
              [&](const auto& a, const auto& b) { return keys[a.first].index < keys[b.first].index; });
    std::size_t total = 0;
    for (const auto& [begin, end] : runs) total += end - begin;
    members.clear();
    members.reserve(total);
    groups.clear();
    groups.reserve(runs.size());
    for (const auto& [begin, end] : runs) {
        const auto first = static_cast<std::uint32_t>(members.size());
        for (std::size_t i = begin; i < end; ++i) members.push_back(keys[i].index);
        groups.emplace_back(first, static_cast<std::uint32_t>(members.size()));
    }
}

}  // namespace

support::ReadResult<DuplicateOptions> read_duplicate_options(const nlohmann::json& value) {
    auto record = support::RecordReader::open(value, "DuplicateOptions", kOptionFields);
    if (!record) return tl::unexpected(std::move(record.error()));
    DuplicateOptions options;
    const support::ReadResult<void> read = support::first_refusal({
        support::read_required(*record, "roots", options.roots, support::read_string_list),
        support::read_field(*record, "minSizeBytes", options.min_size_bytes, support::read_u64),
        support::read_field(*record, "includeSimilarImages", options.include_similar_images, support::read_bool),
        support::read_field(*record, "similarityThreshold", options.similarity_threshold, support::read_u32),
        support::read_field(*record, "includeHidden", options.include_hidden, support::read_bool),
    });
    if (!read) return tl::unexpected(read.error());
    return options;
}

std::string_view CandidateIndex::PathPool::add(std::string_view text) {
    if (text.size() > kBlockBytes - used_) {
        // A text longer than a block (the system allows 4096 bytes) takes one of its own.
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(std::max(kBlockBytes, text.size())));
        used_ = 0;
    }
    char* at = blocks_.back().get() + used_;
    std::memcpy(at, text.data(), text.size());
    used_ += text.size();
    return {at, text.size()};
}

void CandidateIndex::add_duplicate_candidate(FileRecord record) {
    if (record.size_bytes < std::max<std::uint64_t>(min_size_bytes_, 1)) return;
    if (filesystem::is_package_path(record.path)) return;
    const std::string_view path = record.path;
    const std::size_t slash = path.rfind('/');
    std::uint32_t folder = kNoFolder;
    std::string_view name = path;
    if (slash != std::string_view::npos) {
        const std::string_view folder_text = path.substr(0, slash);
        if (folders_.empty() || folders_.back() != folder_text) folders_.push_back(paths_.add(folder_text));
        folder = static_cast<std::uint32_t>(folders_.size() - 1);
        name = path.substr(slash + 1);
    }
    records_.push_back(Compact{paths_.add(name).data(), static_cast<std::uint32_t>(name.size()), folder,
                               record.size_bytes, record.modified, record.inode, record.device, record.changed_ns});
}

FileRecord CandidateIndex::record(std::uint32_t index) const {
    const Compact& kept = records_[index];
    FileRecord record;
    const std::string_view name(kept.name, kept.name_size);
    if (kept.folder == kNoFolder) {
        record.path = name;
    } else {
        const std::string_view folder = folders_[kept.folder];
        record.path.reserve(folder.size() + 1 + name.size());
        record.path.append(folder).append(1, '/').append(name);
    }
    record.name = filesystem::file_name_text(record.path);
    record.extension = filesystem::file_extension_text(record.path);
    record.size_bytes = kept.size_bytes;
    record.modified = kept.modified;
    record.inode = kept.inode;
    record.device = kept.device;
    record.changed_ns = kept.changed_ns;
    return record;
}

std::size_t CandidateIndex::group_count() {
    settle();
    return groups_.size();
}

std::size_t CandidateIndex::group_size(std::size_t group) {
    settle();
    return groups_[group].second - groups_[group].first;
}

MemberList CandidateIndex::group_members(std::size_t group) const {
    const auto [begin, end] = groups_[group];
    MemberList members;
    members.reserve(end - begin);
    for (std::uint32_t i = begin; i < end; ++i) members.push_back(record(members_[i]));
    return members;
}

std::vector<MemberList> CandidateIndex::take_candidate_groups() {
    settle();
    std::vector<MemberList> groups;
    groups.reserve(groups_.size());
    for (std::size_t g = 0; g < groups_.size(); ++g) groups.push_back(group_members(g));
    release();
    return groups;
}

std::vector<FileRecord> CandidateIndex::take_image_candidates() {
    settle();
    return std::move(images_);
}

void CandidateIndex::release() {
    records_ = {};
    paths_ = {};
    folders_ = {};
    members_ = {};
    groups_ = {};
}

void CandidateIndex::settle() {
    if (settled_) return;
    settled_ = true;
    const std::vector<bool> taken = first_of_each_file(records_);
    for (std::uint32_t i = 0; i < records_.size() && collect_images_ && images_.size() < kMaxImageCandidates; ++i) {
        if (!taken[i]) continue;
        const std::string_view name(records_[i].name, records_[i].name_size);
        if (filesystem::file_kind_for_extension(filesystem::file_extension_text(name)) ==
            filesystem::FileKind::Image) {
            images_.push_back(record(i));
        }
    }
    shared_sizes(records_, taken, members_, groups_);
}

error::Result<std::vector<PartialGroup>> split_by_partial_hash(filesystem::HashCacheSession& cache,
                                                               MemberList group, jobs::JobProgress& progress,
                                                               std::vector<std::byte>* scratch) {
    // The full hashes too: a rescan's verifying then searches the cache no more.
    std::vector<CachedHashes> cached = find_cached_hashes(cache, group);
    SmallContents contents(group, scratch);
    if (contents.active()) contents.read_uncached(cached);
    ListsByHash<std::size_t> by_hash;
    error::Result<void> control;
    for (std::size_t i = 0; i < group.size(); ++i) {
        if (control = jobs::check_job_control(progress); !control) break;
        jobs::record_scanned_item(progress, group[i].path, 0);
        auto hash = cached[i].partial   ? error::Result<std::string>(std::move(*cached[i].partial))
                    : contents.active() ? contents.partial_hash(cache, i)
                                        : read_partial_hash(cache, group[i]);
        if (!hash) {
            progress.errors.fetch_add(1);
            continue;
        }
        by_hash.add(std::move(*hash), i);
    }
    std::vector<PartialGroup> split;
    std::vector<const std::vector<std::size_t>*> split_members;
    for (auto& list : by_hash.lists()) {
        if (!control || list.members.size() < 2) continue;
        PartialGroup& part = split.emplace_back();
        split_members.push_back(&list.members);
        for (const std::size_t i : list.members) part.cached_full_hashes.push_back(std::move(cached[i].full));
        if (list.members.size() <= filesystem::kLockstepMaxFiles) part.read_ahead = contents.read_ahead(list.members);
        if (part.read_ahead) contents.store(cache, list.members, *part.read_ahead);
    }
    contents.store_rest(cache);  // a stopped scan keeps the partial hashes it took
    if (!control) return error::fail(std::move(control.error()));
    // The members are taken over once the stores above have used them.
    for (std::size_t k = 0; k < split.size(); ++k) {
        split[k].members.reserve(split_members[k]->size());
        for (const std::size_t i : *split_members[k]) split[k].members.push_back(std::move(group[i]));
    }
    return split;
}

error::Result<std::vector<DuplicateGroup>> confirm_duplicates(filesystem::HashCacheSession& cache,
                                                              const filesystem::SafetyPolicy& policy,
                                                              filesystem::SafetyLookupCache& lookups,
                                                              PartialGroup group, jobs::JobProgress& progress,
                                                              const KeepFolders* keep_folders) {
    // Members of a partial-hash group share one size: the partial hash covers it.
    const MemberList& files = group.members;
    const bool verified = !files.empty() && files.front().size_bytes <= kByteVerifyLimit;
    auto lists = verified && files.size() <= filesystem::kLockstepMaxFiles
                     ? identical_in_one_pass(cache, group, progress)
                     : identical_in_two_passes(cache, group, verified, progress);
    if (!lists) return error::fail(std::move(lists.error()));
    std::vector<DuplicateGroup> groups;
    for (auto& [hash, members] : *lists) {
        if (members.size() < 2) continue;
        progress.findings.fetch_add(1);
        groups.push_back(
            recommend_copy_to_keep(policy, DuplicateKind::Exact, hash, std::move(members), verified, &lookups,
                                   keep_folders));
    }
    return groups;
}

error::Result<std::vector<DuplicateGroup>> find_duplicates(filesystem::HashCacheSession& cache,
                                                           const filesystem::SafetyPolicy& policy,
                                                           const DuplicateOptions& options,
                                                           jobs::JobProgress& progress) {
    const std::vector<std::string>& roots = options.roots;
    // The cached hashes under the roots are read while the walk runs; the
    // thread is joined before the first lookup.
    std::jthread prefetching([&cache, &roots] {
        support::prepare_scan_thread_heap();
        cache.prefetch(roots);
    });

    // The walk, the size index and the parallel stages of this job all run in
    // its own arena, isolated from the work of other jobs. One arena for all:
    // a thread that runs out of work in an arena waits there a while, yielding,
    // before it serves another, and with every core busy each yield gives a
    // whole time slice away (the hashing stage began with half its threads
    // for a quarter of a second).
    tbb::task_arena arena;

    jobs::set_job_phase(progress, "indexing");
    CandidateIndex index(options.min_size_bytes, options.include_similar_images);
    auto walked = filesystem::scan_walk_parallel(
        roots, options.include_hidden, progress,
        [&](FileRecord record, filesystem::ScannedItemKind) { index.add_duplicate_candidate(std::move(record)); },
        arena);
    if (!walked) return error::fail(std::move(walked.error()));
    arena.execute([&] { index.settle(); });
    std::uint64_t candidate_files = 0;
    for (std::size_t g = 0; g < index.group_count(); ++g) candidate_files += index.group_size(g);
    progress.total.store(candidate_files);
    progress.files_scanned.store(0);
    std::vector<FileRecord> images = index.take_image_candidates();
    prefetching.join();

    filesystem::SafetyLookupCache lookups;
    jobs::set_job_phase(progress, "hashing");
    auto partial_groups = hashing_stage(cache, index, progress, arena);
    index.release();
    if (!partial_groups) return error::fail(std::move(partial_groups.error()));

    jobs::set_job_phase(progress, "verifying");
    auto groups = verifying_stage(cache, policy, lookups, *partial_groups, progress, arena);
    if (!groups) return error::fail(std::move(groups.error()));

    if (options.include_similar_images && !images.empty()) {
        jobs::set_job_phase(progress, "comparing images");
        auto similar = similar_stage(cache, policy, lookups, std::move(images), *groups, options, progress, arena);
        if (!similar) return error::fail(std::move(similar.error()));
        std::move(similar->begin(), similar->end(), std::back_inserter(*groups));
    }
    std::stable_sort(groups->begin(), groups->end(), [](const DuplicateGroup& a, const DuplicateGroup& b) {
        return a.reclaimable_bytes > b.reclaimable_bytes;
    });
    return groups;
}

error::Result<jobs::JobOutcome> run_duplicates_job(state::AppState& state, const DuplicateOptions& options,
                                                   jobs::JobProgress& progress) {
    std::string groups_text;
    nlohmann::json summary;
    {
        // The session's writer still has the last hashes to store when the
        // groups are found; the result text is written meanwhile, and the
        // session ends (every row written) before the job does.
        filesystem::HashCacheSession cache(*state.db);
        auto groups = find_duplicates(cache, *state.safety, options, progress);
        if (!groups) return error::fail(std::move(groups.error()));
        std::uint64_t exact_reclaimable = 0;
        for (const DuplicateGroup& group : *groups) {
            if (group.kind == DuplicateKind::Exact) exact_reclaimable += group.reclaimable_bytes;
        }
        summary = {{"groups", groups->size()}, {"reclaimableBytes", exact_reclaimable}};
        groups_text = groups_json_text(*groups);
    }
    if (auto recorded = state::record_scan_history(*state.db, "duplicates", progress, summary); !recorded) {
        return error::fail(std::move(recorded.error()));
    }
    return jobs::JobOutcome::from_text(std::move(groups_text));
}

}  // namespace velmor::duplicates

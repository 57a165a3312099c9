/*
 * Finds images that look alike and turns them into groups. hash_images computes the perceptual
 * hashes in parallel, join_close_pairs compares them pair by pair and records matches in a
 * union-find forest, and group_similar_images collects the classes of that forest and passes those
 * with two or more members to build_similar_group. The forest, the decoded hashes and the classes
 * all use indexes into the same vector of hashed images, which must not change once joining has
 * begun. Stops are noticed through the job's control between and within the steps.
 */
#include "duplicates/similar.hpp"

#include <bit>
#include <cstring>
#include <numeric>
#include <optional>
#include <string>
#include <unordered_map>

#include "jobs/fan_out.hpp"
#include "duplicates/keep.hpp"
#include "filesystem/hash_cache.hpp"
#include "filesystem/image_hash.hpp"
#include "jobs/progress.hpp"

namespace velmor::duplicates {
namespace {

using filesystem::FileRecord;
using jobs::fan_out;

// The comparison loop checks the job's control once per this many rows.
constexpr std::size_t kSimilarCheckpointInterval = 256;

struct HashedImage {
    FileRecord record;
    std::string hash;  // the text form the hash cache keeps
};

// A decoded perceptual hash. Hashes of the usual 8 bytes are also kept as one
// word, so that most pairs cost one XOR and one population count.
struct DecodedHash {
    std::vector<std::uint8_t> bytes;
    std::optional<std::uint64_t> word;
};

// Gives nullopt for text that is not a perceptual hash; join_close_pairs then leaves that image
// unjoined.
std::optional<DecodedHash> decode(const std::string& text) {
    auto bytes = filesystem::decode_perceptual_hash(text);
    if (!bytes) return std::nullopt;
    DecodedHash decoded{std::move(*bytes), std::nullopt};
    if (decoded.bytes.size() == sizeof(std::uint64_t)) {
        std::uint64_t word = 0;
        // Byte order does not matter here, since the word is only XORed with others loaded the
        // same way and its bits counted.
        std::memcpy(&word, decoded.bytes.data(), sizeof word);
        decoded.word = word;
    }
    return decoded;
}

// Counts differing bits: words ending in 0xF0 and 0xF3 and otherwise equal XOR to 0x03, a distance
// of 2. The byte-wise call serves pairs in which a hash is not 8 bytes long.
std::uint32_t distance(const DecodedHash& a, const DecodedHash& b) {
    if (a.word && b.word) return static_cast<std::uint32_t>(std::popcount(*a.word ^ *b.word));
    return filesystem::perceptual_hash_distance(a.bytes, b.bytes);
}

// Step 1: each image hashed by itself; an image that meets a stop at its
// checkpoint, or cannot be hashed, is simply left out.
std::vector<HashedImage> hash_images(filesystem::HashCacheSession& cache, const std::vector<FileRecord>& candidates,
                                     jobs::JobProgress& progress, tbb::task_arena& arena) {
    std::vector<std::size_t> order(candidates.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    auto hashes = fan_out(arena, order, candidates.size(),
                          [&](std::size_t i) -> error::Result<std::optional<std::string>> {
                              // A stop becomes an empty result instead of an error, so the caller
                              // must check the control again before using the list.
                              if (!jobs::check_job_control(progress)) return std::nullopt;
                              jobs::record_scanned_item(progress, candidates[i].path, 0);
                              auto hash = cache.cached_file_hash(candidates[i], filesystem::HashKind::Phash);
                              if (!hash) return std::nullopt;
                              return std::move(*hash);
                          });
    std::vector<HashedImage> images;
    if (!hashes) return images;  // the work above never fails
    // Walks the candidates in their own order, so the result does not depend on which thread
    // finished first. Left-out images shift the later ones, so an index into images is not an
    // index into candidates.
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if ((*hashes)[i]) images.push_back({candidates[i], std::move(*(*hashes)[i])});
    }
    return images;
}

// Steps 3 and 4: the union of every pair within the threshold.
error::Result<std::vector<std::size_t>> join_close_pairs(const std::vector<HashedImage>& images,
                                                         std::uint32_t threshold, jobs::JobProgress& progress) {
    std::vector<std::optional<DecodedHash>> decoded;
    decoded.reserve(images.size());
    // Decoded once up front, because each hash takes part in many comparisons: 1000 images make
    // 499,500 pairs.
    for (const HashedImage& image : images) decoded.push_back(decode(image.hash));
    std::vector<std::size_t> parents(images.size());
    std::iota(parents.begin(), parents.end(), std::size_t{0});
    for (std::size_t i = 0; i < images.size(); ++i) {
        // Comes before the skip below, so rows without a decoded hash cannot make the loop miss a
        // checkpoint.
        if (i % kSimilarCheckpointInterval == 0) {
            if (auto control = jobs::check_job_control(progress); !control) return error::fail(control.error());
        }
        if (!decoded[i]) continue;
        for (std::size_t j = i + 1; j < images.size(); ++j) {
            if (!decoded[j] || distance(*decoded[i], *decoded[j]) > threshold) continue;
            // The roots are linked, not i and j themselves, so that classes built earlier are
            // joined whole. With a threshold of 10, distances of 8 for A-B and 7 for B-C put A and
            // C in one class even if they are 15 apart.
            const std::size_t root_i = union_find_root(parents, i);
            const std::size_t root_j = union_find_root(parents, j);
            if (root_i != root_j) parents[root_i] = root_j;
        }
    }
    return parents;
}

// Needs at least one member. The indexes arrive in ascending order, so the hash, and with it the
// group id, comes from the earliest image in the class, whichever copy is kept.
DuplicateGroup build_similar_group(const filesystem::SafetyPolicy& policy, filesystem::SafetyLookupCache& lookups,
                                   const std::vector<HashedImage>& images, const std::vector<std::size_t>& members) {
    std::vector<FileRecord> records;
    records.reserve(members.size());
    for (const std::size_t index : members) records.push_back(images[index].record);
    DuplicateGroup group = recommend_copy_to_keep(policy, DuplicateKind::SimilarImage, images[members.front()].hash,
                                                  std::move(records), false, &lookups);
    group.recommendation_reason =
        "Visually similar images. " + group.recommendation_reason + " Similar images always need your review.";
    return group;
}

}  // namespace

// The first loop finds the root, the second repoints the path: with parents {1, 2, 2} and index 0
// the root is 2 and the forest becomes {2, 2, 2}. The index must be in range, and parent links
// must lead to an entry that is its own parent.
std::size_t union_find_root(std::vector<std::size_t>& parents, std::size_t index) {
    std::size_t root = index;
    while (parents[root] != root) root = parents[root];
    while (parents[index] != root) index = std::exchange(parents[index], root);
    return root;
}

error::Result<std::vector<DuplicateGroup>> group_similar_images(filesystem::HashCacheSession& cache,
                                                                const filesystem::SafetyPolicy& policy,
                                                                filesystem::SafetyLookupCache& lookups,
                                                                const std::vector<FileRecord>& candidates,
                                                                std::uint32_t threshold, jobs::JobProgress& progress,
                                                                tbb::task_arena& arena) {
    const std::vector<HashedImage> images = hash_images(cache, candidates, progress, arena);
    // hash_images drops images silently on a stop; without this check a cancelled scan would go on
    // with a partial list.
    if (auto control = jobs::check_job_control(progress); !control) return error::fail(control.error());
    auto parents = join_close_pairs(images, threshold, progress);
    if (!parents) return error::fail(parents.error());

    // Classes in the order of their lowest member, each in ascending order.
    std::vector<std::vector<std::size_t>> classes;
    // Needed because a root is not the lowest index of its class: joining 0 and 1 makes 1 the
    // root.
    std::unordered_map<std::size_t, std::size_t> class_of_root;
    for (std::size_t k = 0; k < images.size(); ++k) {
        const std::size_t root = union_find_root(*parents, k);
        // classes.size() is the position the new class takes on the next line. If 0 joins 3 and 1
        // joins 4 among five images, the classes are {0, 3}, {1, 4} and {2}, and the last gives no
        // group.
        const auto [slot, inserted] = class_of_root.try_emplace(root, classes.size());
        if (inserted) classes.emplace_back();
        classes[slot->second].push_back(k);
    }
    std::vector<DuplicateGroup> groups;
    for (const auto& members : classes) {
        if (members.size() >= 2) groups.push_back(build_similar_group(policy, lookups, images, members));
    }
    return groups;
}

}  // namespace velmor::duplicates

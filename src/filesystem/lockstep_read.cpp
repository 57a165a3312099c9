#include "filesystem/lockstep_read.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>
#include <utility>

#include "filesystem/read_only_file.hpp"
#include "support/blake3.hpp"

namespace velmor::filesystem {
namespace {

// What a thread keeps between reads, so that a scan's thousands of small sets
// allocate nothing: up to kRetainedReadBytes of pieces (or of a whole read)
// and the hashers of up to eight files (a hasher is 26 KiB). A larger set's
// are given back once it is read.
constexpr std::size_t kRetainedHashers = 8;

class Scratch {
public:
    // Room for `files` pieces, left uninitialised: only what a read filled is looked at.
    std::span<std::byte> pieces(std::size_t files, std::size_t piece_bytes) {
        const std::size_t bytes = files * piece_bytes;
        if (bytes > piece_capacity_) {
            pieces_ = std::make_unique_for_overwrite<std::byte[]>(bytes);
            piece_capacity_ = bytes;
        }
        return {pieces_.get(), bytes};
    }
    // `files` hashers, not yet started; each is started by emplace().
    std::span<std::optional<support::Blake3Hasher>> hashers(std::size_t files) {
        if (hashers_.size() < files) hashers_ = std::vector<std::optional<support::Blake3Hasher>>(files);
        for (std::size_t i = 0; i < files; ++i) hashers_[i].reset();
        return std::span(hashers_).first(files);
    }
    void trim() {
        if (piece_capacity_ > kRetainedReadBytes) {
            pieces_.reset();
            piece_capacity_ = 0;
        }
        if (hashers_.size() > kRetainedHashers) hashers_ = {};
    }

private:
    std::unique_ptr<std::byte[]> pieces_;
    std::size_t piece_capacity_ = 0;
    std::vector<std::optional<support::Blake3Hasher>> hashers_;
};

Scratch& thread_scratch() {
    thread_local Scratch scratch;
    return scratch;
}

// One file of the read.
struct Reader {
    std::optional<ReadOnlyFile> file;
    std::size_t count = 0;  // bytes in this file's current piece
};

constexpr std::size_t kNoHasher = static_cast<std::size_t>(-1);

// Files that read the same bytes so far. They share one hasher: identical
// bytes have one hash, so a set of copies is hashed once, not once per copy.
// When a class splits, each part that needs a hash goes on from a copy of the
// hasher as it was before the piece that told them apart.
struct ByteClass {
    std::vector<std::size_t> members;  // indexes into the files
    std::size_t hasher = kNoHasher;    // into the hashers; none while no member wants a hash
};

class LockstepRead {
public:
    LockstepRead(std::span<const LockstepFile> files, std::size_t piece_bytes)
        : files_(files),
          piece_bytes_(piece_bytes),
          readers_(files.size()),
          outcomes_(files.size()),
          memory_(thread_scratch().pieces(files.size(), piece_bytes)),
          hashers_(thread_scratch().hashers(files.size())) {}

    error::Result<std::vector<LockstepOutcome>> run(const std::function<error::Result<void>()>& between_pieces) {
        std::vector<ByteClass> open_classes;
        if (ByteClass opened = open_files(); !opened.members.empty()) open_classes.push_back(std::move(opened));
        std::uint64_t offset = 0;
        while (!open_classes.empty()) {
            if (auto go_on = between_pieces(); !go_on) return error::fail(std::move(go_on.error()));
            std::vector<ByteClass> next;
            for (ByteClass& byte_class : open_classes) {
                for (ByteClass& part : split_by_piece(read_piece(std::move(byte_class), offset))) {
                    keep_or_close(std::move(part), next);
                }
            }
            open_classes = std::move(next);
            offset += piece_bytes_;
        }
        return std::move(outcomes_);
    }

private:
    std::span<std::byte> piece(std::size_t i) { return memory_.subspan(i * piece_bytes_, piece_bytes_); }

    // Every file that opens joins the one starting class; the others end here.
    ByteClass open_files() {
        ByteClass opened;
        for (std::size_t i = 0; i < files_.size(); ++i) {
            auto file = ReadOnlyFile::open(files_[i].path);
            if (!file) {
                close_failed(i, std::move(file.error()));
                continue;
            }
            readers_[i].file.emplace(std::move(*file));
            opened.members.push_back(i);
        }
        if (wants_hash(opened.members)) opened.hasher = new_hasher();
        return opened;
    }

    bool wants_hash(const std::vector<std::size_t>& members) const {
        return std::any_of(members.begin(), members.end(), [&](std::size_t i) { return files_[i].hash; });
    }

    // A fresh slot: the hasher `from` copied, or a new one.
    std::size_t new_hasher(std::size_t from = kNoHasher) {
        assert(hashers_used_ < hashers_.size());
        if (from == kNoHasher) {
            hashers_[hashers_used_].emplace();
        } else {
            hashers_[hashers_used_] = hashers_[from];
        }
        return hashers_used_++;
    }

    // The class's members that read their piece at `offset`; a member that
    // fails leaves with a class of its own.
    ByteClass read_piece(ByteClass byte_class, std::uint64_t offset) {
        std::erase_if(byte_class.members, [&](std::size_t i) {
            const auto count = readers_[i].file->read_at(offset, piece(i));
            if (!count) {
                close_failed(i, error::app_error_from_io_at_path(count.error(), files_[i].path));
                return true;
            }
            readers_[i].count = *count;
            return false;
        });
        return byte_class;
    }

    // The class split by the piece just read (equal length and equal bytes),
    // each part's hasher then fed that piece once.
    std::vector<ByteClass> split_by_piece(ByteClass byte_class) {
        std::vector<ByteClass> parts;
        for (const std::size_t i : byte_class.members) {
            const auto same = [&](const ByteClass& part) {
                const std::size_t first = part.members.front();
                return readers_[first].count == readers_[i].count &&
                       std::memcmp(piece(first).data(), piece(i).data(), readers_[i].count) == 0;
            };
            const auto part = std::find_if(parts.begin(), parts.end(), same);
            if (part == parts.end()) {
                parts.push_back({{i}, kNoHasher});
            } else {
                part->members.push_back(i);
            }
        }
        hand_on_hasher(byte_class.hasher, parts);
        for (const ByteClass& part : parts) {
            if (part.hasher == kNoHasher) continue;
            const std::size_t first = part.members.front();
            hashers_[part.hasher]->update(std::span<const std::byte>(piece(first).first(readers_[first].count)));
        }
        return parts;
    }

    // The parts that want a hash go on from `hasher`, the state before this
    // piece: the first of them takes it over, the others copy it first.
    void hand_on_hasher(std::size_t hasher, std::vector<ByteClass>& parts) {
        if (hasher == kNoHasher) return;
        bool taken = false;
        for (ByteClass& part : parts) {
            if (!wants_hash(part.members)) continue;
            if (!taken) {
                taken = true;
                continue;  // takes `hasher` below, once the copies are made
            }
            part.hasher = new_hasher(hasher);
        }
        for (ByteClass& part : parts) {
            if (wants_hash(part.members) && part.hasher == kNoHasher) {
                part.hasher = hasher;
                break;
            }
        }
    }

    // A class is read on unless it reached the end (a short piece) or is one
    // file that only needed comparing. A class that reached the end gives its
    // one hash to each member that asked for it.
    void keep_or_close(ByteClass byte_class, std::vector<ByteClass>& open_classes) {
        const std::size_t first = byte_class.members.front();
        const bool at_end = readers_[first].count < piece_bytes_;
        if (!at_end && (byte_class.members.size() > 1 || files_[first].hash)) {
            open_classes.push_back(std::move(byte_class));
            return;
        }
        std::optional<std::string> hash;
        if (byte_class.hasher != kNoHasher) hash = hashers_[byte_class.hasher]->finalize_hex();
        for (const std::size_t i : byte_class.members) {
            outcomes_[i].byte_class = next_class_;
            if (files_[i].hash) outcomes_[i].blake3 = hash;
            readers_[i].file.reset();
        }
        ++next_class_;
    }

    void close_failed(std::size_t i, error::AppError failure) {
        outcomes_[i].failure = std::move(failure);
        outcomes_[i].byte_class = next_class_++;
        readers_[i].file.reset();
    }

    std::span<const LockstepFile> files_;
    std::size_t piece_bytes_;
    std::vector<Reader> readers_;
    std::vector<LockstepOutcome> outcomes_;
    std::span<std::byte> memory_;
    // A split adds one class per part but the first, so the classes that
    // ever held a hasher are never more than the files.
    std::span<std::optional<support::Blake3Hasher>> hashers_;
    std::size_t hashers_used_ = 0;
    std::size_t next_class_ = 0;
};

}  // namespace

error::Result<std::vector<LockstepOutcome>> read_in_lockstep(std::span<const LockstepFile> files,
                                                             const std::function<error::Result<void>()>& between_pieces,
                                                             std::size_t piece_bytes) {
    auto outcomes = LockstepRead(files, piece_bytes).run(between_pieces);
    thread_scratch().trim();
    return outcomes;
}

std::span<std::byte> thread_read_buffer(std::size_t bytes) {
    Scratch& scratch = thread_scratch();
    scratch.trim();  // a larger buffer than it keeps goes before a new one is taken
    return scratch.pieces(1, bytes);
}

}  // namespace velmor::filesystem

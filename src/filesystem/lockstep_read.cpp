#include "filesystem/lockstep_read.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "filesystem/read_only_file.hpp"
#include "support/blake3.hpp"

namespace velmor::filesystem {
namespace {

// What a thread keeps between reads, so that a scan's thousands of small sets
// allocate nothing: the pieces and the hashers of up to eight files (a
// hasher is 26 KiB). A larger set's are given back once it is read.
constexpr std::size_t kRetainedFiles = 8;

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
    void trim(std::size_t piece_bytes) {
        if (piece_capacity_ > kRetainedFiles * piece_bytes) {
            pieces_.reset();
            piece_capacity_ = 0;
        }
        if (hashers_.size() > kRetainedFiles) hashers_ = {};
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

using Members = std::vector<std::size_t>;  // indexes into the files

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
        std::vector<Members> open_classes;
        if (Members opened = open_files(); !opened.empty()) open_classes.push_back(std::move(opened));
        std::uint64_t offset = 0;
        while (!open_classes.empty()) {
            if (auto go_on = between_pieces(); !go_on) return error::fail(std::move(go_on.error()));
            std::vector<Members> next;
            for (const Members& members : open_classes) {
                for (Members& part : split_by_piece(read_piece(members, offset))) keep_or_close(std::move(part), next);
            }
            open_classes = std::move(next);
            offset += piece_bytes_;
        }
        for (std::size_t i = 0; i < readers_.size(); ++i) {
            if (hashers_[i] && !outcomes_[i].failure) outcomes_[i].blake3 = hashers_[i]->finalize_hex();
        }
        return std::move(outcomes_);
    }

private:
    std::span<std::byte> piece(std::size_t i) { return memory_.subspan(i * piece_bytes_, piece_bytes_); }

    // Every file that opens joins the one starting class; the others end here.
    Members open_files() {
        Members opened;
        for (std::size_t i = 0; i < files_.size(); ++i) {
            auto file = ReadOnlyFile::open(files_[i].path);
            if (!file) {
                close_failed(i, std::move(file.error()));
                continue;
            }
            readers_[i].file.emplace(std::move(*file));
            if (files_[i].hash) hashers_[i].emplace();
            opened.push_back(i);
        }
        return opened;
    }

    // The class's members that read their piece at `offset` (hashed at once);
    // a member that fails leaves with a class of its own.
    Members read_piece(const Members& members, std::uint64_t offset) {
        Members read;
        for (const std::size_t i : members) {
            Reader& reader = readers_[i];
            const auto count = reader.file->read_at(offset, piece(i));
            if (!count) {
                close_failed(i, error::app_error_from_io_at_path(count.error(), files_[i].path.native()));
                continue;
            }
            reader.count = *count;
            if (hashers_[i]) hashers_[i]->update(std::span<const std::byte>(piece(i).first(*count)));
            read.push_back(i);
        }
        return read;
    }

    // The members split by the piece just read: equal length and equal bytes.
    std::vector<Members> split_by_piece(const Members& members) {
        std::vector<Members> parts;
        for (const std::size_t i : members) {
            const auto same = [&](const Members& part) {
                const std::size_t first = part.front();
                return readers_[first].count == readers_[i].count &&
                       std::memcmp(piece(first).data(), piece(i).data(), readers_[i].count) == 0;
            };
            const auto part = std::find_if(parts.begin(), parts.end(), same);
            if (part == parts.end()) {
                parts.push_back({i});
            } else {
                part->push_back(i);
            }
        }
        return parts;
    }

    // A class is read on unless it reached the end (a short piece) or is one
    // file that only needed comparing.
    void keep_or_close(Members members, std::vector<Members>& open_classes) {
        const std::size_t first = members.front();
        const bool at_end = readers_[first].count < piece_bytes_;
        if (!at_end && (members.size() > 1 || files_[first].hash)) {
            open_classes.push_back(std::move(members));
            return;
        }
        for (const std::size_t i : members) {
            outcomes_[i].byte_class = next_class_;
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
    std::span<std::optional<support::Blake3Hasher>> hashers_;
    std::size_t next_class_ = 0;
};

}  // namespace

error::Result<std::vector<LockstepOutcome>> read_in_lockstep(std::span<const LockstepFile> files,
                                                             const std::function<error::Result<void>()>& between_pieces,
                                                             std::size_t piece_bytes) {
    auto outcomes = LockstepRead(files, piece_bytes).run(between_pieces);
    thread_scratch().trim(piece_bytes);
    return outcomes;
}

}  // namespace velmor::filesystem

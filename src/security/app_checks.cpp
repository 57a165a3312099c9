/*
 * Both checks turn answers from ProgramTrust about package ownership into Detection records.
 * verify_applications_step works in batches: it gathers the programs behind the desktop entries,
 * asks for their owners in one call, verifies each owning package in parallel, then walks the
 * owners again to build the findings. check_downloaded_executables judges a single file and leaves
 * at the first test that does not hold. They share no state of their own; the caller passes in the
 * ProgramTrust.
 */
#include "security/app_checks.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>

#include <tbb/parallel_for.h>

#include "support/path_components.hpp"
#include "filesystem/read_only_file.hpp"
#include "jobs/progress.hpp"
#include "platform/extended_attributes.hpp"
#include "security/desktop_entry.hpp"
#include "security/program_trust.hpp"

namespace velmor::security {
namespace {

constexpr std::uint64_t kMinDownloadBytes = 5;
// The upper bound is exclusive: 256 << 20 is 268,435,456, so a file of 268,435,455 bytes is still
// checked and one byte more is not.
constexpr std::uint64_t kMaxDownloadBytes = 256ULL << 20;

// Mach-O (32- and 64-bit) and universal binaries in either byte order, and
// ELF. The 64-bit universal header CA FE BA BF does not count.
constexpr std::array<std::array<unsigned char, 4>, 7> kProgramHeaders{{
    {0xCA, 0xFE, 0xBA, 0xBE}, {0xBE, 0xBA, 0xFE, 0xCA},
    {0xFE, 0xED, 0xFA, 0xCE}, {0xCE, 0xFA, 0xED, 0xFE},
    {0xFE, 0xED, 0xFA, 0xCF}, {0xCF, 0xFA, 0xED, 0xFE},
    {0x7F, 0x45, 0x4C, 0x46},
}};

constexpr std::string_view kInvalidSignatureReason =
    "The application's code signature is broken, which happens when an app is modified after signing. "
    "Reinstall it from the developer.";
constexpr std::string_view kUnsignedDownloadReason =
    "A program downloaded from the internet that is not code-signed. Only run it if you trust the source.";

// Compares bytes in file order, so the result does not depend on the host's endianness. A file
// that cannot be opened or read counts as having no program header.
bool starts_with_program_header(const std::string& path) {
    const auto file = filesystem::ReadOnlyFile::open(path);
    if (!file) return false;
    std::array<std::byte, 4> head{};
    const auto count = file->read_at(0, head);
    // A 3-byte file would otherwise be compared with a zero left over from the initialised buffer.
    if (!count || *count < head.size()) return false;
    return std::any_of(kProgramHeaders.begin(), kProgramHeaders.end(),
                       [&](const auto& header) { return std::memcmp(header.data(), head.data(), head.size()) == 0; });
}

}  // namespace

std::vector<Detection> verify_applications_step(std::span<const std::string> entries, jobs::JobProgress& progress,
                                                ProgramTrust& trust) {
    std::vector<std::string> programs;
    // Runs parallel to programs. If entry 1 of three is skipped, this holds {0, 2}, so owners[1]
    // leads back to entries[2]. Both vectors must grow together, and find_owners must answer in
    // the order of programs.
    std::vector<std::size_t> entry_of_program;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        // Counted before the filter below, so entries that are no application still advance the
        // progress.
        jobs::record_scanned_item(progress, entries[index], 0);
        const auto entry = read_desktop_entry(entries[index]);
        if (!entry || entry->type != "Application" || !entry->program) continue;
        programs.push_back(*entry->program);
        entry_of_program.push_back(index);
    }
    // One dpkg-query run for every program, then one dpkg --verify per package.
    const auto owners = trust.find_owners(programs);
    std::map<std::string, std::optional<bool>> changed;
    for (const PackageOwnership& owner : owners) {
        // The subscript only inserts the key with an empty value; programs sharing a first package
        // collapse into one key and so into one verification.
        if (owner.kind == PackageOwnership::Kind::Owned && !owner.packages.empty()) changed[owner.packages.front()];
    }
    // Map iterators cannot be indexed, so they are copied into a vector for parallel_for. Each
    // task writes only its own mapped value and nothing is inserted meanwhile, so the map needs no
    // lock; package_files_changed must accept concurrent calls.
    std::vector<std::map<std::string, std::optional<bool>>::iterator> packages;
    for (auto it = changed.begin(); it != changed.end(); ++it) packages.push_back(it);
    tbb::parallel_for(std::size_t{0}, packages.size(), [&](std::size_t index) {
        packages[index]->second = trust.package_files_changed(packages[index]->first);
    });

    std::vector<Detection> detections;
    for (std::size_t index = 0; index < owners.size(); ++index) {
        const PackageOwnership& owner = owners[index];
        if (owner.kind != PackageOwnership::Kind::Owned || owner.packages.empty()) continue;
        // A package without an answer counts as unchanged. Two applications from one changed
        // package give two detections, in entry order.
        if (changed[owner.packages.front()].value_or(false)) {
            detections.push_back(new_detection(entries[entry_of_program[index]], DetectionClass::Suspicious,
                                               "Invalid code signature", std::string(kInvalidSignatureReason),
                                               "codesign", Severity::Medium, std::nullopt, 0));
        }
    }
    return detections;
}

std::optional<Detection> check_downloaded_executables(const DownloadFolders& folders,
                                                      platform::ExtendedAttributes& attributes, ProgramTrust& trust,
                                                      const std::string& path, std::uint64_t size_bytes) {
    // Both folders have the same size rule, so which one holds the file
    // (downloads is asked first) changes nothing.
    const auto inside = [&path](const std::optional<std::string>& folder) {
        return folder && support::lies_inside(path, *folder);
    };
    // The tests run from cheap to costly: path and size need no file access, then come the
    // attribute, the file's first bytes and last the package query.
    if (!inside(folders.downloads) && !inside(folders.desktop)) return std::nullopt;
    if (size_bytes < kMinDownloadBytes || size_bytes >= kMaxDownloadBytes) return std::nullopt;
    const auto mark = attributes.read(path, std::string(kDownloadOriginAttribute));
    if (!mark || !*mark) return std::nullopt;  // any value counts, an empty one too
    if (!starts_with_program_header(path)) return std::nullopt;
    const auto owner = trust.find_owners(std::span(&path, 1)).front();
    // Any kind other than NotOwned, not just Owned, ends without a detection.
    if (owner.kind != PackageOwnership::Kind::NotOwned) return std::nullopt;
    return new_detection(path, DetectionClass::Suspicious, "Unsigned downloaded executable",
                         std::string(kUnsignedDownloadReason), "heuristic", Severity::Low,
                         std::nullopt, size_bytes);
}

}  // namespace velmor::security

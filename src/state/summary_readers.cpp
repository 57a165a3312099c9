/*
 * Probes whether the home folder can really be read, and turns a stored scan summary into typed
 * totals and back into JSON. The probe tries the system calls themselves and maps their errno to
 * an answer. The loader goes from the newest row through strict parsing to three separate records,
 * and only a database failure leaves it as an error.
 */
#include "state/summary_readers.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "state/scan_history.hpp"
#include "support/paths.hpp"

namespace velmor::state {
namespace {

constexpr std::array<std::string_view, 2> kRiskTotalsFields{"bytes", "count"};

// closedir also closes the descriptor that fdopendir took over, so nothing else may close it.
struct FolderRelease {
    void operator()(DIR* folder) const noexcept { ::closedir(folder); }
};

// Returns a reference into `object` or to a shared null, so `object` must outlive the result. A
// missing key thus reaches the caller as null, which does not read as totals.
const nlohmann::json& member_or_null(const nlohmann::json& object, std::string_view key) {
    static const nlohmann::json kNull;
    if (!object.is_object()) return kNull;
    const auto it = object.find(key);
    return it == object.end() ? kNull : *it;
}

}  // namespace

std::string_view full_disk_access_name(FullDiskAccess access) {
    switch (access) {
        case FullDiskAccess::Granted: return "granted";
        case FullDiskAccess::Denied: return "denied";
        case FullDiskAccess::Unknown: return "unknown";
    }
    // Reached only by a value outside the enumerators; without a default case, the compiler can
    // warn when a new one is not handled.
    return "unknown";
}

std::optional<FullDiskAccess> probe_read_folder(const std::string& path) {
    const auto refused = [](int error) { return error == EACCES || error == EPERM; };
    // O_NONBLOCK: a FIFO planted at the path must not hang the probe.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    // A missing path (ENOENT) or a regular file (ENOTDIR) is no refusal and gives nullopt, which
    // probe_full_disk_access turns into Unknown.
    if (fd < 0) return refused(errno) ? std::optional(FullDiskAccess::Denied) : std::nullopt;
    const std::unique_ptr<DIR, FolderRelease> folder(::fdopendir(fd));
    // When fdopendir fails the descriptor is still ours, so it is closed by hand.
    if (!folder) {
        ::close(fd);
        return std::nullopt;
    }
    // readdir returns null both at the end and on failure, and sets errno only on failure; a stale
    // errno would make an empty listing look like an error.
    errno = 0;
    if (::readdir(folder.get()) == nullptr && errno != 0) {
        return refused(errno) ? std::optional(FullDiskAccess::Denied) : std::nullopt;
    }
    // A folder that lists but cannot be entered (r without x) hides every file in it.
    if (::faccessat(::dirfd(folder.get()), ".", X_OK, AT_EACCESS) != 0) {
        // AT_EACCESS checks the effective ids, the ones open used, instead of the real ones.
        return refused(errno) ? std::optional(FullDiskAccess::Denied) : std::nullopt;
    }
    return FullDiskAccess::Granted;
}

FullDiskAccess probe_full_disk_access() {
    return probe_read_folder(support::home_dir_or_root()).value_or(FullDiskAccess::Unknown);
}

support::ReadResult<state::RiskTotals> deserialize_risk_totals(const nlohmann::json& value) {
    auto record = support::RecordReader::open(value, "RiskTotals", kRiskTotalsFields);
    if (!record) return tl::unexpected(std::move(record.error()));
    state::RiskTotals totals;
    const support::ReadResult<void> read = support::first_refusal({
        support::read_required(*record, "bytes", totals.bytes, support::read_u64),
        support::read_required(*record, "count", totals.count, support::read_u64),
    });
    if (!read) return tl::unexpected(read.error());
    return totals;
}

error::Result<std::optional<SmartCleanTotals>> load_smart_clean_totals(database::Db& db) {
    auto row = newest_completed_scan(db, "smart_clean");
    if (!row) return error::fail(std::move(row.error()));
    // The outer result carries a database error, the inner optional the absence of a scan.
    if (!*row) return std::nullopt;
    // Parsed after the lock is released; a summary that does not read means
    // "no figures", never an error.
    const auto summary = support::parse_strict((*row)->summary_json);
    if (!summary) return std::nullopt;
    const auto safe = deserialize_risk_totals(member_or_null(*summary, "safe"));
    const auto review = deserialize_risk_totals(member_or_null(*summary, "review"));
    const auto protected_totals = deserialize_risk_totals(member_or_null(*summary, "protected"));
    // All or nothing: a summary with "safe" and "review" but no "protected" gives no figures,
    // rather than a zero that looks measured.
    if (!safe || !review || !protected_totals) return std::nullopt;
    return SmartCleanTotals{std::move((*row)->finished_at), *safe, *review, *protected_totals};
}

// The JSON library finds this by argument-dependent lookup, so it must stay in the namespace of
// RiskTotals; smart_clean_totals_json relies on it for its three nested records.
void to_json(nlohmann::json& json, const RiskTotals& totals) {
    json = nlohmann::json{{"bytes", totals.bytes}, {"count", totals.count}};
}

nlohmann::json smart_clean_totals_json(const SmartCleanTotals& totals) {
    return nlohmann::json{{"scannedAt", totals.scanned_at},
                          {"safe", totals.safe},
                          {"review", totals.review},
                          {"protected", totals.protected_totals}};
}

}  // namespace velmor::state

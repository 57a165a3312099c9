/*
 * Gathers figures about the computer into one JSON object for the AI chat.
 * build_ai_context_preview copies the privacy mode, probes disk access, loads the security status
 * and hands these to build_metadata_context, which fills one section after another from the
 * database and the volume reader. A section without data becomes null rather than disappearing, so
 * a finished context has the same eight members each time. A database error ends the build with
 * that error, and no partial context is returned.
 */
#include "ai/context.hpp"

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "database/connection.hpp"
#include "security/status.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "state/scan_history.hpp"
#include "state/summary_readers.hpp"
#include "storage/summary.hpp"
#include "vault/health.hpp"

namespace velmor::ai {
namespace {

nlohmann::json storage_section(const VolumeReader& read_volume) {
    const auto usage = read_volume();
    if (!usage) return nullptr;  // the volume's figures are optional: the error is dropped
    // Each inner pair starts with a string, so nlohmann::json builds an object from this list and
    // not an array.
    return {{"availableBytes", usage->available_bytes},
            {"totalBytes", usage->total_bytes},
            {"usedBytes", usage->used_bytes}};
}

error::Result<nlohmann::json> storage_categories_section(database::Db& db) {
    auto breakdown = storage::load_latest_storage_breakdown(db);
    if (!breakdown) return error::fail(std::move(breakdown.error()));
    if (!*breakdown) return nullptr;
    // Starting as an array keeps two cases apart: a breakdown without categories gives [], while
    // null means there is no breakdown.
    nlohmann::json categories = nlohmann::json::array();
    for (const storage::StorageCategory& category : (*breakdown)->categories) {
        categories.push_back({{"bytes", category.bytes}, {"category", category.id}});
    }
    return categories;
}

// One `topRules` entry from a grouped row; the rule's name (column 1) is never read.
error::Result<nlohmann::json> top_rule_from_row(database::Statement& row) {
    // The indexes follow the SELECT list in load_top_cleanup_rules: 0 rule id, 2 summed size, 3
    // risk, 4 row count. Reordering that list means changing them here.
    auto rule_id = row.column_text(0);
    if (!rule_id) return error::fail(std::move(rule_id.error()));
    auto size = row.column_int64(2);
    if (!size) return error::fail(std::move(size.error()));
    auto risk = row.column_text(3);
    if (!risk) return error::fail(std::move(risk.error()));
    auto items = row.column_int64(4);
    if (!items) return error::fail(std::move(items.error()));
    return nlohmann::json{{"items", *items}, {"risk", *risk}, {"ruleId", *rule_id}, {"sizeBytes", *size}};
}

// The newest completed Smart Clean scan's rules, largest first; empty without such a scan.
error::Result<nlohmann::json> load_top_cleanup_rules(database::Db& db) {
    // Held across both queries, so no other holder of this mutex can change the scan's rows
    // between finding its id and reading them.
    const std::lock_guard lock(db.mutex);
    auto scan = state::newest_completed_scan_id(db.connection, "smart_clean");
    if (!scan) return error::fail(std::move(scan.error()));
    nlohmann::json rules = nlohmann::json::array();
    if (!*scan) return rules;
    // Each rule becomes one row: results of 10, 20 and 5 bytes give sizeBytes 35 and items 3. The
    // limit applies after sorting, so the twelve largest totals are kept.
    auto rows = database::query_all(db.connection,
                                    "SELECT rule_id, name, SUM(size_bytes), MAX(risk), COUNT(*) FROM scan_results "
                                    "WHERE scan_id = ?1 GROUP BY rule_id ORDER BY SUM(size_bytes) DESC LIMIT 12",
                                    top_rule_from_row, **scan);
    if (!rows) return error::fail(std::move(rows.error()));
    for (nlohmann::json& rule : *rows) rules.push_back(std::move(rule));
    return rules;
}

// The named members of the newest completed scan's stored summary of `kind`;
// null when there is no such scan, no summary, or the summary is not JSON.
error::Result<nlohmann::json> summary_section(database::Db& db, std::string_view kind,
                                              std::initializer_list<std::string_view> members) {
    // The lambda limits the lock to the query: it is released on return, before the text is
    // parsed.
    auto text = [&] {
        const std::lock_guard lock(db.mutex);
        return database::query_optional(
            db.connection,
            "SELECT summary_json FROM scan_history WHERE kind=?1 AND status='completed' ORDER BY finished_at DESC "
            "LIMIT 1",
            [](database::Statement& row) { return row.column_optional_text(0); }, kind);
    }();
    if (!text) return error::fail(std::move(text.error()));
    // The outer optional is empty when no scan matches, the inner one when the row's summary is
    // NULL. Both give a null section.
    if (!*text || !**text) return nullptr;
    // The last argument turns exceptions off, so bad text yields a discarded value that the next
    // line tests.
    const nlohmann::json summary = nlohmann::json::parse(***text, nullptr, false);
    if (summary.is_discarded()) return nullptr;
    nlohmann::json section = nlohmann::json::object();
    for (const std::string_view member : members) {
        const std::string key(member);
        // Only the requested names are copied, so other members of the stored summary stay out of
        // the context. A missing one becomes null: asking for groups and reclaimableBytes from
        // {"groups":3} gives 3 and null. Valid JSON that is not an object gives null for each
        // name.
        section[key] = summary.is_object() && summary.contains(key) ? summary[key] : nlohmann::json(nullptr);
    }
    return section;
}

// Passes on four counts and the score, and nothing else from the health summary. The section is
// null when no summary exists.
error::Result<nlohmann::json> passwords_section(database::Db& db) {
    auto health = vault::load_password_health_summary(db);
    if (!health) return error::fail(std::move(health.error()));
    if (!*health) return nullptr;
    const vault::HealthSummary& summary = **health;
    return nlohmann::json{{"oldCount", summary.old},
                          {"reusedCount", summary.reused},
                          {"score", summary.score},
                          {"weakCount", summary.weak},
                          {"withoutMfaCount", summary.without_mfa}};
}

}  // namespace

error::Result<nlohmann::json> build_metadata_context(database::Db& db, settings::PrivacyMode mode,
                                                     const nlohmann::json& security, const VolumeReader& read_volume) {
    // This section cannot fail the build, because storage_section turns a reader error into null.
    // The sections below do return their errors.
    nlohmann::json storage = storage_section(read_volume);
    auto categories = storage_categories_section(db);
    if (!categories) return error::fail(std::move(categories.error()));
    auto totals = state::load_smart_clean_totals(db);
    if (!totals) return error::fail(std::move(totals.error()));
    auto top_rules = load_top_cleanup_rules(db);
    if (!top_rules) return error::fail(std::move(top_rules.error()));
    auto applications = summary_section(db, "applications", {"count", "largest", "unusedCount"});
    if (!applications) return error::fail(std::move(applications.error()));
    auto duplicates = summary_section(db, "duplicates", {"groups", "reclaimableBytes"});
    if (!duplicates) return error::fail(std::move(duplicates.error()));
    auto passwords = passwords_section(db);
    if (!passwords) return error::fail(std::move(passwords.error()));

    // Stays null when there are no totals, and the rules loaded above are then dropped, because
    // topRules exists only inside this section.
    nlohmann::json smart_clean = nullptr;
    if (*totals) {
        const state::SmartCleanTotals& t = **totals;
        smart_clean = {{"protectedBytes", t.protected_totals.bytes},
                       {"reviewBytes", t.review.bytes},
                       {"safeBytes", t.safe.bytes},
                       {"scannedAt", t.scanned_at},
                       {"topRules", std::move(*top_rules)}};
    }
    // nlohmann::json keeps object keys sorted, so the output is alphabetical whatever order is
    // used here.
    return nlohmann::json{{"applications", std::move(*applications)},
                          {"duplicates", std::move(*duplicates)},
                          {"passwords", std::move(*passwords)},
                          {"privacyMode", settings::privacy_mode_text(mode)},
                          {"security", security},
                          {"smartClean", std::move(smart_clean)},
                          {"storage", std::move(storage)},
                          {"storageCategories", std::move(*categories)}};
}

nlohmann::json security_context_section(const security::SecurityStatus& status) {
    // Both arms are wrapped in json because the conditional needs one common type. A status
    // without a scan time gives null.
    return {{"lastScanAt", status.last_scan_at ? nlohmann::json(*status.last_scan_at) : nlohmann::json(nullptr)},
            {"level", security::security_level_name(status.level)},
            {"quarantinedItems", status.quarantined_items},
            {"realtimeProtection", status.realtime_protection},
            {"suspiciousItems", status.suspicious_items},
            {"threatsDetected", status.threats_detected}};
}

error::Result<nlohmann::json> build_ai_context_preview(state::AppState& state, const VolumeReader& read_volume) {
    // The mode is copied out and the shared lock ends with the lambda, so it is not held during
    // the disk probe and the database work.
    const settings::PrivacyMode mode = [&] {
        const std::shared_lock lock(state.settings_mutex);
        return state.settings->privacy_mode;
    }();
    // The probe opens files: it runs before, never under, the database lock.
    const bool full_disk_access = state::probe_full_disk_access() == state::FullDiskAccess::Granted;
    // Any probe answer other than Granted is passed on as no access.
    auto status = security::load_security_status(*state.db, full_disk_access);
    // Unlike the volume figures, a security status that cannot be loaded fails the whole preview.
    if (!status) return error::fail(std::move(status.error()));
    return build_metadata_context(*state.db, mode, security_context_section(*status), read_volume);
}

}  // namespace velmor::ai

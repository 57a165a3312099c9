/*
 * Assembles the privacy report from the event ledger, the scan history, the settings, the vault
 * status and the security status. The ledger figures are read first, in one hold of the database
 * lock, which is released before the other sources are consulted. Every source is read before any
 * JSON is built, so a failing read ends in an error and not in a half-filled report. The totals
 * cover a sliding window, while the event list is bounded by number and not by age.
 */
#include "home/privacy_report.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "database/connection.hpp"
#include "security/status.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "state/summary_readers.hpp"
#include "vault/lifecycle.hpp"
#include "vault/state.hpp"

namespace velmor::home {
namespace {

// The window is sliding: 30 days of 86,400 s back from the request.
constexpr std::chrono::seconds kWindow{2'592'000};

// One row of privacy_events as stored: fields_json is still unparsed text and byte_count still
// signed. event_json converts both.
struct LedgerEvent {
    std::string id;
    std::string kind;
    std::string destination;
    std::string fields_json;
    std::int64_t byte_count = 0;
    std::string purpose;
    std::string created_at;
};

// What the five queries read, under one hold of the database lock.
struct LedgerFigures {
    std::vector<LedgerEvent> events;
    std::int64_t ai_requests = 0;
    std::int64_t bytes_sent = 0;
    std::int64_t breach_checks = 0;
    std::int64_t files_analyzed = 0;
};

// Clamps before the cast, because a negative value cast directly would wrap: -1 would become
// 18446744073709551615. Here -1 gives 0 and 42 stays 42.
std::uint64_t not_below_zero(std::int64_t value) { return static_cast<std::uint64_t>(std::max<std::int64_t>(value, 0)); }

// The column numbers follow the SELECT list in read_ledger, so a change to one needs the same
// change in the other. Column 4, the byte count, is the only integer and is read separately.
error::Result<LedgerEvent> read_event(database::Statement& row) {
    LedgerEvent event;
    const auto text = [&row](int column, std::string& into) -> error::Result<void> {
        auto value = row.column_text(column);
        if (!value) return error::fail(std::move(value.error()));
        into = std::move(*value);
        return {};
    };
    // All six texts are read before the first check, and the first failure in column order is the
    // one returned. Elements of an initializer list are const, so the error is copied, not moved.
    for (const auto& read : {text(0, event.id), text(1, event.kind), text(2, event.destination),
                             text(3, event.fields_json), text(5, event.purpose), text(6, event.created_at)}) {
        if (!read) return error::fail(read.error());
    }
    const auto bytes = row.column_int64(4);
    if (!bytes) return error::fail(bytes.error());
    event.byte_count = *bytes;
    return event;
}

// Expects a query that yields one row with an integer in column 0. An aggregate without GROUP BY
// does so even on an empty table.
error::Result<std::int64_t> count_since(database::Connection& connection, std::string_view sql,
                                        const std::string& cutoff) {
    return database::query_one(connection, sql, [](database::Statement& row) { return row.column_int64(0); }, cutoff);
}

// The lock guard lasts until return, so no other holder of the lock can change the tables between
// the event list and the totals.
error::Result<LedgerFigures> read_ledger(database::Db& db, const std::string& cutoff) {
    const std::lock_guard lock(db.mutex);
    // No cutoff here: the newest 200 events are listed whatever their age. The list can therefore
    // show events the totals leave out, and on a busy ledger the totals can count events the list
    // no longer shows.
    auto events = database::query_all(db.connection,
                                      "SELECT id, kind, destination, fields_json, byte_count, purpose, created_at "
                                      "FROM privacy_events ORDER BY created_at DESC LIMIT 200",
                                      read_event);
    if (!events) return error::fail(std::move(events.error()));
    // Only the events are given; the four totals start at 0 from their member defaults.
    LedgerFigures figures{std::move(*events)};
    // Each query is paired with the field it fills, and all take the cutoff as ?1. SUM over no
    // rows is NULL, which COALESCE turns into 0. The byte total has no filter on kind, so it
    // covers more than the AI requests.
    const std::pair<std::string_view, std::int64_t*> counts[] = {
        {"SELECT count(*) FROM privacy_events WHERE kind='ai_request' AND created_at >= ?1", &figures.ai_requests},
        {"SELECT COALESCE(SUM(byte_count),0) FROM privacy_events WHERE created_at >= ?1", &figures.bytes_sent},
        {"SELECT count(*) FROM privacy_events WHERE kind='breach_check' AND created_at >= ?1", &figures.breach_checks},
        {"SELECT COALESCE(SUM(files_scanned),0) FROM scan_history WHERE started_at >= ?1", &figures.files_analyzed},
    };
    for (const auto& [sql, into] : counts) {
        const auto count = count_since(db.connection, sql, cutoff);
        if (!count) return error::fail(count.error());
        *into = *count;
    }
    return figures;
}

// The stored field paths; anything but an array of strings lists none.
nlohmann::ordered_json field_paths(const std::string& fields_json) {
    // The final false makes the parser return a discarded value instead of throwing on malformed
    // text. That value is not an array, so it ends as an empty list. One wrong element rejects the
    // whole list: ["a", 1] gives [], not ["a"].
    const nlohmann::json parsed = nlohmann::json::parse(fields_json, nullptr, false);
    const bool strings_only = parsed.is_array() && std::ranges::all_of(parsed, [](const nlohmann::json& field) {
                                  return field.is_string();
                              });
    return strings_only ? nlohmann::ordered_json(parsed) : nlohmann::ordered_json::array();
}

nlohmann::ordered_json event_json(const LedgerEvent& event) {
    nlohmann::ordered_json object;
    object["id"] = event.id;
    object["kind"] = event.kind;
    object["destination"] = event.destination;
    object["fields"] = field_paths(event.fields_json);
    object["byteCount"] = not_below_zero(event.byte_count);
    object["purpose"] = event.purpose;
    object["createdAt"] = event.created_at;
    return object;
}

}  // namespace

// Takes the time as a parameter, so the window depends on the caller's clock. An event exactly at
// the cutoff still counts.
error::Result<nlohmann::ordered_json> privacy_report(state::AppState& app, support::SystemTime now) {
    const std::string cutoff = support::format_rfc3339(now - kWindow);
    auto ledger = read_ledger(*app.db, cutoff);
    if (!ledger) return error::fail(std::move(ledger.error()));
    const settings::PrivacyMode mode = settings::snapshot(app).privacy_mode;
    auto vault = vault::load_vault_status(*app.vault, *app.db);
    if (!vault) return error::fail(std::move(vault.error()));
    // The probe reads the home folder: never under the database lock.
    const bool full_disk_access = state::probe_full_disk_access() == state::FullDiskAccess::Granted;
    auto security = security::load_security_status(*app.db, full_disk_access);
    if (!security) return error::fail(std::move(security.error()));

    nlohmann::ordered_json report;
    report["privacyMode"] = settings::privacy_mode_text(mode);
    report["aiRequests30d"] = not_below_zero(ledger->ai_requests);
    report["bytesSent30d"] = not_below_zero(ledger->bytes_sent);
    report["breachChecks30d"] = not_below_zero(ledger->breach_checks);
    // Set as an array up front so that a ledger without events gives [] and not null.
    report["events"] = nlohmann::ordered_json::array();
    for (const LedgerEvent& event : ledger->events) report["events"].push_back(event_json(event));
    // Covers the same 30 days as the totals above, though its key does not say so.
    report["filesAnalyzedLocally"] = not_below_zero(ledger->files_analyzed);
    // Indexing with a new key adds a null member at the end, which the serializer then fills in
    // place. The vault thus comes before security in the output.
    vault::serialize_vault_status(*vault, report["vault"]);
    security::serialize_security_status(*security, report["security"]);
    return report;
}

// Supplies the current time and turns a failed read into a command failure; the report is moved
// out, not copied.
commands::CommandResult get_privacy_report_command(commands::CommandContext& context) {
    auto report = privacy_report(*context.state, std::chrono::system_clock::now());
    if (!report) return commands::app_failure(std::move(report.error()));
    return std::move(*report);
}

}  // namespace velmor::home

/*
 * Gathers a fresh disk usage reading and the stored scan, security and vault figures into one JSON
 * record, and derives a ranked list of suggestions from them. The command calls
 * build_home_summary, which runs the readers one after another and returns at the first error, so
 * no partial record is sent. Their results fill a RecommendationInputs, which collect_candidates
 * turns into candidates and rank_recommendations sorts, cuts and serializes. The inputs point into
 * summaries owned by build_home_summary, so the ranking has to run while those locals are alive.
 */
#include "home/summary.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include "cleanup/rules.hpp"
#include "database/connection.hpp"
#include "security/status.hpp"
#include "state/app_state.hpp"
#include "state/scan_history.hpp"
#include "state/summary_readers.hpp"
#include "storage/volume.hpp"
#include "support/paths.hpp"
#include "vault/health.hpp"
#include "vault/lifecycle.hpp"
#include "vault/state.hpp"

namespace velmor::home {
namespace {

// Applied after sorting, so the least urgent entries are the ones dropped. Five groups plus
// threats, duplicates, unused applications and passwords make nine candidates, of which three fall
// away.
constexpr std::size_t kMaxRecommendations = 6;

// One candidate while the list is ranked; `priority` orders it and is never sent.
struct Candidate {
    std::string id;
    std::string title;
    std::string detail;
    std::uint64_t size_bytes = 0;
    // Views, not copies: the candidates built below point at string literals, which outlive the
    // list. A text assembled at run time would dangle here.
    std::string_view risk;
    std::string_view route;
    // Lower comes first: 0 threats, 1 all-safe groups, 2 duplicates and passwords, 3 groups that
    // need review, 4 unused applications.
    unsigned priority = 0;
};

// A JSON number written as a non-negative integer: no fraction, no exponent,
// no sign. The parser keeps "2.0" and "1e3" as floating point, so the type says it.
std::optional<std::uint64_t> whole_number(const nlohmann::json* summary, std::string_view key) {
    if (summary == nullptr || !summary->is_object()) return std::nullopt;
    const auto it = summary->find(key);
    // The parser stores 12 as unsigned but -12 as signed, so a negative figure yields nullopt
    // instead of wrapping to a huge number in the get below.
    if (it == summary->end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
}

nlohmann::ordered_json risk_totals_json(const state::RiskTotals& totals) {
    nlohmann::ordered_json object;
    object["bytes"] = totals.bytes;
    object["count"] = totals.count;
    return object;
}

// The home page's own key order, unlike state::smart_clean_totals_json.
nlohmann::ordered_json smart_clean_json(const std::optional<state::SmartCleanTotals>& totals) {
    // An empty optional becomes JSON null, so "smartClean" is present in the record either way.
    if (!totals) return nullptr;
    nlohmann::ordered_json object;
    object["scannedAt"] = totals->scanned_at;
    object["safe"] = risk_totals_json(totals->safe);
    object["review"] = risk_totals_json(totals->review);
    object["protected"] = risk_totals_json(totals->protected_totals);
    return object;
}

// Returns one title per group in the same order, because append_group_candidates pairs the two
// lists by index. A rule id the catalogue lacks still gets an entry, the id itself, which keeps
// the lists aligned.
std::vector<std::string> titles_of(const std::vector<SmartCleanGroup>& groups) {
    const std::vector<cleanup::CleanupRule> catalogue = cleanup::build_smart_clean_rules(support::home_dir_or_root());
    std::vector<std::string> titles;
    for (const SmartCleanGroup& group : groups) {
        const auto rule = std::ranges::find(catalogue, group.rule_id, &cleanup::CleanupRule::id);
        titles.emplace_back(rule != catalogue.end() ? std::string(rule->title) : group.rule_id);
    }
    return titles;
}

void append_group_candidates(const RecommendationInputs& inputs, std::vector<Candidate>& candidates) {
    for (std::size_t index = 0; index < inputs.groups.size(); ++index) {
        const SmartCleanGroup& group = inputs.groups[index];
        // at() throws when there are fewer titles than groups, where [] would read past the end. A
        // "developer" group of 3 safe findings reads "3 item(s)" plus its reason, goes to
        // "/clean/developer" and gets priority 1; a single finding of another risk makes the whole
        // group "review" with priority 3.
        candidates.push_back({group.rule_id, inputs.group_titles.at(index),
                              std::to_string(group.count) + " item(s) \u00b7 " + group.reason, group.size_bytes,
                              group.all_safe ? "safe" : "review",
                              group.category == "developer" ? "/clean/developer" : "/clean/smart",
                              group.all_safe ? 1u : 3u});
    }
}

std::vector<Candidate> collect_candidates(const RecommendationInputs& inputs) {
    std::vector<Candidate> candidates;
    // No other candidate has priority 0, so this one heads the list whenever it is present.
    if (inputs.unresolved_threats > 0) {
        candidates.push_back({"security.threats",
                              "Review " + std::to_string(inputs.unresolved_threats) + " detected threat(s)",
                              "Quarantine files that matched malware signatures", 0, "review", "/protect/scan", 0});
    }
    append_group_candidates(inputs, candidates);
    // A missing summary, a missing or malformed figure and a plain zero all have the same effect:
    // no suggestion.
    if (const auto reclaimable = whole_number(inputs.duplicates, "reclaimableBytes"); reclaimable && *reclaimable > 0) {
        // The group count only words the detail text. If it cannot be read the text says 0 groups,
        // but the suggestion stays, since the reclaimable bytes decide that.
        const std::uint64_t groups = whole_number(inputs.duplicates, "groups").value_or(0);
        candidates.push_back({"duplicates", "Duplicate Files", std::to_string(groups) + " group(s) of identical files",
                              *reclaimable, "review", "/clean/duplicates", 2});
    }
    if (const auto unused = whole_number(inputs.applications, "unusedCount"); unused && *unused > 0) {
        candidates.push_back({"apps.unused", std::to_string(*unused) + " unused application(s)",
                              "Not opened in the last 90 days",
                              whole_number(inputs.applications, "unusedBytes").value_or(0), "review",
                              "/clean/applications", 4});
    }
    // Shares priority 2 with duplicates. Its size of 0 puts it after them, as a duplicates
    // candidate has a size above zero.
    if (inputs.weak_or_reused && *inputs.weak_or_reused > 0) {
        candidates.push_back({"passwords", "Update " + std::to_string(*inputs.weak_or_reused) +
                                               " weak or reused password(s)",
                              "Analyzed locally in Velmor Vault", 0, "review", "/vault/health", 2});
    }
    return candidates;
}

// The column numbers follow the SELECT list in load_smart_clean_groups; a change to one must be
// made in the other.
error::Result<SmartCleanGroup> read_group(database::Statement& row) {
    auto rule_id = row.column_text(0);
    if (!rule_id) return error::fail(std::move(rule_id.error()));
    auto reason = row.column_text(1);
    if (!reason) return error::fail(std::move(reason.error()));
    const auto size = row.column_int64(2);
    if (!size) return error::fail(size.error());
    const auto count = row.column_int64(3);
    if (!count) return error::fail(count.error());
    // The worst risk found in the group. It is 0 only when all counted rows are 'safe': one
    // 'review' row raises it to 1, any other risk to 2, and either clears all_safe.
    const auto risk_rank = row.column_int64(4);
    if (!risk_rank) return error::fail(risk_rank.error());
    auto category = row.column_text(5);
    if (!category) return error::fail(std::move(category.error()));
    // A negative stored size would wrap to an enormous one: it counts as nothing.
    return SmartCleanGroup{std::move(*rule_id), std::move(*reason), static_cast<std::uint64_t>(std::max<std::int64_t>(*size, 0)),
                           static_cast<std::uint64_t>(*count), *risk_rank == 0, std::move(*category)};
}

// What the summary holds in the order of the record; each step is one reader.
error::Result<nlohmann::ordered_json> build_home_summary(state::AppState& app) {
    auto volume = storage::read_data_volume_usage();
    if (!volume) return error::fail(std::move(volume.error()));
    // The probe reads the home folder: before any database lock.
    const bool full_disk_access = state::probe_full_disk_access() == state::FullDiskAccess::Granted;
    auto security = security::load_security_status(*app.db, full_disk_access);
    if (!security) return error::fail(std::move(security.error()));
    auto vault = vault::load_vault_status(*app.vault, *app.db);
    if (!vault) return error::fail(std::move(vault.error()));
    auto smart_clean = state::load_smart_clean_totals(*app.db);
    if (!smart_clean) return error::fail(std::move(smart_clean.error()));
    // The result has two layers: a database error ends the build, while an empty optional means
    // there is no usable scan and later becomes null in the record.
    auto duplicates = load_last_scan_summary(*app.db, "duplicates");
    if (!duplicates) return error::fail(std::move(duplicates.error()));
    auto applications = load_last_scan_summary(*app.db, "applications");
    if (!applications) return error::fail(std::move(applications.error()));
    auto groups = load_smart_clean_groups(*app.db);
    if (!groups) return error::fail(std::move(groups.error()));
    auto health = vault::load_password_health_summary(*app.db);
    if (!health) return error::fail(std::move(health.error()));

    RecommendationInputs inputs;
    inputs.unresolved_threats = security->unresolved_threats;
    // The titles must be looked up before the next line moves the groups away, or there would be
    // no rule ids left to match.
    inputs.group_titles = titles_of(*groups);
    inputs.groups = std::move(*groups);
    // Points at the value inside the local optional, so `duplicates` must stay in place and
    // unmoved until rank_recommendations has run. The record below copies it for that reason; the
    // same holds for `applications`.
    inputs.duplicates = *duplicates ? &**duplicates : nullptr;
    inputs.applications = *applications ? &**applications : nullptr;
    // Without a stored health summary the field stays empty and no password suggestion is made.
    if (*health) inputs.weak_or_reused = (*health)->weak_or_reused;

    // An ordered_json keeps keys in insertion order, so the order of the statements below is the
    // order of the keys in the reply.
    nlohmann::ordered_json summary = nlohmann::ordered_json::object();
    storage::serialize_volume_field(summary, *volume);
    summary["smartClean"] = smart_clean_json(*smart_clean);
    summary["duplicates"] = *duplicates ? nlohmann::ordered_json(**duplicates) : nlohmann::ordered_json(nullptr);
    summary["applications"] = *applications ? nlohmann::ordered_json(**applications) : nlohmann::ordered_json(nullptr);
    // Indexing with a new key creates a null member and passes a reference for the callee to fill.
    // The reference must not be kept, since adding a later key can move the members.
    serialize_security_status(*security, summary["security"]);
    vault::serialize_vault_status(*vault, summary["vault"]);
    summary["recommendations"] = rank_recommendations(inputs);
    return summary;
}

}  // namespace

error::Result<std::optional<nlohmann::json>> load_last_scan_summary(database::Db& db, std::string_view kind) {
    auto row = state::newest_completed_scan(db, kind);
    if (!row) return error::fail(std::move(row.error()));
    if (!*row) return std::nullopt;
    // Parsed after the lock is released.
    nlohmann::json summary = nlohmann::json::parse((*row)->summary_json, nullptr, false);
    // With exceptions turned off, the parser returns a discarded value for broken text. Broken
    // text and an array such as [1] therefore both count as no summary, not as an error.
    if (summary.is_discarded() || !(summary.is_object() || summary.is_null())) return std::nullopt;
    // A stored null still proves that the scan completed: it becomes an object holding just
    // "scannedAt".
    if (summary.is_null()) summary = nlohmann::json::object();
    // Written after parsing, so the row's finish time replaces any "scannedAt" in the stored text.
    summary["scannedAt"] = std::move((*row)->finished_at);
    // Erasing an absent key does nothing, so summaries without these entries pass through
    // unchanged.
    summary.erase("largest");
    summary.erase("detections");
    return summary;
}

error::Result<std::vector<SmartCleanGroup>> load_smart_clean_groups(database::Db& db) {
    // Held across both queries, so the scan id and the rows read for it belong together. The id
    // lookup gets the bare connection, not the Db, and runs under this lock.
    const std::lock_guard lock(db.mutex);
    auto scan_id = state::newest_completed_scan_id(db.connection, "smart_clean");
    if (!scan_id) return error::fail(std::move(scan_id.error()));
    if (!*scan_id) return std::vector<SmartCleanGroup>{};
    // MIN over text compares bytes (SQLite's BINARY collation); the rule id
    // breaks ties of size so equal groups come in a stable order.
    return database::query_all(
        db.connection,
        "SELECT rule_id, MIN(reason), SUM(size_bytes), COUNT(*), "
        "MAX(CASE risk WHEN 'safe' THEN 0 WHEN 'review' THEN 1 ELSE 2 END), MIN(category) "
        "FROM scan_results WHERE scan_id = ?1 AND action <> 'none' GROUP BY rule_id "
        "ORDER BY SUM(size_bytes) DESC, rule_id LIMIT 5",
        read_group, **scan_id);
}

nlohmann::ordered_json rank_recommendations(const RecommendationInputs& inputs) {
    std::vector<Candidate> candidates = collect_candidates(inputs);
    // Urgency outranks size: all-safe groups of 5 GB and 2 GB, duplicates of 1 GB and a review
    // group of 9 GB come out as 5, 2, 1, 9. Candidates equal in both keep the order in which they
    // were collected, thanks to the stable sort.
    std::ranges::stable_sort(candidates, [](const Candidate& left, const Candidate& right) {
        if (left.priority != right.priority) return left.priority < right.priority;
        return left.size_bytes > right.size_bytes;
    });
    // The check matters because resize would pad a shorter list with empty candidates.
    if (candidates.size() > kMaxRecommendations) candidates.resize(kMaxRecommendations);
    // Starting as an array makes the reply [] and not null when there is nothing to suggest.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Candidate& candidate : candidates) {
        nlohmann::ordered_json highlight;
        highlight["id"] = candidate.id;
        highlight["title"] = candidate.title;
        highlight["detail"] = candidate.detail;
        highlight["sizeBytes"] = candidate.size_bytes;
        highlight["risk"] = candidate.risk;
        highlight["route"] = candidate.route;
        list.push_back(std::move(highlight));
    }
    return list;
}

commands::CommandResult get_home_summary_command(commands::CommandContext& context) {
    auto summary = build_home_summary(*context.state);
    if (!summary) return commands::app_failure(std::move(summary.error()));
    return std::move(*summary);
}

}  // namespace velmor::home

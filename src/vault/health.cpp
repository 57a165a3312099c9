/*
 * Rates the logins of the vault, turns the ratings into one score and keeps the result in the
 * database. An analysis loads the items, counts equal passwords by keyed digest, rates each login
 * against those counts, then scores and sorts the report. The vault key is held only while rating
 * and is let go before the database lock is taken to store the rows and the summary. The summary
 * can later be read back from the settings table without the vault key.
 */
#include "vault/health.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <nlohmann/json.hpp>

#include "database/connection.hpp"
#include "state/app_state.hpp"
#include "support/json_reader.hpp"
#include "support/time.hpp"
#include "support/url.hpp"
#include "vault/items.hpp"
#include "vault/state.hpp"
#include "vault/strength.hpp"

namespace velmor::vault {
namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;
// An age must exceed this to count as old: 365 days is not old, 366 is.
constexpr std::int64_t kOldAfterDays = 365;
// Digests are compared within one run and never stored; the label only keeps
// them apart from any other use of the vault key.
constexpr std::string_view kReuseLabel = "reuse-v1";
constexpr std::string_view kSummaryKey = "password_health_summary";
// weakOrReused came later: last, so a summary stored in the array form keeps its positions.
constexpr std::array<std::string_view, 8> kSummaryFields{"score",      "totalLogins", "weak",       "reused",
                                                         "old",        "withoutMfa",  "analyzedAt", "weakOrReused"};

using Digest = std::array<std::uint8_t, 32>;

// Only picks the bucket, from as many leading bytes as a size_t holds. The map still compares all
// 32 bytes, so two digests with the same start are never taken for the same password.
struct DigestHash {
    std::size_t operator()(const Digest& digest) const noexcept {
        std::size_t hash = 0;
        std::copy_n(digest.begin(), sizeof(hash), reinterpret_cast<std::uint8_t*>(&hash));
        return hash;  // the digest is already uniform
    }
};

// Equal passwords give equal digests under one key, so reuse can be counted without using the
// passwords themselves as map keys. The zero byte marks where the label ends and the password
// begins, and the message is built in SecretBytes because it contains the password.
Digest reuse_digest(std::span<const std::uint8_t> key, const SecretBytes& password) {
    SecretBytes message = SecretBytes::copy_of(kReuseLabel);
    message.push_back('\0');
    message.append(password.bytes());
    Digest digest{};
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), message.data(), message.size(), digest.data(),
         &length);
    return digest;
}

// Falls back to the creation time when no password change was recorded. 200,000 seconds make 2
// days, and a date less than a day in the future makes 0. An unreadable date also gives 0, so such
// a login is never reported as old.
std::int64_t age_in_days(const Item& item, std::int64_t now_seconds) {
    const std::string& set_at = item.password_updated_at.empty() ? item.created_at : item.password_updated_at;
    const auto seconds = support::parse_rfc3339_seconds(set_at);
    return seconds ? (now_seconds - *seconds) / kSecondsPerDay : 0;  // C++ division truncates toward zero
}

// Does two things at once: returns the rating of one login and raises the report's counters for
// it. Calling it twice for the same login would count that login twice.
PasswordHealthItem rate_login(const Item& item, std::uint32_t reuse_count, std::int64_t now_seconds,
                              const PasswordEstimator& estimator, PasswordHealthReport& report) {
    // The user name and title go to the estimator as words a guesser would try first, so a
    // password built from them scores lower. Empty ones are left out.
    std::vector<std::string> user_inputs;
    if (!item.username.empty()) user_inputs.push_back(item.username);
    if (!item.title.empty()) user_inputs.push_back(item.title);
    // Filled by position, so the values must follow the order of the fields in PasswordHealthItem;
    // the issues start empty.
    PasswordHealthItem rated{item.id, item.title, login_domain(item.urls),
                             estimator.estimate(item.password.text(), user_inputs).score, reuse_count,
                             age_in_days(item, now_seconds), !item.username.empty(), !item.totp_secret.empty(), {}};
    // Keeps the issue list and the counters in step: a code is never added without its counter
    // going up.
    const auto add_issue = [&](bool applies, const char* code, std::uint32_t& counter) {
        if (!applies) return;
        rated.issues.emplace_back(code);
        ++counter;
    };
    // Scores of 0 to 2 are weak, 3 and above are not. The same limit appears again in the
    // weak_or_reused test below and has to change with it.
    add_issue(rated.strength_score < 3, "weak", report.weak);
    add_issue(rated.reuse_count > 0, "reused", report.reused);
    add_issue(rated.age_days > kOldAfterDays, "old", report.old);
    add_issue(!rated.has_username, "missing_username", report.missing_username);
    // A missing one-time password secret is counted but gets no issue code, so it affects neither
    // the score nor the sort order.
    if (!rated.has_totp) ++report.without_mfa;
    // A login that is both weak and reused raises weak and reused by one each, but this counter
    // only by one.
    if (rated.strength_score < 3 || rated.reuse_count > 0) ++report.weak_or_reused;
    return rated;
}

}  // namespace

error::Result<PasswordHealthReport> rate_password_health(VaultState& vault, const std::vector<Item>& items,
                                                         const PasswordEstimator& estimator) {
    // Held until the function returns, although only the digests need the key.
    auto key_use = use_vault_key(vault);
    if (!key_use) return error::fail(std::move(key_use.error()));
    // These point into the caller's items, and digests runs parallel to them: index i means the
    // same login in both.
    std::vector<const Item*> logins;
    std::vector<Digest> digests;
    std::unordered_map<Digest, std::uint32_t, DigestHash> logins_per_digest;
    // The counts must be complete before any login is rated, hence two passes; in a single pass
    // the first of two equal passwords would look unique.
    for (const Item& item : items) {
        if (!is_analysed_login(item)) continue;
        logins.push_back(&item);
        digests.push_back(reuse_digest(key_use->key(), item.password));
        ++logins_per_digest[digests.back()];
    }
    // One reading of the clock serves all the logins, so their ages are comparable.
    const auto now = std::chrono::system_clock::now();
    const std::int64_t now_seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    PasswordHealthReport report;
    for (std::size_t i = 0; i < logins.size(); ++i) {
        // The login itself is taken off the count: three logins with one password get a reuse
        // count of 2 each. The count is at least 1 here, since the first pass entered every
        // digest, so the subtraction cannot wrap.
        report.items.push_back(
            rate_login(*logins[i], logins_per_digest[digests[i]] - 1, now_seconds, estimator, report));
    }
    report.total_logins = static_cast<std::uint32_t>(logins.size());
    // Works from the issue lists of the rated items, so it has to follow the loop.
    report.score = password_health_score(report);
    // The number of issues outranks the strength: two issues with a score of 3 come before one
    // issue with a score of 0. Full ties keep the order in which the items were passed in.
    std::stable_sort(report.items.begin(), report.items.end(), [](const auto& a, const auto& b) {
        if (a.issues.size() != b.issues.size()) return a.issues.size() > b.issues.size();
        return a.strength_score < b.strength_score;
    });
    report.analyzed_at = support::now_rfc3339();
    return report;
}

namespace {

// Holds only counts, the score and the time, and no title, user name or password, as this text is
// stored outside the encrypted items. missing_username is not part of it.
std::string summary_text(const PasswordHealthReport& report) {
    // std::map-backed json writes its keys in byte order, as the stored form wants.
    const nlohmann::json summary{{"score", report.score},     {"totalLogins", report.total_logins},
                                 {"weak", report.weak},       {"reused", report.reused},
                                 {"old", report.old},         {"withoutMfa", report.without_mfa},
                                 {"weakOrReused", report.weak_or_reused}, {"analyzedAt", report.analyzed_at}};
    return summary.dump();
}

// The rows and the summary carry the same analyzed_at and are committed together, so a reader does
// not find the rows of one run beside the summary of another.
error::Result<void> store_health(database::Db& db, const PasswordHealthReport& report) {
    const std::lock_guard lock(db.mutex);
    auto transaction = database::Transaction::begin(db.connection);
    if (!transaction) return error::fail(std::move(transaction.error()));
    // Clearing the table first also removes rows of logins that have since been deleted or have
    // lost their password. It takes any stored breached value with it, as the new rows start with
    // NULL.
    if (auto cleared = db.connection.execute("DELETE FROM password_health"); !cleared) return cleared;
    for (const PasswordHealthItem& item : report.items) {
        auto inserted = db.connection.run(
            "INSERT INTO password_health(item_id, strength_score, reuse_count, age_days, has_username, has_totp, "
            "breached, checked_at, kind) VALUES (?1, ?2, ?3, ?4, ?5, ?6, NULL, ?7, 'login')",
            item.id, std::int64_t{item.strength_score}, std::int64_t{item.reuse_count}, item.age_days,
            std::int64_t{item.has_username}, std::int64_t{item.has_totp}, report.analyzed_at);
        if (!inserted) return error::fail(std::move(inserted.error()));
    }
    auto summary = db.connection.run(
        "INSERT INTO settings(key, value_json, updated_at) VALUES ('password_health_summary', ?1, ?2) "
        "ON CONFLICT(key) DO UPDATE SET value_json = excluded.value_json, updated_at = excluded.updated_at",
        summary_text(report), report.analyzed_at);
    if (!summary) return error::fail(std::move(summary.error()));
    return transaction->commit();
}

// The upper limit matches the clamp in password_health_score.
support::ReadResult<std::uint32_t> read_score(const nlohmann::json& value) {
    auto score = support::read_u32(value);
    if (score && *score > 255) return tl::unexpected(std::string("score out of range"));
    return score;
}

// Treats any unreadable or incomplete text as no summary rather than as an error.
std::optional<HealthSummary> read_summary(std::string_view text) {
    auto json = support::parse_strict(text);
    if (!json) return std::nullopt;
    auto record = support::RecordReader::open(*json, "HealthSummary", kSummaryFields);
    if (!record) return std::nullopt;
    HealthSummary summary;
    std::uint32_t score = 0;
    // Stays optional so that a stored 0 can be told from a missing count.
    std::optional<std::uint32_t> weak_or_reused;
    const auto read = support::first_refusal(
        {support::read_required(*record, "score", score, read_score),
         support::read_required(*record, "totalLogins", summary.total_logins, support::read_u32),
         support::read_required(*record, "weak", summary.weak, support::read_u32),
         support::read_required(*record, "reused", summary.reused, support::read_u32),
         support::read_required(*record, "old", summary.old, support::read_u32),
         support::read_required(*record, "withoutMfa", summary.without_mfa, support::read_u32),
         support::read_required(*record, "analyzedAt", summary.analyzed_at, support::read_string),
         support::read_field(*record, "weakOrReused", weak_or_reused, support::read_u32)});
    if (!read) return std::nullopt;
    summary.score = static_cast<int>(score);
    // The fallback for a missing count: 3 weak and 4 reused among 5 logins give min(7, 5) = 5.
    // Adding in 64 bits keeps the sum from wrapping, and the minimum always fits 32 bits because
    // total_logins does.
    summary.weak_or_reused = weak_or_reused.value_or(static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{summary.weak} + summary.reused, summary.total_logins)));
    return summary;
}

// The ordered json type keeps the members in the order written here, unlike summary_text, whose
// keys come out sorted. A login without a domain gets null, not a missing member.
nlohmann::ordered_json report_json(const PasswordHealthReport& report) {
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (const PasswordHealthItem& item : report.items) {
        items.push_back({{"id", item.id},
                         {"title", item.title},
                         {"domain", item.domain ? nlohmann::ordered_json(*item.domain) : nullptr},
                         {"strengthScore", item.strength_score},
                         {"reuseCount", item.reuse_count},
                         {"ageDays", item.age_days},
                         {"hasUsername", item.has_username},
                         {"hasTotp", item.has_totp},
                         {"issues", item.issues}});
    }
    return {{"score", report.score},         {"totalLogins", report.total_logins},
            {"weak", report.weak},           {"reused", report.reused},
            {"old", report.old},             {"missingUsername", report.missing_username},
            {"withoutMfa", report.without_mfa}, {"items", std::move(items)},
            {"analyzedAt", report.analyzed_at}};
}

}  // namespace

// Leaving out empty passwords also keeps items without one from being reported as sharing a
// password.
bool is_analysed_login(const Item& item) {
    return (!item.kind || *item.kind == ItemKind::Login) && !item.password.empty();
}

std::optional<std::string> login_domain(const std::vector<std::string>& urls) {
    for (const std::string& url : urls) {
        auto parsed = support::parse_absolute_url(url);
        // An address typed without a scheme gets a second try as https. If that fails too, or
        // there is no host, the next address is tried.
        if (!parsed) parsed = support::parse_absolute_url("https://" + url);
        if (!parsed || !parsed->host) continue;
        std::string_view host = *parsed->host;
        while (host.starts_with("www.")) host.remove_prefix(4);
        return std::string(host);
    }
    return std::nullopt;
}

// Three logins, one weak, one old and one without issues, have penalties of 1, 0.35 and 0; the
// mean is 0.45 and the score 55.
int password_health_score(const PasswordHealthReport& report) {
    if (report.items.empty()) return 100;
    double penalties = 0;
    for (const PasswordHealthItem& item : report.items) {
        double penalty = 0;
        for (const std::string& issue : item.issues) {
            if (issue == "weak" || issue == "reused") penalty += 1.0;
            if (issue == "old") penalty += 0.35;
            if (issue == "missing_username") penalty += 0.1;
        }
        // A login that is both weak and reused adds up to 2 and is held to 1 here.
        penalties += std::min(penalty, 1.0);
    }
    const double mean = penalties / static_cast<double>(report.items.size());
    // With each penalty between 0 and 1 the result already lies between 0 and 100.
    return static_cast<int>(std::clamp(std::round(100.0 * (1.0 - mean)), 0.0, 255.0));
}

// If storing fails, the finished report is dropped and the caller gets the error instead.
error::Result<PasswordHealthReport> analyse_password_health(VaultState& vault, database::Db& db,
                                                            const PasswordEstimator& estimator) {
    const auto items = load_all_vault_items(vault, db);
    if (!items) return error::fail(items.error());
    auto report = rate_password_health(vault, *items, estimator);
    if (!report) return report;
    if (auto stored = store_health(db, *report); !stored) return error::fail(std::move(stored.error()));
    return report;
}

error::Result<std::optional<HealthSummary>> load_password_health_summary(database::Db& db) {
    // The lambda limits the lock to the query; the text is parsed after the lock is released.
    auto text = [&] {
        const std::lock_guard lock(db.mutex);
        return database::query_optional(
            db.connection, "SELECT value_json FROM settings WHERE key = 'password_health_summary'",
            [](database::Statement& row) { return row.column_text(0); });
    }();
    if (!text) return error::fail(std::move(text.error()));
    if (!*text) return std::optional<HealthSummary>{};
    return read_summary(**text);
}

commands::CommandResult vault_password_health_command(commands::CommandContext& context) {
    auto report = analyse_password_health(*context.state->vault, *context.state->db, zxcvbn_estimator());
    if (!report) return commands::app_failure(std::move(report.error()));
    return report_json(*report);
}

}  // namespace velmor::vault

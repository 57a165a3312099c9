// Password health on a real unlocked vault: the counters and the score, reuse
// by exact equality, ages, domains, the order of the list, the rows and the
// stored summary, and zxcvbn's use of the user name.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/connection.hpp"
#include "support/time.hpp"
#include "support/uuid.hpp"
#include "unlocked_vault_app.hpp"
#include "vault/health.hpp"
#include "vault/strength.hpp"

namespace velmor::testing {
namespace {

using vault::ItemKind;
using vault::PasswordHealthReport;
using vault::SecretBytes;

// Passwords starting with "weak" rate 1, all others 4, so the counts are known.
class PrefixEstimator final : public vault::PasswordEstimator {
public:
    // Ignores the user inputs, so a user name cannot change a rating in the tests that use this
    // estimator. An empty password would rate 4 here.
    vault::StrengthEstimate estimate(std::string_view password, std::span<const std::string>) const override {
        return {0, password.starts_with("weak") ? 1 : 4};
    }
};

// `extra_seconds` moves the time further into the past, which lets a test place an age partway
// into a day.
std::string days_ago(std::int64_t days, std::int64_t extra_seconds = 0) {
    return support::format_rfc3339(std::chrono::system_clock::now() - std::chrono::seconds(days * 86'400 + extra_seconds));
}

// The defaults describe a login without issues apart from its missing one-time password secret: a
// user name is present and the password is one day old. A test row names only what differs.
struct Login {
    std::string password;
    std::string username = "someone";
    std::string password_set_at = days_ago(1);
    std::vector<std::string> urls{};
    std::string totp{};
    std::optional<ItemKind> kind = ItemKind::Login;
};

class PasswordHealth : public UnlockedVaultApp {
protected:
    // Stores the item directly instead of going through the save command, because the tests need
    // password dates of their own choosing, including an empty one.
    std::string store(const Login& login) {
        Item item;
        item.id = support::new_uuid_v4();
        item.kind = login.kind;
        item.title = "site";
        // Two days old, while the default password date is one day old, so a reported age tells
        // which of the two dates was used.
        item.created_at = days_ago(2);
        item.updated_at = item.created_at;
        item.username = login.username;
        item.password = SecretBytes::copy_of(login.password);
        item.password_updated_at = login.password_set_at;
        item.urls = login.urls;
        item.totp_secret = SecretBytes::copy_of(login.totp);
        // An `ASSERT_` macro returns without a value and would not compile in a function that
        // returns a string, so a failed store is recorded and the test goes on.
        EXPECT_TRUE(vault::store_vault_item(*app.state->vault, *app.state->db, item, true));
        return item.id;
    }
    PasswordHealthReport analyse() {
        auto report = vault::analyse_password_health(*app.state->vault, *app.state->db, PrefixEstimator());
        // Throwing ends the test at once. The `ASSERT_` macros cannot be used here because the
        // function returns a report.
        if (!report) throw std::runtime_error("analysis failed");
        return std::move(*report);
    }
    // Takes the database mutex for the length of the query, so callers must not hold it already.
    // An aggregate `count(*)` without grouping yields exactly one row, so the result can be
    // dereferenced.
    std::int64_t count(const std::string& query) {
        const std::lock_guard lock(app.state->db->mutex);
        return *database::query_one(app.state->db->connection, query,
                                    [](database::Statement& row) { return row.column_int64(0); });
    }
};

// Appends the fillers after the given logins. Their passwords differ by number and do not start
// with "weak", so they add to the total without adding weak or reused entries.
std::vector<Login> logins(int strong, std::vector<Login> others) {
    for (int i = 0; i < strong; ++i) others.push_back({"unique-strong-" + std::to_string(i)});
    return others;
}

// The expected scores follow from shares of the total. One weak login in ten costs its whole share
// and leaves 90, and three reused in four leave 25. An old password costs only part of its share:
// 12 points of about 33 in the row of three. A missing user name costs about 1 of 12.5. Issues on
// the same login do not add up beyond that share, so the login with three issues among two leaves
// 50.
TEST_F(PasswordHealth, CountsIssuesAndScoresThem) {
    const struct {
        const char* name;
        std::vector<Login> logins;
        int score;
        std::uint32_t total, weak, reused, old, missing_username, weak_or_reused;
        // Counts the other logins with the same password, not the size of the group: two sharing
        // give 1 each, three sharing give 2 each.
        std::vector<std::uint32_t> reuse_counts;  // of the listed items, in list order
    } rows[] = {
        {"no logins, a note and an empty password",
         {{"a note", "x", days_ago(1), {}, {}, ItemKind::SecureNote}, {""}}, 100, 0, 0, 0, 0, 0, 0, {}},
        {"ten with one weak", logins(9, {{"weak-one"}}), 90, 10, 1, 0, 0, 0, 1, {}},
        {"three with one old", logins(2, {{"old-one", "me", days_ago(400)}}), 88, 3, 0, 0, 1, 0, 0, {}},
        {"eight with one missing user name", logins(7, {{"lonely", ""}}), 99, 8, 0, 0, 0, 1, 0, {}},
        {"two sharing a weak password", {{"weak-shared"}, {"weak-shared"}}, 0, 2, 2, 2, 0, 0, 2, {1, 1}},
        // Each login costs at most its own share: a perfect one keeps a third of the score.
        {"two sharing a weak password beside a perfect one", logins(1, {{"weak-shared"}, {"weak-shared"}}), 33, 3, 2,
         2, 0, 0, 2, {1, 1, 0}},
        {"weak, old and without user name is still one login", logins(1, {{"weak-old", "", days_ago(400)}}), 50, 2,
         1, 0, 1, 1, 1, {}},
        {"three sharing, one differing in case", {{"Shared"}, {"Shared"}, {"Shared"}, {"shared"}}, 25, 4, 0, 3,
         0, 0, 3, {2, 2, 2, 0}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Only the items are cleared. The row count of `password_health` further down therefore
        // also shows that nothing from the previous case is left after the analysis.
        sql("DELETE FROM encrypted_vault_items");
        for (const Login& login : row.logins) store(login);
        const PasswordHealthReport report = analyse();
        EXPECT_EQ(report.score, row.score);
        EXPECT_EQ(report.total_logins, row.total);
        EXPECT_EQ(report.weak, row.weak);
        EXPECT_EQ(report.reused, row.reused);
        EXPECT_EQ(report.old, row.old);
        EXPECT_EQ(report.missing_username, row.missing_username);
        // A login that is both weak and reused counts once: two sharing a weak password give 2
        // here, not 4.
        EXPECT_EQ(report.weak_or_reused, row.weak_or_reused);
        EXPECT_EQ(report.items.size(), row.total);
        for (std::size_t i = 0; i < row.reuse_counts.size(); ++i) {
            EXPECT_EQ(report.items[i].reuse_count, row.reuse_counts[i]);
        }
        EXPECT_EQ(count("SELECT count(*) FROM password_health"), row.total);
        const auto summary = vault::load_password_health_summary(*app.state->db);
        // There are two levels to check: whether the read succeeded, and whether a summary was
        // stored at all.
        ASSERT_TRUE(summary && *summary);
        EXPECT_EQ((*summary)->total_logins, row.total);
        EXPECT_EQ((*summary)->score, row.score);
        EXPECT_EQ((*summary)->weak_or_reused, row.weak_or_reused);
        EXPECT_EQ((*summary)->analyzed_at, report.analyzed_at);
    }
    // Locked only after the loop, since `count` takes the same mutex itself.
    const std::lock_guard lock(app.state->db->mutex);
    const auto stored = database::query_one(
        app.state->db->connection, "SELECT value_json FROM settings WHERE key = 'password_health_summary'",
        [](database::Statement& row) { return row.column_text(0); });
    ASSERT_TRUE(stored.has_value());
    // The time of analysis varies, so only the text around it is compared. The figures belong to
    // the last row of the table, four logins of which three share a password, so a row added at
    // the end changes them.
    EXPECT_TRUE(stored->starts_with(R"({"analyzedAt":)")) << *stored;
    EXPECT_TRUE(stored->ends_with(R"("totalLogins":4,"weak":0,"weakOrReused":3,"withoutMfa":4})")) << *stored;
}

TEST_F(PasswordHealth, MeasuresAgesSortsByIssuesAndResetsBreachFlags) {
    const std::string fresh = store({"fresh", "me", days_ago(1), {}, "JBSWY3DP"});
    // One hour past 365 days still counts as 365 whole days and is not old, while the next login
    // reaches 366 and is. The limit lies between the two.
    const std::string year = store({"year", "me", days_ago(365, 3600)});
    const std::string past_year = store({"past-year", "me", days_ago(366, 60)});
    // Without a password date the age is taken from the creation time, which `store` sets to two
    // days ago.
    const std::string from_created = store({"created", "me", ""});
    const std::string weak_old = store({"weak-old", "", days_ago(500)});
    // The first run creates the health rows, the update marks them as breached, and the second run
    // has to clear the marks. The count of 5 in between proves that there was something to clear.
    analyse();
    sql("UPDATE password_health SET breached = 1");
    EXPECT_EQ(count("SELECT count(*) FROM password_health WHERE breached IS NOT NULL"), 5);
    const PasswordHealthReport report = analyse();
    std::vector<std::string> order;
    for (const auto& item : report.items) order.push_back(item.id);
    ASSERT_EQ(order.size(), 5u);
    // Three issues put this login ahead of the single issue of `past_year`, although it was stored
    // last.
    EXPECT_EQ(order.front(), weak_old);
    EXPECT_EQ(report.items[0].issues, (std::vector<std::string>{"weak", "old", "missing_username"}));
    EXPECT_EQ(report.items[1].id, past_year);
    EXPECT_EQ(report.items[1].age_days, 366);
    EXPECT_EQ(order.back(), from_created);  // no issues: keeps its place after `fresh` and `year`
    for (const auto& item : report.items) {
        if (item.id == year) {
            EXPECT_EQ(item.age_days, 365);
            EXPECT_TRUE(item.issues.empty());
        }
        if (item.id == from_created) {
            EXPECT_EQ(item.age_days, 2);
        }
        if (item.id == fresh) {
            EXPECT_TRUE(item.has_totp);
        }
    }
    // Of the five logins only `fresh` has a one-time password secret.
    EXPECT_EQ(report.without_mfa, 4u);
    EXPECT_EQ(count("SELECT count(*) FROM password_health WHERE breached IS NOT NULL"), 0);
}

TEST(LoginDomain, TakesTheFirstHostWithoutLeadingWww) {
    const struct {
        std::vector<std::string> urls;
        std::optional<std::string> domain;
    } rows[] = {
        {{"WWW.Example.COM/login"}, "example.com"},
        {{"https://www.www.example.org"}, "example.org"},
        {{"mailto:someone@example.com"}, std::nullopt},
        {{"mailto:someone@example.com", "http://shop.example.net:8080/"}, "shop.example.net"},
        {{}, std::nullopt},
    };
    for (const auto& row : rows) {
        // `front()` on an empty vector is undefined, and one row has no addresses.
        SCOPED_TRACE(row.urls.empty() ? "none" : row.urls.front());
        EXPECT_EQ(vault::login_domain(row.urls), row.domain);
    }
}

TEST_F(PasswordHealth, ReadsTheStoredSummaryTolerantly) {
    // The first three rows lack the combined count, so it is derived: 1 + 2 = 3, while 3 + 2 = 5
    // is held to the 4 logins. A stored 2 wins over the sum of 3. The array form carries the same
    // values by position, and the unknown key `x` is ignored. A missing `analyzedAt`, a negative
    // score, text that is not JSON and a bare JSON string give no summary.
    const struct {
        const char* text;
        bool summary;
        std::uint32_t weak_or_reused = 0;  // stored, or weak + reused held to the logins when not stored
    } rows[] = {
        {R"({"weak":1,"analyzedAt":"t","old":0,"reused":2,"score":50,"totalLogins":4,"withoutMfa":1,"x":0})", true, 3},
        {R"([50,4,1,2,0,1,"t"])", true, 3},
        {R"({"weak":3,"analyzedAt":"t","old":0,"reused":2,"score":50,"totalLogins":4,"withoutMfa":1})", true, 4},
        {R"({"weak":1,"weakOrReused":2,"analyzedAt":"t","old":0,"reused":2,"score":50,"totalLogins":4,"withoutMfa":1})",
         true, 2},
        {R"({"score":50,"totalLogins":4,"weak":1,"reused":2,"old":0,"withoutMfa":1})", false},
        {R"({"score":-1,"totalLogins":4,"weak":1,"reused":2,"old":0,"withoutMfa":1,"analyzedAt":"t"})", false},
        {"not json", false},
        {"\"text\"", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        {
            // The enclosing block releases the mutex before the summary is loaded.
            const std::lock_guard lock(app.state->db->mutex);
            // The first row of the table inserts the setting and later ones overwrite it under the
            // same key.
            ASSERT_TRUE(app.state->db->connection.run(
                "INSERT INTO settings(key, value_json, updated_at) VALUES ('password_health_summary', ?1, 't') "
                "ON CONFLICT(key) DO UPDATE SET value_json = excluded.value_json",
                std::string(row.text)));
        }
        const auto summary = vault::load_password_health_summary(*app.state->db);
        // Text that cannot be read as a summary still counts as a successful load; it only yields
        // an empty optional.
        ASSERT_TRUE(summary.has_value());
        ASSERT_EQ(summary->has_value(), row.summary);
        if (row.summary) {
            EXPECT_EQ((*summary)->score, 50);
            EXPECT_EQ((*summary)->reused, 2u);
            EXPECT_EQ((*summary)->weak_or_reused, row.weak_or_reused);
        }
    }
    // An absent setting gives the same result as an unreadable one: success without a summary.
    sql("DELETE FROM settings WHERE key = 'password_health_summary'");
    EXPECT_EQ(vault::load_password_health_summary(*app.state->db).value(), std::nullopt);
}

TEST_F(PasswordHealth, TheCommandRatesAPasswordEqualToItsUserNameLow) {
    const std::vector<std::string> no_inputs;
    // Establishes that the password rates 4 on its own, so the lower score from the command must
    // come from the user name being passed in.
    EXPECT_EQ(vault::zxcvbn_estimator().estimate("zorblatt.quixwen", no_inputs).score, 4);
    store({"zorblatt.quixwen", "zorblatt.quixwen"});
    const json reply = call("vault_password_health");
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    const json& item = reply["ok"]["items"][0];
    EXPECT_LT(item["strengthScore"].get<int>(), 3);
    EXPECT_EQ(item["issues"][0], "weak");
    // The same command that has just succeeded must be refused once the vault is locked.
    call("vault_lock");
    const json locked = call("vault_password_health");
    ASSERT_TRUE(locked.contains("error"));
    EXPECT_EQ(locked["error"]["kind"], "VaultLocked");
}

}  // namespace
}  // namespace velmor::testing

// The breach check against a loopback HTTPS fake of the range service: only
// hash prefixes on the wire, one request per prefix, the reply's rows read as
// the service writes them, the privacy-ledger entry (also for a run that fails
// after prefixes left), and the `breached` flags.
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "database/connection.hpp"
#include "support/hex.hpp"
#include "support/text.hpp"
#include "support/tls_server.hpp"
#include "unlocked_vault_app.hpp"
#include "vault/breach.hpp"

namespace velmor::testing {
namespace {

using support::ascii_lower;
using LedgerRows = std::vector<std::vector<std::string>>;

// SHA-1 of "password", the corpus's most common entry.
constexpr std::string_view kPasswordPrefix = "5BAA6";
// The other 35 of the 40 digits. The service's rows carry these, and the client compares them
// locally.
constexpr std::string_view kPasswordSuffix = "1EC41E8670B0E3FBB137F773CF1EC821A1D";

// Gives all 40 digits in upper case, as the prefix in the request path is expected. Callers split
// the result with `substr`: the first 5 digits are the prefix, the rest is the suffix. The cast to
// `unsigned char` is needed because `toupper` is undefined for negative values.
std::string sha1_hex(std::string_view text) {
    std::array<unsigned char, 20> digest{};
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha1(), nullptr);
    std::string hex = support::lower_hex(digest);
    for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return hex;
}

// Two different passwords whose hashes share their first 5 digits: a birthday
// search over 20 bits ends after about 1,300 tries.
std::pair<std::string, std::string> passwords_sharing_a_prefix() {
    std::map<std::string, std::string> by_prefix;
    // No upper bound is needed: the passwords differ by their number and there are 16^5 =
    // 1,048,576 prefixes, so a repeat must come. The search is deterministic and gives the same
    // pair in every run.
    for (int i = 0;; ++i) {
        const std::string password = "colliding-" + std::to_string(i);
        // `emplace` keeps the entry already there, so on a repeated prefix `it` still points to
        // the earlier password, and the two returned ones differ.
        const auto [it, inserted] = by_prefix.emplace(sha1_hex(password).substr(0, 5), password);
        if (!inserted) return {it->second, password};
    }
}

// Copies of what a test checks about one request, kept because the request object belongs to the
// server's handler call.
struct SeenRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::string body;
    std::string add_padding;
    std::string user_agent;
};

// A scripted range service: the body per prefix (padding only by default), and
// one request, counted from 1, that gets another status.
class FakeRangeService {
public:
    // The route is registered before the server starts, so no request can arrive without a
    // handler. The handler captures `this`, so the fake has to stay where it was built.
    FakeRangeService() {
        server_.server().Get(R"(/range/(.*))", [this](const httplib::Request& request, httplib::Response& response) {
            // Handlers run on the server's threads while the test scripts replies and reads
            // requests. Holding the lock for the whole handler keeps the request's number and the
            // choice of its answer together.
            const std::lock_guard lock(mutex_);
            seen_.push_back({request.method, request.target, request.body, request.get_header_value("Add-Padding"),
                             request.get_header_value("User-Agent")});
            // The request is recorded first, so the first one sees a size of 1. The default of 0
            // therefore matches no request, and a failing request still appears in `seen()`.
            if (seen_.size() == failing_request_) {
                response.status = failing_status_;
                // The redirect leads back to this same fake, so a client that followed it would
                // add another recorded request and the test's count would no longer fit.
                if (failing_status_ == 302) response.set_header("Location", server_.url("/range/AAAAA"));
                return;
            }
            const auto body = bodies_.find(request.matches[1]);
            response.set_content(body != bodies_.end() ? body->second : std::string(kPaddingOnly), "text/plain");
        });
        server_.start();
    }
    // Scripts the body for one prefix, replacing an earlier one. A prefix without a script gets
    // the padding row, which means that nothing was found.
    void reply(const std::string& prefix, std::string body) {
        const std::lock_guard lock(mutex_);
        bodies_[prefix] = std::move(body);
    }
    // Picks the request to fail by its position in the run, not by its prefix. Zero turns the
    // failure off.
    void fail_request(std::size_t number, int status) {
        const std::lock_guard lock(mutex_);
        failing_request_ = number;
        failing_status_ = status;
    }
    // Returns a copy made under the lock, so a test can walk through it while the server is still
    // running.
    [[nodiscard]] std::vector<SeenRequest> seen() {
        const std::lock_guard lock(mutex_);
        return seen_;
    }
    // Carries the test server's CA file along with its address, so that the client can verify the
    // certificate over real TLS.
    [[nodiscard]] support::HttpEndpoint endpoint() const { return {server_.url(""), server_.ca_path()}; }

    static constexpr std::string_view kPaddingOnly = "0018A45C4D1DEF81644B54AB7F969B88D65:0\r\n";

private:
    TlsTestServer server_;
    std::mutex mutex_;
    std::map<std::string, std::string> bodies_;
    std::vector<SeenRequest> seen_;
    std::size_t failing_request_ = 0;
    int failing_status_ = 0;
};

class BreachCheck : public UnlockedVaultApp {
protected:
    FakeRangeService service;

    // The base class must run first because it prepares the app that is changed here. Afterwards
    // the check points at the fake and is switched on, so a test for the switched-off case has to
    // turn it off itself.
    void SetUp() override {
        UnlockedVaultApp::SetUp();
        app.state->breach_check = service.endpoint();
        switch_on(true);
    }
    void switch_on(bool enabled) {
        // The settings are shared between threads under this mutex, so a write needs the exclusive
        // lock.
        const std::unique_lock lock(app.state->settings_mutex);
        app.state->settings->breach_check_enabled = enabled;
    }
    // Returns the id given to the new item, which the tests use to find it again in the reply and
    // in the flags.
    std::string login(const std::string& title, const std::string& password) {
        return saved({{"kind", "login"}, {"title", title}, {"password", password}})["id"].get<std::string>();
    }
    // item id → breached flag (nullopt for NULL)
    std::map<std::string, std::optional<std::int64_t>> flags() {
        // The connection is shared with the commands, so the lock covers the whole query. It ends
        // with this function, before a test calls the next command.
        const std::lock_guard lock(app.state->db->mutex);
        std::map<std::string, std::optional<std::int64_t>> out;
        const auto rows = database::query_all(
            app.state->db->connection, "SELECT item_id, breached FROM password_health",
            [&](database::Statement& row) -> error::Result<int> {
                // NULL and 0 must stay apart: NULL means that no check has finished for the item,
                // 0 that it was checked and not found. The map is filled here as a side effect,
                // and the returned 0 is just a value for the row.
                out[row.column_text(0).value()] = row.column_optional_int64(1).value();
                return 0;
            });
        EXPECT_TRUE(rows);
        return out;
    }
    // kind, destination, fields, byte count, purpose of every ledger row
    LedgerRows ledger() {
        const std::lock_guard lock(app.state->db->mutex);
        // Sorted by creation time so that several rows would come in the order of their runs; the
        // tests compare the whole list, so an extra row fails them too.
        auto rows = database::query_all(
            app.state->db->connection,
            "SELECT kind, destination, fields_json, byte_count, purpose FROM privacy_events ORDER BY created_at",
            [](database::Statement& row) -> error::Result<std::vector<std::string>> {
                return std::vector<std::string>{row.column_text(0).value(), row.column_text(1).value(),
                                                row.column_text(2).value(),
                                                std::to_string(row.column_int64(3).value()),
                                                row.column_text(4).value()};
            });
        return rows.value();
    }
    // The expected entry for a run. The byte count is 5 for each distinct prefix sent, so three
    // prefixes give 15. The destination is the bare host, without scheme or port.
    static std::vector<std::string> ledger_row(std::uint64_t bytes) {
        return {"breach_check", "127.0.0.1", R"(["sha1Prefix5"])", std::to_string(bytes),
                "Privacy-preserving breach check (k-anonymity)"};
    }
};

TEST_F(BreachCheck, RefusesWhileSwitchedOffEvenWhenLocked) {
    login("mail", "password");
    switch_on(false);
    // The second round repeats the call after locking. The answer must stay the same, which shows
    // that the switch is checked before the lock.
    for (const bool lock : {false, true}) {
        SCOPED_TRACE(lock ? "locked" : "unlocked");
        if (lock) call("vault_lock");
        const json reply = call("vault_breach_check");
        EXPECT_EQ(reply["error"]["kind"], "InvalidArgument");
        EXPECT_EQ(reply["error"]["message"], "Invalid request: turn on breach checking in Settings \u2192 Vault first");
    }
    // The vault is still locked from the loop, so with the switch on the lock becomes the reason
    // for the refusal. Neither kind of refusal may send a request or write a ledger row.
    switch_on(true);
    EXPECT_EQ(call("vault_breach_check")["error"]["kind"], "VaultLocked");
    EXPECT_TRUE(service.seen().empty());
    EXPECT_TRUE(ledger().empty());
}

TEST_F(BreachCheck, WithoutLoginsSendsNothingAndStillRecordsTheRun) {
    // Neither item counts: the note holds "password" only as its text, and the login's password is
    // empty. So `checked` is 0 and there is no prefix to ask for.
    saved({{"kind", "secure_note"}, {"title", "note"}, {"notes", "password"}});
    login("empty", "");

    // The raw reply: the report keeps its declared key order.
    const auto reply = app.invoke("vault_breach_check");

    ASSERT_TRUE(reply && reply->ok);
    // Compared as text because parsing into `nlohmann::json` would sort the keys and hide a
    // changed order.
    EXPECT_EQ(reply->json, R"({"checked":0,"breached":[],"prefixesSent":0,"destination":"127.0.0.1",)"
                                  R"("dataSent":"The first 5 characters of each password's SHA-1 hash. Passwords )"
                                  R"(and full hashes never left this computer."})");
    EXPECT_TRUE(service.seen().empty());
    // A run that sent nothing still leaves one row, with a byte count of 0.
    EXPECT_EQ(ledger(), LedgerRows{ledger_row(0)});
}

// Padding rows, a lower-case row, a count of 0 for a real suffix, a row with a
// "+" count, bytes that are not UTF-8: each read as the service means it.
TEST_F(BreachCheck, FindsSharedAndCollidingPasswordsWithOneRequestPerPrefix) {
    // Five logins give three prefixes: mail and bank share a password, shop and forum share a
    // prefix with different passwords, and safe stands alone.
    const auto [first, second] = passwords_sharing_a_prefix();
    const std::string shared_prefix = sha1_hex(first).substr(0, 5);
    const std::string mail = login("mail", "password");
    const std::string bank = login("bank", "password");
    const std::string shop = login("shop", first);
    const std::string forum = login("forum", second);
    const std::string safe = login("safe", "a-password-nobody-has-seen-9d2f");
    // The health report is computed first so that there are stored rows whose flags the check can
    // set and `flags()` can read.
    ASSERT_TRUE(call("vault_password_health").contains("ok"));
    // The matching row comes last, after a padding row and an unreadable one, so reading must go
    // on past both. It is also indented, in lower case and followed by a space.
    service.reply(std::string(kPasswordPrefix),
                  "0018A45C4D1DEF81644B54AB7F969B88D65:0\r\n\xff\xfe broken row\r\n  " + ascii_lower(kPasswordSuffix) +
                      ":9545824 \r\n");
    // One reply answers for two passwords. The first suffix has a count of 12, written with a plus
    // sign; the second has 0 and so counts as not breached.
    service.reply(shared_prefix, sha1_hex(first).substr(5) + ":+12\r\n" + sha1_hex(second).substr(5) + ":0\r\n");

    const json reply = call("vault_breach_check");

    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    EXPECT_EQ(reply["ok"]["checked"], 5);
    // The list has one entry per item, not per password, so mail and bank both appear. Forum is
    // absent although its suffix was in the reply, because its count is 0.
    EXPECT_EQ(reply["ok"]["breached"], json::parse(R"([{"itemId":")" + mail + R"(","title":"mail","breachCount":9545824},)" +
                                                   R"({"itemId":")" + bank + R"(","title":"bank","breachCount":9545824},)" +
                                                   R"({"itemId":")" + shop + R"(","title":"shop","breachCount":12}])"));
    EXPECT_EQ(reply["ok"]["prefixesSent"], 3);
    const std::vector<SeenRequest> seen = service.seen();
    ASSERT_EQ(seen.size(), 3u);
    // The requests are expected in the order in which the prefixes first occur among the saved
    // logins.
    const std::array<std::string, 3> expected_paths{"/range/" + std::string(kPasswordPrefix), "/range/" + shared_prefix,
                                                    "/range/" + sha1_hex("a-password-nobody-has-seen-9d2f").substr(0, 5)};
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].method, "GET");
        EXPECT_EQ(seen[i].target, expected_paths[i]);  // no query
        EXPECT_EQ(seen[i].body, "");
        EXPECT_EQ(seen[i].add_padding, "true");
        EXPECT_EQ(seen[i].user_agent, "VelmorOne-BreachCheck");
    }
    // Three prefixes of five characters make 15 bytes; the items that share a prefix do not add to
    // it.
    EXPECT_EQ(ledger(), LedgerRows{ledger_row(15)});
    // Items that were checked and not found get 0, not NULL, whether their suffix had a count of 0
    // or was missing from the reply.
    const std::map<std::string, std::optional<std::int64_t>> expected_flags{
        {mail, 1}, {bank, 1}, {shop, 1}, {forum, 0}, {safe, 0}};
    EXPECT_EQ(flags(), expected_flags);
}

TEST_F(BreachCheck, CountsDistinctPrefixesInTheReplyAndTheLedger) {
    // `i % 7` gives 0 to 6 and then 0, 1 and 2 again: ten logins with seven different passwords.
    // That makes seven requests and 7 * 5 = 35 bytes, while `checked` still counts all ten items.
    for (int i = 0; i < 10; ++i) login("site " + std::to_string(i), "password " + std::to_string(i % 7));

    const json reply = call("vault_breach_check");

    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    EXPECT_EQ(reply["ok"]["checked"], 10);
    EXPECT_EQ(reply["ok"]["prefixesSent"], 7);
    EXPECT_EQ(service.seen().size(), 7u);
    EXPECT_EQ(ledger(), LedgerRows{ledger_row(35)});
}

// Any failure ends the run with no result and no flag changed; the ledger
// names every prefix that left the machine, the one of a refused request too.
TEST_F(BreachCheck, FailsWholeAndRecordsOnlyThePrefixesThatWentOut) {
    std::vector<std::string> ids;
    for (int i = 0; i < 5; ++i) ids.push_back(login("site " + std::to_string(i), "distinct password " + std::to_string(i)));
    // Creates the health rows beforehand; without them the loop over `flags()` at the end would
    // have nothing to compare.
    ASSERT_TRUE(call("vault_password_health").contains("ok"));

    const struct {
        const char* name;
        // Serves twice: as the request to fail and as the number of requests the fake should have
        // seen. It is 0 in the rows where no request reaches the fake.
        std::size_t failing_request;
        int status;
        std::string base_url;  // empty: the fake's
        const char* kind;
        // The bytes expected in the ledger, 5 per request up to and including the failing one.
        // `nullopt` means no row at all, unlike a row with 0 bytes.
        std::optional<std::uint64_t> ledger_bytes;
    } rows[] = {
        {"404", 1, 404, "", "NetworkUnavailable", 5},
        {"503 on the third of five", 3, 503, "", "NetworkUnavailable", 15},
        {"redirect not followed", 2, 302, "", "NetworkUnavailable", 10},
        {"closed port", 0, 0, "https://127.0.0.1:" + std::to_string(closed_loopback_port()), "NetworkUnavailable",
         std::nullopt},
        {"plain http refused by the transport", 0, 0, "http://127.0.0.1:1", "Internal", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each case starts with an empty ledger and a fresh fake, so that both the request numbers
        // and the expected single row start over.
        sql("DELETE FROM privacy_events");
        FakeRangeService fresh;
        fresh.fail_request(row.failing_request, row.status);
        app.state->breach_check = fresh.endpoint();
        // Only the address is replaced; the CA path of the fake stays in the endpoint.
        if (!row.base_url.empty()) app.state->breach_check.base_url = row.base_url;

        const json reply = call("vault_breach_check");

        EXPECT_EQ(reply["error"]["kind"], row.kind) << reply.dump();
        // The run stops at the first failure. With a 503 on the third of five prefixes, the last
        // two must not be sent; with the redirect, the count stays at 2 because it is not
        // followed.
        EXPECT_EQ(fresh.seen().size(), row.failing_request);
        if (row.ledger_bytes) {
            EXPECT_EQ(ledger(), LedgerRows{ledger_row(*row.ledger_bytes)});
        } else {
            EXPECT_TRUE(ledger().empty());
        }
        // No flag may change, not even for prefixes answered before the failure. In the 503 case
        // two replies had already arrived, yet their items stay NULL.
        for (const auto& [id, flag] : flags()) EXPECT_EQ(flag, std::nullopt) << id;
    }
}

TEST_F(BreachCheck, TreatsAReplyPastOneMebibyteAsUnreadable) {
    login("mail", "password");
    // One byte more than 1,048,576, so the size limit alone decides. The prefix had already gone
    // out, which is why the ledger still shows 5 bytes.
    service.reply(std::string(kPasswordPrefix), std::string(1024 * 1024 + 1, '0'));

    const json reply = call("vault_breach_check");

    EXPECT_EQ(reply["error"]["kind"], "NetworkUnavailable");
    EXPECT_EQ(ledger(), LedgerRows{ledger_row(5)});
}

// Calls the parser directly, without a server. Spaces around the row and around the count are
// accepted, but a space before the colon becomes part of the suffix and prevents a match. The
// first matching row decides even if its count is 0 or unreadable, so a later row with 9 is not
// used. The largest 64-bit value is read in full, while one more gives 0.
TEST(BreachCountInRange, ReadsTheFirstMatchingRow) {
    const std::string suffix(kPasswordSuffix);
    const struct {
        const char* name;
        std::string reply;
        std::uint64_t count;
    } rows[] = {
        {"plain row", suffix + ":42", 42},
        {"lower case, spaces and CRLF", "  " + ascii_lower(suffix) + ":\t7 \r\n", 7},
        {"space before the colon", suffix + " :7", 0},
        {"plus sign", suffix + ":+3", 3},
        {"padding row", suffix + ":0\n", 0},
        {"first match wins", suffix + ":0\n" + suffix + ":9\n", 0},
        {"count that does not read", suffix + ":many\n" + suffix + ":9", 0},
        {"negative count", suffix + ":-4", 0},
        {"count past 64 bits", suffix + ":18446744073709551616", 0},
        {"largest count", suffix + ":18446744073709551615", 18446744073709551615u},
        {"one digit short", suffix.substr(1) + ":5", 0},
        {"another suffix", "0018A45C4D1DEF81644B54AB7F969B88D65:5\n" + suffix + ":6", 6},
        {"no colon", suffix, 0},
        {"empty reply", "", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A result of 0 stands for not found as well as for a count that cannot be read; the
        // parser reports no separate error.
        EXPECT_EQ(vault::breach_count_in_range(row.reply, suffix), row.count);
    }
}

}  // namespace
}  // namespace velmor::testing

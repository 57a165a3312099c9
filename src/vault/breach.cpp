/*
 * Runs one breach check from the settings switch to the reply for the page. run_breach_check turns
 * the decrypted items into hashes first, so only ids, titles and hashes stay in memory while the
 * requests run. The lookup fills a RangeLookups handed in by reference, whose counters outlive a
 * failed lookup and tell the ledger how many prefixes went out. On success the ledger entry comes
 * first and the breached flags second. The locks taken here cover the settings read and the flag
 * update, not the network wait.
 */
#include "vault/breach.hpp"

#include <array>
#include <charconv>
#include <chrono>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include "database/connection.hpp"
#include "ledger/ledger.hpp"
#include "logging/log.hpp"
#include "settings/settings.hpp"
#include "state/app_state.hpp"
#include "support/http.hpp"
#include "support/text.hpp"
#include "vault/health.hpp"
#include "vault/items.hpp"
#include "vault/state.hpp"

namespace velmor::vault {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kTarget = "velmor_one_lib::vault";
constexpr std::string_view kUserAgent = "VelmorOne-BreachCheck";
constexpr auto kRequestTimeout = 15s;
// A range reply holds about a thousand rows of 40 bytes, padded to under
// 50 KiB; anything past 1 MiB is not a range reply.
constexpr std::size_t kMaxRangeReplyBytes = 1024 * 1024;
// The two lengths add up to the 40 hex digits of a SHA-1. The prefix goes into the request path,
// and the suffix is compared with the reply's rows on this machine.
constexpr std::size_t kPrefixLength = 5;
constexpr std::size_t kSuffixLength = 35;
constexpr std::string_view kSwitchedOff = "turn on breach checking in Settings \u2192 Vault first";
// Shown with the report, so it has to stay true: the 5 here and the one in kLedgerField follow
// kPrefixLength by hand.
constexpr std::string_view kDataSent =
    "The first 5 characters of each password's SHA-1 hash. Passwords and full hashes never left this computer.";
constexpr std::string_view kLedgerKind = "breach_check";
constexpr std::string_view kLedgerField = "sha1Prefix5";
constexpr std::string_view kLedgerPurpose = "Privacy-preserving breach check (k-anonymity)";

// One checked login: its SHA-1 as 40 upper-case hex digits, wiped with it.
struct CheckedLogin {
    std::string id;
    std::string title;
    SecretBytes sha1_hex;

    // Both views borrow from sha1_hex, so they hold only while this login lives; a caller that
    // needs the prefix for longer copies it into a string.
    [[nodiscard]] std::string_view prefix() const { return sha1_hex.text().substr(0, kPrefixLength); }
    [[nodiscard]] std::string_view suffix() const { return sha1_hex.text().substr(kPrefixLength); }
};

// Writes two digits per byte, the high half first: a byte 0x5B at index 3 puts '5' at position 6
// and 'B' at position 7.
SecretBytes sha1_upper_hex(const SecretBytes& password) {
    static constexpr std::string_view kDigits = "0123456789ABCDEF";
    std::array<unsigned char, 20> digest{};
    unsigned int length = 0;
    EVP_Digest(password.data(), password.size(), digest.data(), &length, EVP_sha1(), nullptr);
    SecretBytes hex = SecretBytes::zeroed(2 * digest.size());
    for (std::size_t i = 0; i < digest.size(); ++i) {
        hex.data()[2 * i] = static_cast<std::uint8_t>(kDigits[digest[i] >> 4]);
        hex.data()[2 * i + 1] = static_cast<std::uint8_t>(kDigits[digest[i] & 0xF]);
    }
    // The raw digest identifies the password as well as the hex does. OPENSSL_cleanse is used
    // because a plain memset on a buffer about to go out of scope may be optimised away.
    OPENSSL_cleanse(digest.data(), digest.size());
    return hex;
}

// Takes the decrypted items and lets them go (their secrets wiped) on return.
std::vector<CheckedLogin> checked_logins(std::vector<Item> items) {
    std::vector<CheckedLogin> logins;
    for (const Item& item : items) {
        // Items that are turned down here get no request and are not part of the report's checked
        // count either.
        if (is_analysed_login(item)) logins.push_back({item.id, item.title, sha1_upper_hex(item.password)});
    }
    return logins;
}

// An unsigned decimal with an optional leading "+", nothing else.
std::optional<std::uint64_t> read_count(std::string_view text) {
    // from_chars takes no plus sign, so one is removed by hand. "+12" gives 12, while "++12",
    // "-12", "12x", a lone "+" and a number beyond 64 bits give nullopt.
    if (text.starts_with('+')) text.remove_prefix(1);
    std::uint64_t count = 0;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (text.empty() || failure != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return count;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && support::ascii_lower(a) == support::ascii_lower(b);
}

// The replies of one run by prefix, and how many prefixes left the machine:
// every answered one, and one more when a request went out and then failed.
struct RangeLookups {
    // Keyed by the 5-digit prefix. A second login with the same prefix is answered from here, so
    // no prefix is fetched twice once it has been answered.
    std::unordered_map<std::string, std::string> replies;
    std::uint32_t answered = 0;
    std::uint32_t sent = 0;
};

// The log gets the failure's class and status but not the URL, because its last segment is the
// prefix.
error::AppError error_of_failure(const support::HttpFailure& failure) {
    logging::warn(kTarget, "breach check request failed",
                  {{"class", static_cast<int>(failure.kind)}, {"status", failure.status}});
    // Connecting, timing out and a body that cannot be read (cut short or too
    // large) all read as the network being unavailable.
    if (failure.kind == support::HttpFailureKind::Other) return error::make_error(error::ErrorKind::Internal);
    return error::make_error(error::ErrorKind::NetworkUnavailable);
}

// Leaves the counters in one of three states: both unchanged when nothing went out, only sent
// raised when the request failed later or was refused, both raised on a 2xx reply. Two answers
// followed by a 503 give answered 2 and sent 3.
error::Result<void> fetch_range(const support::HttpClient& http, const std::string& base_url, std::string_view prefix,
                                RangeLookups& lookups) {
    // The service pads its reply with rows of count 0, so the reply's size
    // does not tell an observer how many suffixes share the prefix.
    const auto reply = http.request(support::HttpMethod::Get, base_url + "/range/" + std::string(prefix),
                                    {{"Add-Padding", "true"}}, std::nullopt,
                                    {.max_body_bytes = kMaxRangeReplyBytes, .total_timeout = std::nullopt});
    if (!reply) {
        if (reply.error().request_sent) ++lookups.sent;
        return error::fail(error_of_failure(reply.error()));
    }
    // Counted before the status is looked at: a refused request has carried its prefix out just as
    // an accepted one has.
    ++lookups.sent;
    if (reply->status < 200 || reply->status > 299) {
        logging::warn(kTarget, "breach check request refused", {{"status", reply->status}});
        return error::fail(error::make_error(error::ErrorKind::NetworkUnavailable));
    }
    lookups.replies.emplace(prefix, error::display_text(reply->body));
    ++lookups.answered;
    return {};
}

// The amount is counted in characters, 5 per prefix, so 3 prefixes are recorded as 15. Widening to
// 64 bits before the multiplication keeps a large count from wrapping.
error::Result<void> record_sent_prefixes(database::Db& db, const std::string& destination, std::uint32_t sent) {
    return ledger::record_privacy_event(db, kLedgerKind, destination, {std::string(kLedgerField)},
                                        std::uint64_t{sent} * kPrefixLength, kLedgerPurpose);
}

// Looks every login up, one request per distinct prefix, in order of first use.
error::Result<std::vector<BreachedItem>> look_up_logins(const std::vector<CheckedLogin>& logins,
                                                        const support::HttpClient& http, const std::string& base_url,
                                                        RangeLookups& lookups) {
    std::vector<BreachedItem> breached;
    // The first failed request ends the run and drops the matches found so far, so a caller gets
    // either the result for every login or an error.
    for (const CheckedLogin& login : logins) {
        auto cached = lookups.replies.find(std::string(login.prefix()));
        if (cached == lookups.replies.end()) {
            if (auto fetched = fetch_range(http, base_url, login.prefix(), lookups); !fetched) {
                return error::fail(std::move(fetched.error()));
            }
            // The earlier iterator was end(), so the entry that fetch_range has just inserted must
            // be looked up again.
            cached = lookups.replies.find(std::string(login.prefix()));
        }
        // A count of 0 covers a missing suffix, a padding row and an unreadable count alike; none
        // of them makes a login breached.
        if (const std::uint64_t count = breach_count_in_range(cached->second, login.suffix()); count > 0) {
            breached.push_back({login.id, login.title, count});
        }
    }
    return breached;
}

error::Result<void> mark_breached_rows(database::Db& db, const std::vector<BreachedItem>& breached) {
    const std::lock_guard lock(db.mutex);
    // Flags of earlier runs are cleared first, so a login whose password has since been changed
    // loses its mark. The mutex is held across the clearing and the marking, so other users of
    // db.mutex do not see the table in between.
    if (auto cleared = db.connection.execute("UPDATE password_health SET breached = 0"); !cleared) return cleared;
    for (const BreachedItem& item : breached) {
        // Only updates: an item without a row in password_health does not get one here, and that
        // is not an error.
        auto marked = db.connection.run("UPDATE password_health SET breached = 1 WHERE item_id = ?1", item.item_id);
        if (!marked) return error::fail(std::move(marked.error()));
    }
    return {};
}

// Copies the switch out under the shared lock. It is read once per run, so turning it off midway
// does not stop the requests still to come.
bool breach_check_enabled(const state::AppState& state) {
    const std::shared_lock lock(state.settings_mutex);
    return state.settings->breach_check_enabled;
}

nlohmann::ordered_json report_json(const BreachCheckReport& report) {
    nlohmann::ordered_json breached = nlohmann::ordered_json::array();
    for (const BreachedItem& item : report.breached) {
        breached.push_back({{"itemId", item.item_id}, {"title", item.title}, {"breachCount", item.breach_count}});
    }
    return {{"checked", report.checked},
            {"breached", std::move(breached)},
            {"prefixesSent", report.prefixes_sent},
            {"destination", report.destination},
            {"dataSent", report.data_sent}};
}

}  // namespace

// Goes through the reply line by line and stops at the first matching row. Trimming takes off the
// CR of a CRLF ending, and a last line without a line feed is still read. A row of the wanted
// suffix followed by ":37" gives 37.
std::uint64_t breach_count_in_range(std::string_view range_reply, std::string_view suffix) {
    while (!range_reply.empty()) {
        const auto end = range_reply.find('\n');
        const std::string_view line = support::trim_unicode_whitespace(range_reply.substr(0, end));
        range_reply = end == std::string_view::npos ? std::string_view() : range_reply.substr(end + 1);
        const auto colon = line.find(':');
        const std::string_view row_suffix = line.substr(0, colon);
        // The length test stands apart from the comparison so that a malformed short row cannot
        // match a suffix of the same wrong length.
        if (row_suffix.size() != kSuffixLength || !equals_ignoring_ascii_case(row_suffix, suffix)) continue;
        // Without a colon the whole line was taken as the suffix, so there is a match but no count
        // to read.
        if (colon == std::string_view::npos) return 0;
        return read_count(support::trim_unicode_whitespace(line.substr(colon + 1))).value_or(0);
    }
    return 0;
}

error::Result<BreachCheckReport> run_breach_check(state::AppState& state) {
    if (!breach_check_enabled(state)) return error::fail(error::invalid_argument_error(std::string(kSwitchedOff)));
    auto items = load_all_vault_items(*state.vault, *state.db);
    if (!items) return error::fail(std::move(items.error()));
    // Moving the items in means the decrypted vault is gone before the first request, which may
    // take seconds.
    const std::vector<CheckedLogin> logins = checked_logins(std::move(*items));

    const support::HttpEndpoint endpoint = state.breach_check;
    const auto destination = support::url_host(endpoint.base_url);
    auto http = support::HttpClient::create({.total_timeout = kRequestTimeout,
                                             .connect_timeout = kRequestTimeout,
                                             .user_agent = std::string(kUserAgent),
                                             .ca_bundle_path = endpoint.ca_bundle_path});
    // Both are settled before any request: without a host, the ledger could not name where the
    // prefixes went.
    if (!http || !destination) return error::fail(error::make_error(error::ErrorKind::Internal));

    RangeLookups lookups;
    auto breached = look_up_logins(logins, *http, endpoint.base_url, lookups);
    if (!breached) {
        // When the very first request never went out there is nothing to record. A ledger failure
        // here is only logged, so that the caller still gets the error that ended the check. The
        // breached flags keep their earlier values.
        if (lookups.sent > 0) {
            if (auto recorded = record_sent_prefixes(*state.db, *destination, lookups.sent); !recorded) {
                logging::warn(kTarget, "breach check could not record the prefixes it sent",
                              {{"kind", std::string(error::error_kind_name(recorded.error().kind))}});
            }
        }
        return error::fail(std::move(breached.error()));
    }

    // On this path every request was answered, so answered and sent are equal. It counts distinct
    // prefixes: 10 logins sharing 8 prefixes give checked 10 and prefixes_sent 8.
    BreachCheckReport report{static_cast<std::uint32_t>(logins.size()), std::move(*breached), lookups.answered,
                             *destination, std::string(kDataSent)};
    // Here a ledger failure fails the whole check, before any flag has been changed.
    if (auto recorded = record_sent_prefixes(*state.db, report.destination, lookups.answered); !recorded) {
        return error::fail(std::move(recorded.error()));
    }
    if (auto marked = mark_breached_rows(*state.db, report.breached); !marked) {
        return error::fail(std::move(marked.error()));
    }
    return report;
}

commands::CommandResult vault_breach_check_command(commands::CommandContext& context) {
    auto report = run_breach_check(*context.state);
    if (!report) return commands::app_failure(std::move(report.error()));
    return report_json(*report);
}

}  // namespace velmor::vault

// A loopback HTTPS fake of the vendor's account service: accounts with
// e-mailed codes, sessions with rotating refresh tokens, access tokens whose
// lifetime the Bearer check honours, a request log, and scripted faults; and
// each account's vault: its key envelope and its items, kept as the client
// sent them with every earlier version, served back in pages, and hooks that
// make it misbehave as a hostile or broken server would. It serves every path
// of the cloud client but Google sign-in's.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/http.hpp"
#include "support/tls_server.hpp"

namespace velmor::testing {

// One scripted answer, used once by the first request it matches.
struct CloudFault {
    std::optional<std::string> method{};  // nullopt: any method
    std::optional<std::string> path{};    // nullopt: any path
    // 0: answered as usual once `delay` has passed (a slow service, not a fault).
    int status = 200;
    std::string body{};  // sent exactly as given (empty: none)
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers{};
    std::chrono::milliseconds delay{0};  // waited before the status goes out
    // Promises the whole body, sends its first 10 bytes and closes the connection.
    bool cut_body = false;
    // Sends the status and the first 10 bytes, then waits this long before the rest.
    std::chrono::milliseconds stall_body{0};
    // The request is carried out as usual first; then this fault's status and
    // body go out instead of the real reply (a reply lost after the change).
    bool after_applying = false;
    // The request is carried out as usual; its reply waits for release_held().
    bool hold = false;
};

// One item as the fake's vault keeps it.
struct FakeVaultItem {
    std::int64_t revision = 0;
    std::int64_t seq = 0;
    std::string nonce;
    std::string ciphertext;
    bool deleted = false;
};

struct CloudRequest {
    std::string method;
    std::string target;  // the raw request target, percent-encoding as sent
    std::string path;    // decoded
    httplib::Headers headers;
    std::string body;

    [[nodiscard]] std::string header(const std::string& name) const;
};

class FakeCloudService {
public:
    FakeCloudService();
    // Lets a held reply go first, so the server's threads can be joined.
    ~FakeCloudService();
    FakeCloudService(const FakeCloudService&) = delete;
    FakeCloudService& operator=(const FakeCloudService&) = delete;

    [[nodiscard]] support::HttpEndpoint endpoint() const { return {server_.url(""), server_.ca_path()}; }
    [[nodiscard]] std::string ca_path() const { return server_.ca_path(); }

    void inject(CloudFault fault);
    [[nodiscard]] std::vector<CloudRequest> requests();
    // Requests with this method and decoded path.
    [[nodiscard]] std::size_t count(const std::string& method, const std::string& path);

    // The lifetime announced in token replies (seconds) and the one the Bearer check enforces.
    void set_access_token_lifetime(std::uint64_t announced_seconds, std::chrono::milliseconds enforced);
    // Whether a refresh hands out a new refresh token and retires the old one (on at first).
    void set_rotation(bool rotate);

    // A verified account ready for login; gives its id.
    std::string add_account(const std::string& email, const std::string& password);
    // A signed-in session for an existing account, as a login would make it; gives its refresh token.
    std::string open_session(const std::string& email, const std::string& device_name = "other device");
    // The session behind a refresh token; every later use of the token is answered 401.
    void revoke_refresh_token(const std::string& refresh_token);
    // Every access token handed out so far stops working.
    void expire_access_tokens();

    // The account's key envelope as stored (with its revision); nullopt when none.
    [[nodiscard]] std::optional<nlohmann::json> vault_envelope(const std::string& email);
    // Stores `envelope` as the account's, as if another computer had uploaded it.
    void set_vault_envelope(const std::string& email, nlohmann::json envelope);
    [[nodiscard]] std::map<std::string, FakeVaultItem> vault_items(const std::string& email);
    // Another computer's new version of the item (a new revision and seq); gives its revision.
    std::int64_t record_other_version(const std::string& email, const std::string& item_id);

    // Items in a page of GET /v1/vault/items (100 at first).
    void set_items_page_size(std::size_t size);
    // The item's version before the current one (its seq, nonce and
    // ciphertext) served again under a new revision; gives that revision.
    std::int64_t replay_earlier_version(const std::string& email, const std::string& item_id);
    // The current ciphertext with one bit flipped, under a new revision with `seq`; gives that revision.
    std::int64_t tamper_item(const std::string& email, const std::string& item_id, std::int64_t seq);
    // Changes the next items page as it goes out (called under the fake's lock: it must not call back).
    void edit_next_items_page(std::function<void(nlohmann::json& page)> edit);
    // While set, every items page is empty and says hasMore at the `since` it was asked for.
    void set_items_paging_stuck(bool stuck);
    // Blocks until a reply is held (false after 10 s), and lets it go.
    [[nodiscard]] bool wait_until_held();
    void release_held();

    // The last code e-mailed to the address (verification, password reset); empty when none.
    [[nodiscard]] std::string verification_code(const std::string& email);
    [[nodiscard]] std::string reset_code(const std::string& email);
    // The device the last login sent (the JSON object as text); empty when none.
    [[nodiscard]] std::string last_login_device();
    [[nodiscard]] bool account_exists(const std::string& email);
    [[nodiscard]] std::size_t open_session_count();
    // The refresh token of every session ever opened, revoked ones included.
    [[nodiscard]] std::vector<std::string> refresh_tokens();

private:
    struct Account {
        std::string id;
        std::string password;
        bool verified = false;
        std::string verification_code;
        std::string reset_code;
    };
    struct Session {
        std::string account_email;
        std::string refresh_token;
        std::string device_name;
        std::string platform;
        bool revoked = false;
    };
    struct AccessToken {
        std::string session_id;
        std::chrono::steady_clock::time_point expires_at;
    };
    struct Reply {
        int status = 200;
        std::string body;
    };
    struct AccountVault {
        std::optional<nlohmann::json> envelope;
        std::int64_t revision = 0;  // of the items: every applied entry raises it
        std::map<std::string, FakeVaultItem> items;
        std::map<std::string, std::vector<FakeVaultItem>> earlier;  // each item's replaced versions, oldest first

        // Keeps the item's current version among the earlier ones and stores `next` under a new revision.
        std::int64_t replace_item(const std::string& item_id, FakeVaultItem next);
    };

    void handle(const httplib::Request& request, httplib::Response& response);
    std::optional<CloudFault> take_fault(const httplib::Request& request);
    Reply route(const httplib::Request& request);
    Reply signup(const nlohmann::json& body);
    Reply verify(const nlohmann::json& body);
    Reply login(const nlohmann::json& body);
    Reply reset_password(const nlohmann::json& body);
    Reply refresh(const nlohmann::json& body);
    Reply authorized(const httplib::Request& request, const std::string& session_id);
    Reply delete_account(const std::string& session_id, const nlohmann::json& body);
    Reply revoke_session(const std::string& session_id, const std::string& raw_id);
    Reply put_envelope(AccountVault& vault, const nlohmann::json& body);
    Reply sync_items(AccountVault& vault, const nlohmann::json& body);
    Reply items_page(AccountVault& vault, const httplib::Request& request);
    // The test tool's control routes (/test/...); false when `request` is none of them.
    bool control(const httplib::Request& request, httplib::Response& response);
    void hold_reply();
    // The session id of a valid Bearer token; nullopt when missing, unknown, expired or revoked.
    std::optional<std::string> bearer_session(const httplib::Request& request);
    std::string token_reply(const std::string& session_id, bool new_refresh_token);
    std::string new_code();

    TlsTestServer server_;
    std::mutex mutex_;
    std::deque<CloudFault> faults_;
    std::vector<CloudRequest> requests_;
    std::map<std::string, Account> accounts_;  // by e-mail address
    std::map<std::string, Session> sessions_;  // by hyphenated lower-case id
    std::map<std::string, AccessToken> access_tokens_;
    std::map<std::string, AccountVault> vaults_;  // by account id
    std::condition_variable held_changed_;
    bool held_ = false;
    bool released_ = false;
    bool closing_ = false;
    std::size_t items_page_size_ = 100;
    bool items_paging_stuck_ = false;
    std::deque<std::function<void(nlohmann::json&)>> page_edits_;
    std::uint64_t announced_lifetime_ = 900;
    std::chrono::milliseconds enforced_lifetime_{900'000};
    bool rotate_ = true;
    std::string last_login_device_;
    std::uint64_t code_counter_ = 0;
};

}  // namespace velmor::testing

/*
 * Runs an HTTP server inside the test process that plays both the cloud service and Google's token
 * endpoint, with accounts, sessions, tokens and vaults held in memory. A request enters through
 * handle, which lets control answer the test-only routes, records the others, applies at most one
 * queued fault and passes the rest to route. One mutex guards the state shared by server threads
 * and the test's own calls. The handlers route calls after locking it, and the helpers they use,
 * rely on that lock and must not take it again; google_token is called earlier and locks for
 * itself. Sign-ins create a session, token_reply issues its tokens, and bearer_session later maps
 * an access token back to that session.
 */
#include "support/fake_cloud.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <span>
#include <thread>

#include <openssl/evp.h>

#include "support/base64.hpp"
#include "support/hex.hpp"
#include "support/uuid.hpp"

namespace velmor::testing {
namespace {

using nlohmann::json;

std::string error_body(std::string_view code, std::string_view message) {
    return json{{"error", {{"code", code}, {"message", message}}}}.dump();
}

// The is_object test comes first so that an array, a null or a discarded parse result gives false,
// and body[key] is read only once the key is known to exist.
bool has_string(const json& body, const char* key) {
    return body.is_object() && body.contains(key) && body[key].is_string();
}

std::string ascii_lower(std::string text) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char may hold.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A UUID in any of its four text forms as the hyphenated lower-case form; empty when it is none.
std::string canonical_uuid(std::string text) {
    // Braces add two characters to the 36 of the hyphenated form, hence 38. The URN prefix removed
    // next is nine characters long.
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
    if (text.starts_with("urn:uuid:")) text = text.substr(9);
    std::string digits;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Hyphens are accepted only in a 36-character text and only at these four places, so a
        // misplaced one fails the hex digit test below.
        const bool hyphen_place = text.size() == 36 && (i == 8 || i == 13 || i == 18 || i == 23);
        if (hyphen_place) {
            if (text[i] != '-') return {};
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return {};
        digits.push_back(text[i]);
    }
    // Both accepted lengths must yield 32 digits: 32 characters without hyphens, or 36 less the
    // four hyphens skipped above.
    if (digits.size() != 32 || (text.size() != 32 && text.size() != 36)) return {};
    digits = ascii_lower(digits);
    return digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4) + "-" +
           digits.substr(16, 4) + "-" + digits.substr(20);
}

// Sends the fault's status, headers and body in place of a real answer. A body that is to be cut
// or stalled goes through a content provider, which announces the full length first and then
// delivers the bytes in two steps.
void send_fault(const CloudFault& fault, httplib::Response& response) {
    response.status = fault.status;
    for (const auto& [name, value] : fault.headers) response.set_header(name, value);
    if (fault.cut_body || fault.stall_body.count() > 0) {
        // The first step carries up to 10 bytes. A 25-byte body is split into 10 and 15, while a
        // body of 10 bytes or fewer fits wholly in the first step, so neither the cut nor the
        // stall comes into play.
        const std::string first = fault.body.substr(0, 10);
        // The min keeps the start position within the body, since substr throws when it starts
        // past the end.
        const std::string rest = fault.body.substr(std::min<std::size_t>(10, fault.body.size()));
        const bool cut = fault.cut_body;
        const auto stall = fault.stall_body;
        response.set_content_provider(
            fault.body.size(), fault.content_type.c_str(),
            [first, rest, cut, stall](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                if (offset == 0) return sink.write(first.data(), first.size());
                // Returning false aborts the transfer, so the client has been promised more bytes
                // than it receives. A cut takes precedence over a stall when a fault asks for
                // both.
                if (cut) return false;
                std::this_thread::sleep_for(stall);
                return sink.write(rest.data(), rest.size());
            });
    } else if (!fault.body.empty()) {
        response.set_content(fault.body, fault.content_type.c_str());
    }
}

}  // namespace

// A header that is absent and one that is present but empty both give an empty string.
std::string CloudRequest::header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
}

// The same catch-all handler serves all four methods, because paths are told apart in control and
// route rather than by the HTTP library. The handlers are registered before the server starts
// taking requests.
FakeCloudService::FakeCloudService() {
    const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        handle(request, response);
    };
    server_.server().Get(".*", handler);
    server_.server().Post(".*", handler);
    server_.server().Put(".*", handler);
    server_.server().Delete(".*", handler);
    server_.start();
}

// Wakes a server thread that is still parked in hold_reply, which would otherwise wait for a
// release that no longer comes. The lock ends with this body, before the members are destroyed, so
// the woken thread can take the mutex again and finish.
FakeCloudService::~FakeCloudService() {
    const std::lock_guard lock(mutex_);
    closing_ = true;
    released_ = true;
    held_changed_.notify_all();
}

// Control requests return before the recording and the fault lookup, so they neither show up in
// requests() and count() nor use up a fault meant for the client under test.
void FakeCloudService::handle(const httplib::Request& request, httplib::Response& response) {
    if (control(request, response)) return;
    {
        const std::lock_guard lock(mutex_);
        // Recording happens before any fault is applied, so a request that gets a fault as its
        // answer is still counted.
        requests_.push_back({request.method, request.target, request.path, request.headers, request.body});
    }
    if (auto fault = take_fault(request)) {
        // The delay is spent without the mutex, so other requests go on being served meanwhile.
        std::this_thread::sleep_for(fault->delay);
        if (fault->hold) {
            // The request is carried out before the wait, so its effects are already visible to
            // other requests while this client is still without an answer. route has given up the
            // mutex by the time hold_reply takes it.
            const Reply reply = route(request);
            hold_reply();
            response.status = reply.status;
            if (!reply.body.empty()) response.set_content(reply.body, "application/json");
            return;
        }
        // The change is made but its reply is dropped. With a status set, the client sees a
        // failure for something that did happen, as when a reply is lost on the way.
        if (fault->after_applying) (void)route(request);
        // Status 0 means the fault has no answer of its own: after the delay, the request goes on
        // to the ordinary routing below.
        if (fault->status != 0) {
            send_fault(*fault, response);
            return;
        }
    }
    const Reply reply = route(request);
    response.status = reply.status;
    if (!reply.body.empty()) response.set_content(reply.body, "application/json");
}

// Takes the oldest queued fault that fits and removes it, so each fault serves one request. An
// unset method or path matches anything, so a fault with neither goes to whichever request comes
// next.
std::optional<CloudFault> FakeCloudService::take_fault(const httplib::Request& request) {
    const std::lock_guard lock(mutex_);
    const auto matches = [&](const CloudFault& fault) {
        return (!fault.method || *fault.method == request.method) && (!fault.path || *fault.path == request.path);
    };
    const auto found = std::ranges::find_if(faults_, matches);
    if (found == faults_.end()) return std::nullopt;
    // The fault is moved out before the erase, which would destroy it.
    CloudFault fault = std::move(*found);
    faults_.erase(found);
    return fault;
}

FakeCloudService::Reply FakeCloudService::route(const httplib::Request& request) {
    // This has to come first: the body is a form and would fail the JSON parse below, and
    // google_token locks the mutex itself, which must not already be held.
    if (request.method == "POST" && request.path == "/token") return google_token(request);
    json body = json::object();
    if (!request.body.empty()) {
        // With exceptions turned off, a failed parse gives a discarded value instead of throwing,
        // and that becomes a 400. An empty body is allowed and counts as an empty object.
        body = json::parse(request.body, nullptr, false);
        if (body.is_discarded()) return {400, error_body("bad_json", "The request was not JSON.")};
    }
    const std::string& method = request.method;
    const std::string& path = request.path;
    // Held until the reply is built, so each request sees and changes the state as one step.
    // Everything called from here on runs under this lock.
    const std::lock_guard lock(mutex_);
    if (method == "GET" && path == "/test/codes") {
        const auto found = accounts_.find(request.get_param_value("email"));
        if (found == accounts_.end()) return {404, error_body("not_found", "No such account.")};
        return {200, json{{"verification", found->second.verification_code}, {"reset", found->second.reset_code}}.dump()};
    }
    if (method == "POST" && path == "/v1/auth/signup") return signup(body);
    if (method == "POST" && path == "/v1/auth/verify-email") return verify(body);
    if (method == "POST" && (path == "/v1/auth/resend-verification" || path == "/v1/auth/password/forgot")) {
        if (!has_string(body, "email")) return {422, error_body("invalid_request", "An email address is required.")};
        // The same answer whether or not the address has an account.
        if (const auto found = accounts_.find(body["email"].get<std::string>()); found != accounts_.end()) {
            (path.ends_with("forgot") ? found->second.reset_code : found->second.verification_code) = new_code();
        }
        return {200, "{}"};
    }
    if (method == "POST" && path == "/v1/auth/login") return login(body);
    if (method == "POST" && path == "/v1/auth/password/reset") return reset_password(body);
    if (method == "POST" && path == "/v1/auth/refresh") return refresh(body);
    if (method == "POST" && path == "/v1/auth/oauth") return google_oauth(body);
    // The routes above need no session. From here on a missing or invalid token gives 401 even for
    // a path that does not exist, because the 404 for unknown routes comes from authorized.
    const std::optional<std::string> session_id = bearer_session(request);
    if (!session_id) return {401, error_body("invalid_token", "Your session is not valid.")};
    return authorized(request, *session_id);
}

// Needs a session id that bearer_session has just accepted. The account lookup relies on
// delete_account revoking the sessions of the account it removes, so a live session does not point
// at an erased account.
FakeCloudService::Reply FakeCloudService::authorized(const httplib::Request& request, const std::string& session_id) {
    const std::string& method = request.method;
    const std::string& path = request.path;
    const Session& session = sessions_.at(session_id);
    const Account& account = accounts_.at(session.account_email);
    if (method == "POST" && path == "/v1/auth/logout") {
        sessions_.at(session_id).revoked = true;
        return {204, ""};
    }
    if (method == "GET" && path == "/v1/account") {
        return {200, json{{"id", account.id}, {"email", session.account_email}, {"emailVerified", account.verified}}
                         .dump()};
    }
    if (method == "DELETE" && path == "/v1/account") {
        // A missing body is parsed as null, which is not an object, so delete_account refuses it
        // with 422.
        json body = json::parse(request.body.empty() ? "null" : request.body, nullptr, false);
        return delete_account(session_id, body);
    }
    if (method == "GET" && path == "/v1/account/sessions") {
        json list = json::array();
        for (const auto& [id, other] : sessions_) {
            if (other.revoked || other.account_email != session.account_email) continue;
            list.push_back({{"id", id}, {"deviceName", other.device_name}, {"platform", other.platform},
                            {"current", id == session_id}, {"lastUsedAt", "2026-12-01T10:00:00Z"}});
        }
        return {200, list.dump()};
    }
    // Creates an empty vault the first time an account gets this far, so the vault handlers can
    // take a reference without checking that one exists.
    AccountVault& vault = vaults_[account.id];
    if (path == "/v1/vault/envelope" && method == "GET") {
        if (!vault.envelope) return {404, error_body("not_found", "No vault is stored in this account.")};
        return {200, vault.envelope->dump()};
    }
    // An empty body passed route as an empty object but is parsed afresh here, where it becomes a
    // discarded value that put_envelope and sync_items answer with 422.
    if (path == "/v1/vault/envelope" && method == "PUT") return put_envelope(vault, json::parse(request.body, nullptr, false));
    if (path == "/v1/vault/sync" && method == "POST") return sync_items(vault, json::parse(request.body, nullptr, false));
    if (path == "/v1/vault/items" && method == "GET") return items_page(vault, request);
    constexpr std::string_view kSessionsPrefix = "/v1/account/sessions/";
    if (method == "DELETE" && path.starts_with(kSessionsPrefix)) {
        return revoke_session(session_id, path.substr(kSessionsPrefix.size()));
    }
    return {404, error_body("not_found", "No such route.")};
}

// Stores the envelope under optimistic locking. The client names the revision it last saw, and the
// write goes through only if that is still the stored one; otherwise it gets 409 and must read
// again.
FakeCloudService::Reply FakeCloudService::put_envelope(AccountVault& vault, const json& body) {
    if (!body.is_object()) return {422, error_body("invalid_request", "An envelope is required.")};
    // A first upload only while the account has none; an update only against the revision stored now.
    const auto expected = body.find("expectedRevision");
    const bool update = expected != body.end();
    // The two must agree: no expectedRevision with no envelope is a first upload, and both present
    // is an update. Naming a revision for an empty vault, or leaving it out when an envelope
    // exists, is a conflict.
    if (update != vault.envelope.has_value() ||
        (update && (!expected->is_number_integer() || *expected != (*vault.envelope)["revision"]))) {
        return {409, error_body("envelope_conflict", "The vault key envelope has changed.")};
    }
    json stored = body;
    stored.erase("expectedRevision");
    // The revision is set here, overwriting any the client sent: a first upload becomes 1, and an
    // update of revision 3 becomes 4.
    stored["revision"] = (vault.envelope ? (*vault.envelope)["revision"].get<std::int64_t>() : 0) + 1;
    vault.envelope = stored;
    return {200, stored.dump()};
}

// Settles each entry on its own: one with a stale base revision is listed under conflicts while
// the others still go through. Any conflict turns the status from 200 into 207, and the body lists
// both groups.
FakeCloudService::Reply FakeCloudService::sync_items(AccountVault& vault, const json& body) {
    if (!body.is_object() || !body.contains("upserts") || !body["upserts"].is_array() || !body.contains("deletes") ||
        !body["deletes"].is_array()) {
        return {422, error_body("invalid_request", "Upserts and deletes are required.")};
    }
    json applied = json::array();
    json conflicts = json::array();
    // Upserts are settled before deletes, so a delete of an item upserted in the same request must
    // name the revision that upsert has just produced.
    const auto settle = [&](const json& entry, bool deletion) {
        const std::string id = entry.at("itemId").get<std::string>();
        const std::int64_t base = entry.at("baseRevision").get<std::int64_t>();
        const auto found = vault.items.find(id);
        // An item this account never had is at revision 0; -1 never matches.
        if (base != (found == vault.items.end() ? 0 : found->second.revision)) {
            conflicts.push_back({{"itemId", id}});
            return;
        }
        // A deletion replaces the item with an empty one marked deleted instead of removing it, so
        // that clients paging through later revisions learn of it. Creating the item again must
        // therefore name the deletion's revision as its base, not 0.
        const std::int64_t revision = vault.replace_item(
            id, FakeVaultItem{0, entry.at("seq").get<std::int64_t>(), deletion ? "" : entry.at("nonce").get<std::string>(),
                              deletion ? "" : entry.at("ciphertext").get<std::string>(), deletion});
        applied.push_back({{"itemId", id}, {"revision", revision}});
    };
    try {
        for (const json& entry : body["upserts"]) settle(entry, false);
        for (const json& entry : body["deletes"]) settle(entry, true);
    } catch (const json::exception&) {
        return {422, error_body("invalid_request", "An entry is malformed.")};
    }
    return {conflicts.empty() ? 200 : 207, json{{"applied", applied}, {"conflicts", conflicts}}.dump()};
}

// Each write to a vault goes through this one counter, so revisions are unique and rising across
// all its items. With the vault at 7, replacing an item stored at 3 moves the old version into
// earlier and saves the new one at 8. The revision passed in is overwritten, which is why callers
// may put 0 there.
std::int64_t FakeCloudService::AccountVault::replace_item(const std::string& item_id, FakeVaultItem next) {
    if (const auto found = items.find(item_id); found != items.end()) earlier[item_id].push_back(found->second);
    next.revision = ++revision;
    items[item_id] = std::move(next);
    return revision;
}

// Returns the items changed after since, oldest change first. With a page size of 2 and items at
// revisions 4, 7 and 9, since 3 gives 4 and 7 with hasMore true, and since 7 then gives 9 with
// hasMore false.
FakeCloudService::Reply FakeCloudService::items_page(AccountVault& vault, const httplib::Request& request) {
    const std::string since_text = request.get_param_value("since");
    std::int64_t since = 0;
    const auto [end, failure] = std::from_chars(since_text.data(), since_text.data() + since_text.size(), since);
    // The end check demands that the whole text is a number: 12x would parse as 12 but leaves a
    // character over, so it is refused.
    if (since_text.empty() || failure != std::errc() || end != since_text.data() + since_text.size()) {
        return {422, error_body("invalid_request", "since must be a revision.")};
    }
    // An empty page that promises more and repeats the caller's own revision gives a client no way
    // forward, however often it asks. Queued page edits are left untouched.
    if (items_paging_stuck_) return {200, json{{"items", json::array()}, {"hasMore", true}, {"revision", since}}.dump()};
    // Only the page's own items are put in order (a full sort of every newer
    // item for each page cost more than serving the page), and only pointers
    // are gathered, not copies of the ids.
    std::vector<std::pair<const std::string*, const FakeVaultItem*>> newer;
    newer.reserve(vault.items.size());
    for (const auto& [id, item] : vault.items) {
        if (item.revision > since) newer.emplace_back(&id, &item);
    }
    // The page ends at the size limit or at the last newer item, whichever comes first, so the
    // iterator never passes the end of the list.
    const auto page_end = newer.begin() + static_cast<std::ptrdiff_t>(std::min(newer.size(), items_page_size_));
    // Ordering by revision lets a client continue from the last item of a page without missing a
    // change. Map order is by item id and would not allow that.
    std::ranges::partial_sort(newer, page_end, {}, [](const auto& entry) { return entry.second->revision; });
    json items = json::array();
    for (auto entry = newer.begin(); entry != page_end; ++entry) {
        const auto& [id, item] = *entry;
        items.push_back({{"itemId", *id},
                         {"ciphertext", item->deleted ? json(nullptr) : json(item->ciphertext)},
                         {"nonce", item->deleted ? json(nullptr) : json(item->nonce)},
                         {"deleted", item->deleted},
                         {"revision", item->revision},
                         {"seq", item->seq}});
    }
    // The revision given here is that of the whole vault, which may be ahead of the last item on
    // this page.
    json page{{"items", std::move(items)}, {"hasMore", newer.size() > items_page_size_}, {"revision", vault.revision}};
    if (!page_edits_.empty()) {
        // Each queued edit changes one page and is then dropped. It runs with the mutex held, so
        // it must not call any method of this service that locks.
        page_edits_.front()(page);
        page_edits_.pop_front();
    }
    return {200, page.dump()};
}

// Answers the routes a test in another process uses to steer the service, and returns true once it
// has replied. No lock is held here because the methods it calls take the mutex themselves, and
// wait_until_held may block for seconds.
bool FakeCloudService::control(const httplib::Request& request, httplib::Response& response) {
    if (!request.path.starts_with("/test/") || request.path == "/test/codes") return false;
    const json body = json::parse(request.body.empty() ? "{}" : request.body, nullptr, false);
    const auto reply = [&](int status, const json& value) {
        response.status = status;
        response.set_content(value.dump(), "application/json");
        return true;
    };
    // Zero is refused because pages would then be empty while still reporting more. A negative or
    // fractional size fails the unsigned test and ends in the 404 below.
    if (request.method == "POST" && request.path == "/test/page-size" && body.contains("pageSize") &&
        body["pageSize"].is_number_unsigned() && body["pageSize"] > 0) {
        set_items_page_size(body["pageSize"].get<std::size_t>());
        return reply(200, json::object());
    }
    if (request.method == "POST" && request.path == "/test/hold" && has_string(body, "method") &&
        has_string(body, "path")) {
        const std::size_t skip = body.value("skip", std::size_t{0});
        const std::string method = body["method"].get<std::string>();
        const std::string path = body["path"].get<std::string>();
        // Answered as usual until the one to hold: faults are taken by the first request they match.
        for (std::size_t i = 0; i < skip; ++i) inject({.method = method, .path = path, .status = 0});
        inject({.method = method, .path = path, .hold = true});
        return reply(200, json::object());
    }
    if (request.method == "GET" && request.path == "/test/held") return reply(200, json{{"held", wait_until_held()}});
    if (request.method == "POST" && request.path == "/test/release") {
        release_held();
        return reply(200, json::object());
    }
    return reply(404, json::parse(error_body("not_found", "No such control route.")));
}

// Parks the calling server thread until release_held or the destructor lets it go. Waiting on the
// condition variable gives up the mutex, so other requests are served in the meantime.
void FakeCloudService::hold_reply() {
    std::unique_lock lock(mutex_);
    // Without this check, a hold that starts after the destructor has signalled would clear
    // released_ again and wait forever.
    if (closing_) return;
    held_ = true;
    released_ = false;
    // Tells wait_until_held that a request is now parked. Both directions share one condition
    // variable, so each waiter tests its own flag.
    held_changed_.notify_all();
    held_changed_.wait(lock, [this] { return released_; });
    held_ = false;
}

bool FakeCloudService::wait_until_held() {
    std::unique_lock lock(mutex_);
    // Gives up after ten seconds and returns false, so a request that never arrives fails the test
    // instead of hanging it.
    return held_changed_.wait_for(lock, std::chrono::seconds(10), [this] { return held_; });
}

void FakeCloudService::release_held() {
    const std::lock_guard lock(mutex_);
    released_ = true;
    held_changed_.notify_all();
}

// Returns a copy, which stays valid once the lock is gone. Like the other vault helpers taking an
// email, it throws for an unknown account.
std::optional<json> FakeCloudService::vault_envelope(const std::string& email) {
    const std::lock_guard lock(mutex_);
    return vaults_[accounts_.at(email).id].envelope;
}

void FakeCloudService::set_vault_envelope(const std::string& email, json envelope) {
    const std::lock_guard lock(mutex_);
    // Stored exactly as given, with no revision added. A later upload is compared with its
    // revision member, so the envelope needs an integer there.
    vaults_[accounts_.at(email).id].envelope = std::move(envelope);
}

std::map<std::string, FakeVaultItem> FakeCloudService::vault_items(const std::string& email) {
    const std::lock_guard lock(mutex_);
    return vaults_[accounts_.at(email).id].items;
}

// Acts as a write from another device. The item moves to a new revision, so a client still naming
// the old one gets a conflict. Its seq goes up by one, from 4 to 5 for example, and a new item
// starts at 1.
std::int64_t FakeCloudService::record_other_version(const std::string& email, const std::string& item_id) {
    const std::lock_guard lock(mutex_);
    AccountVault& vault = vaults_[accounts_.at(email).id];
    const std::int64_t seq = vault.items.contains(item_id) ? vault.items[item_id].seq + 1 : 1;
    return vault.replace_item(item_id, FakeVaultItem{0, seq, "AAAAAAAAAAAAAAAA", "b3RoZXIgY29tcHV0ZXI=", false});
}

void FakeCloudService::set_items_page_size(std::size_t size) {
    const std::lock_guard lock(mutex_);
    items_page_size_ = size;
}

// Stores the version replaced last once more, with its old seq and contents but a new revision, as
// a server serving stale data would. The item must have been replaced at least once, or at throws.
// The current version joins the history too, so a second call brings that one back.
std::int64_t FakeCloudService::replay_earlier_version(const std::string& email, const std::string& item_id) {
    const std::lock_guard lock(mutex_);
    AccountVault& vault = vaults_[accounts_.at(email).id];
    const FakeVaultItem earlier = vault.earlier.at(item_id).back();
    return vault.replace_item(item_id, earlier);
}

// Damages the stored ciphertext by one bit while keeping its length and nonce, and sets the seq
// the caller chose. The new revision makes clients fetch the item again.
std::int64_t FakeCloudService::tamper_item(const std::string& email, const std::string& item_id, std::int64_t seq) {
    const std::lock_guard lock(mutex_);
    AccountVault& vault = vaults_[accounts_.at(email).id];
    FakeVaultItem tampered = vault.items.at(item_id);
    std::vector<std::uint8_t> ciphertext = support::decode_base64(tampered.ciphertext).value();
    // Flips the lowest bit of the middle byte, index 4 of 9. An empty ciphertext, as a deleted
    // item has, makes at throw.
    ciphertext.at(ciphertext.size() / 2) ^= 0x01;
    tampered.ciphertext = support::encode_base64(ciphertext);
    tampered.seq = seq;
    return vault.replace_item(item_id, std::move(tampered));
}

void FakeCloudService::edit_next_items_page(std::function<void(json& page)> edit) {
    const std::lock_guard lock(mutex_);
    page_edits_.push_back(std::move(edit));
}

void FakeCloudService::set_items_paging_stuck(bool stuck) {
    const std::lock_guard lock(mutex_);
    items_paging_stuck_ = stuck;
}

// Creates an unverified account, which login refuses until verify has accepted its code. No mail
// is sent; a test reads the code through verification_code or the /test/codes route.
FakeCloudService::Reply FakeCloudService::signup(const json& body) {
    if (!has_string(body, "email") || !has_string(body, "password")) {
        return {422, error_body("invalid_request", "Email and password are required.")};
    }
    const std::string email = body["email"].get<std::string>();
    if (accounts_.contains(email)) return {409, error_body("email_taken", "An account with this email already exists.")};
    accounts_[email] = Account{support::new_uuid_v4(), body["password"].get<std::string>(), false, new_code(), ""};
    return {201, R"({"status":"verification_sent"})"};
}

FakeCloudService::Reply FakeCloudService::verify(const json& body) {
    if (!has_string(body, "token")) return {422, error_body("invalid_request", "A code is required.")};
    const std::string code = body["token"].get<std::string>();
    for (auto& [email, account] : accounts_) {
        // Accounts without a pending code hold an empty one, so an empty token has to be ruled out
        // or it would match the first of them. Clearing the code on success makes it work once.
        if (!code.empty() && account.verification_code == code) {
            account.verified = true;
            account.verification_code.clear();
            return {200, R"({"verified":true})"};
        }
    }
    return {422, error_body("invalid_code", "That code is not valid.")};
}

FakeCloudService::Reply FakeCloudService::login(const json& body) {
    if (!has_string(body, "email") || !has_string(body, "password") || !body.contains("device") ||
        !has_string(body["device"], "name") || !has_string(body["device"], "platform")) {
        return {422, error_body("invalid_request", "Email, password and device are required.")};
    }
    const std::string email = body["email"].get<std::string>();
    const auto found = accounts_.find(email);
    // An unknown address and a wrong password get the same answer. The unverified state is
    // reported only after the password has matched.
    if (found == accounts_.end() || found->second.password != body["password"].get<std::string>()) {
        return {401, error_body("invalid_credentials", "Incorrect email or password.")};
    }
    if (!found->second.verified) return {403, error_body("email_not_verified", "Verify your email first.")};
    last_login_device_ = body["device"].dump();
    const std::string session_id = support::new_uuid_v4();
    // The refresh token starts empty and is filled in by token_reply before the lock is released,
    // so no other request sees the session without one.
    sessions_[session_id] = Session{email, "", body["device"]["name"].get<std::string>(),
                                    body["device"]["platform"].get<std::string>(), false};
    return {200, token_reply(session_id, true)};
}

FakeCloudService::Reply FakeCloudService::reset_password(const json& body) {
    if (!has_string(body, "token") || !has_string(body, "newPassword")) {
        return {422, error_body("invalid_request", "A code and a new password are required.")};
    }
    for (auto& [email, account] : accounts_) {
        // The code alone identifies the account, since the request carries no email. The empty
        // check keeps accounts with no reset pending from matching an empty token.
        if (!account.reset_code.empty() && account.reset_code == body["token"].get<std::string>()) {
            account.password = body["newPassword"].get<std::string>();
            account.reset_code.clear();
            return {200, "{}"};
        }
    }
    return {422, error_body("invalid_code", "That code is not valid.")};
}

FakeCloudService::Reply FakeCloudService::refresh(const json& body) {
    if (!has_string(body, "refreshToken")) return {422, error_body("invalid_request", "A refresh token is required.")};
    const std::string token = body["refreshToken"].get<std::string>();
    const auto found = std::ranges::find_if(sessions_, [&](const auto& entry) {
        return !entry.second.revoked && entry.second.refresh_token == token;
    });
    if (found == sessions_.end()) return {401, error_body("invalid_refresh_token", "Your session has ended.")};
    // With rotation on, the session gets a new refresh token and the one just used no longer
    // matches any session. With it off, the client gets the same token back.
    return {200, token_reply(found->first, rotate_)};
}

FakeCloudService::Reply FakeCloudService::delete_account(const std::string& session_id, const json& body) {
    // The password key must be present even when its value is null, which is how a client says
    // that none is given.
    if (!body.is_object() || !has_string(body, "confirm") || body["confirm"] != "DELETE" || !body.contains("password")) {
        return {422, error_body("invalid_request", "Type DELETE to confirm.")};
    }
    const std::string email = sessions_.at(session_id).account_email;
    // A password, when given, must be the account's; an account may be deleted without one.
    if (!body["password"].is_null() &&
        (!body["password"].is_string() || body["password"].get<std::string>() != accounts_.at(email).password)) {
        return {403, error_body("invalid_password", "The password is not correct.")};
    }
    // The vault is keyed by account id, so it has to go while the account can still be looked up.
    vaults_.erase(accounts_.at(email).id);
    accounts_.erase(email);
    for (auto& [id, session] : sessions_) {
        // The sessions stay in the map but are marked revoked, which makes bearer_session and
        // refresh turn them away.
        if (session.account_email == email) session.revoked = true;
    }
    return {204, ""};
}

FakeCloudService::Reply FakeCloudService::revoke_session(const std::string& session_id, const std::string& raw_id) {
    // Sessions are keyed by their generated id, so the path's id is brought to one form before the
    // lookup. Text that is no UUID becomes empty and finds nothing.
    const std::string id = canonical_uuid(raw_id);
    const auto found = sessions_.find(id);
    // A session of another account gets the same 404 as one that does not exist. The caller's own
    // session may be revoked this way as well.
    if (found == sessions_.end() || found->second.revoked ||
        found->second.account_email != sessions_.at(session_id).account_email) {
        return {404, error_body("not_found", "No such session.")};
    }
    found->second.revoked = true;
    return {204, ""};
}

// Accepts a token only while it is known, unexpired and tied to a live session. Because the
// session is checked on each request, revoking it ends its access tokens at once, whatever time
// they have left.
std::optional<std::string> FakeCloudService::bearer_session(const httplib::Request& request) {
    const std::string authorization = request.get_header_value("Authorization");
    if (!authorization.starts_with("Bearer ")) return std::nullopt;
    const auto found = access_tokens_.find(authorization.substr(7));
    // The moment of expiry already counts as expired, so an enforced lifetime of zero gives tokens
    // that are refused from the start.
    if (found == access_tokens_.end() || std::chrono::steady_clock::now() >= found->second.expires_at) {
        return std::nullopt;
    }
    const auto session = sessions_.find(found->second.session_id);
    if (session == sessions_.end() || session->second.revoked) return std::nullopt;
    return found->second.session_id;
}

// Issues a new access token each time and a new refresh token when asked or when the session has
// none. Earlier access tokens of the session stay valid until they expire.
std::string FakeCloudService::token_reply(const std::string& session_id, bool new_refresh_token) {
    Session& session = sessions_.at(session_id);
    if (new_refresh_token || session.refresh_token.empty()) session.refresh_token = "rt-" + support::new_uuid_v4();
    const std::string access_token = "at-" + support::new_uuid_v4();
    // The server enforces one lifetime and announces another, so a test can have a token refused
    // while the client still believes it is good.
    access_tokens_[access_token] = {session_id, std::chrono::steady_clock::now() + enforced_lifetime_};
    const Account& account = accounts_.at(session.account_email);
    return json{{"accessToken", access_token},
                {"accessTokenExpiresIn", announced_lifetime_},
                {"refreshToken", session.refresh_token},
                {"account", {{"id", account.id}, {"email", session.account_email}, {"emailVerified", account.verified}}}}
        .dump();
}

// Codes count upwards, 481001 and then 481002, so pending codes do not collide and a test run is
// repeatable. Callers must hold the mutex.
std::string FakeCloudService::new_code() { return std::to_string(481'000 + ++code_counter_); }

void FakeCloudService::inject(CloudFault fault) {
    const std::lock_guard lock(mutex_);
    faults_.push_back(std::move(fault));
}

std::vector<CloudRequest> FakeCloudService::requests() {
    const std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t FakeCloudService::count(const std::string& method, const std::string& path) {
    const std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::ranges::count_if(
        requests_, [&](const CloudRequest& request) { return request.method == method && request.path == path; }));
}

// Affects tokens issued from now on; those already handed out keep the expiry they were given.
void FakeCloudService::set_access_token_lifetime(std::uint64_t announced_seconds, std::chrono::milliseconds enforced) {
    const std::lock_guard lock(mutex_);
    announced_lifetime_ = announced_seconds;
    enforced_lifetime_ = enforced;
}

void FakeCloudService::set_rotation(bool rotate) {
    const std::lock_guard lock(mutex_);
    rotate_ = rotate;
}

// Adds an account that is already verified, so a test can skip signup. An existing account with
// this email is replaced and gets a new id.
std::string FakeCloudService::add_account(const std::string& email, const std::string& password) {
    const std::lock_guard lock(mutex_);
    const std::string id = support::new_uuid_v4();
    accounts_[email] = Account{id, password, true, "", ""};
    return id;
}

// Returns only a refresh token, so the client has to refresh before its first authorized call. The
// account must exist by then, because token_reply looks it up.
std::string FakeCloudService::open_session(const std::string& email, const std::string& device_name) {
    const std::lock_guard lock(mutex_);
    const std::string session_id = support::new_uuid_v4();
    sessions_[session_id] = Session{email, "rt-" + support::new_uuid_v4(), device_name, "linux", false};
    return sessions_[session_id].refresh_token;
}

void FakeCloudService::revoke_refresh_token(const std::string& refresh_token) {
    const std::lock_guard lock(mutex_);
    for (auto& [id, session] : sessions_) {
        // Matches the token a session holds now. One already replaced by rotation belongs to no
        // session, so passing it changes nothing.
        if (session.refresh_token == refresh_token) session.revoked = true;
    }
}

// Makes the service forget the access tokens but leaves the sessions alone, so a client gets 401
// and can recover with its refresh token.
void FakeCloudService::expire_access_tokens() {
    const std::lock_guard lock(mutex_);
    access_tokens_.clear();
}

std::string FakeCloudService::verification_code(const std::string& email) {
    const std::lock_guard lock(mutex_);
    const auto found = accounts_.find(email);
    return found == accounts_.end() ? std::string() : found->second.verification_code;
}

std::string FakeCloudService::reset_code(const std::string& email) {
    const std::lock_guard lock(mutex_);
    const auto found = accounts_.find(email);
    return found == accounts_.end() ? std::string() : found->second.reset_code;
}

std::string FakeCloudService::last_login_device() {
    const std::lock_guard lock(mutex_);
    return last_login_device_;
}

bool FakeCloudService::account_exists(const std::string& email) {
    const std::lock_guard lock(mutex_);
    return accounts_.contains(email);
}

std::size_t FakeCloudService::open_session_count() {
    const std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::ranges::count_if(sessions_, [](const auto& entry) { return !entry.second.revoked; }));
}

// Includes the tokens of revoked sessions, unlike open_session_count, which leaves those sessions
// out.
std::vector<std::string> FakeCloudService::refresh_tokens() {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> tokens;
    for (const auto& [id, session] : sessions_) tokens.push_back(session.refresh_token);
    return tokens;
}

// Fake Google ---------------------------------------------------------------

namespace {

// Returns the raw 32 bytes, since the two callers encode them differently: base64url for the code
// challenge and lower-case hex for the nonce.
std::array<std::uint8_t, 32> sha256_of(std::string_view text) {
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return digest;
}

// A form (a URL's query or a POST body): name → value, a repeated name keeping its first value.
std::map<std::string, std::string> form_fields(const std::string& text) {
    httplib::Params params;
    httplib::detail::parse_query_text(text, params);
    std::map<std::string, std::string> fields;
    // emplace leaves an existing entry alone, which is what keeps the first value of a repeated
    // name.
    for (const auto& [name, value] : params) fields.emplace(name, value);
    return fields;
}

std::string oauth_error(std::string_view code) { return json{{"error", code}}.dump(); }

}  // namespace

void FakeCloudService::set_google_client(std::string client_id, std::string client_secret) {
    const std::lock_guard lock(mutex_);
    google_client_id_ = std::move(client_id);
    google_client_secret_ = std::move(client_secret);
}

// Plays the user agreeing in the browser. It remembers the redirect address, code challenge and
// nonce from the URL together with the chosen email, and returns the code that google_token will
// exchange. Parameters missing from the URL are stored as empty strings.
std::string FakeCloudService::google_authorize(const std::string& authorization_url, const std::string& email) {
    const auto question = authorization_url.find('?');
    auto query = form_fields(question == std::string::npos ? "" : authorization_url.substr(question + 1));
    const std::lock_guard lock(mutex_);
    const std::string code = "4/g-" + support::new_uuid_v4();
    google_grants_[code] = GoogleGrant{query["redirect_uri"], query["code_challenge"], query["nonce"], email};
    return code;
}

// Exchanges a code for an ID token after checking the client, the redirect address and the PKCE
// verifier. Form fields that are missing read as empty and so fail these comparisons.
FakeCloudService::Reply FakeCloudService::google_token(const httplib::Request& request) {
    auto form = form_fields(request.body);
    const std::lock_guard lock(mutex_);
    if (form["grant_type"] != "authorization_code") return {400, oauth_error("unsupported_grant_type")};
    // Until set_google_client has been called the stored id is empty and would equal a missing
    // field, so that case is refused outright.
    if (google_client_id_.empty() || form["client_id"] != google_client_id_ ||
        form["client_secret"] != google_client_secret_) {
        return {401, oauth_error("invalid_client")};
    }
    const auto grant = google_grants_.find(form["code"]);
    if (grant == google_grants_.end()) return {400, oauth_error("invalid_grant")};
    const GoogleGrant granted = grant->second;
    // Erasing before the checks means a failed exchange uses up the code too. The grant is copied
    // first because erasing destroys it.
    google_grants_.erase(grant);  // a code is good for one exchange
    if (form["redirect_uri"] != granted.redirect_uri ||
        support::encode_base64url(sha256_of(form["code_verifier"])) != granted.code_challenge) {
        return {400, oauth_error("invalid_grant")};
    }
    const std::string id_token = "gid-" + support::new_uuid_v4();
    google_id_tokens_[id_token] = GoogleIdToken{granted.hashed_nonce, granted.email};
    return {200, json{{"access_token", "ya29.fake"}, {"expires_in", 3599}, {"scope", "openid email profile"},
                      {"token_type", "Bearer"}, {"id_token", id_token}}
                     .dump()};
}

// Turns an ID token from google_token into a session of this service, creating the account if the
// email is new. It runs under route's lock.
FakeCloudService::Reply FakeCloudService::google_oauth(const json& body) {
    const auto refused = Reply{401, error_body("invalid_token", "The Google sign-in could not be verified.")};
    if (!has_string(body, "provider") || body["provider"] != "google" || !has_string(body, "idToken") ||
        !has_string(body, "nonce") || !body.contains("device") || !has_string(body["device"], "name") ||
        !has_string(body["device"], "platform")) {
        return {422, error_body("invalid_request", "Provider, ID token, nonce and device are required.")};
    }
    const auto token = google_id_tokens_.find(body["idToken"].get<std::string>());
    if (token == google_id_tokens_.end()) return refused;
    const GoogleIdToken bound = token->second;
    // The token is used up even when the nonce check below fails, so a second attempt needs a new
    // sign-in with Google.
    google_id_tokens_.erase(token);
    // The authorization URL held the nonce's SHA-256 in lower-case hex, while the app sends the
    // nonce itself here. A match shows that the token came from the sign-in this app began.
    if (support::lower_hex(sha256_of(body["nonce"].get<std::string>())) != bound.hashed_nonce) return refused;
    if (!accounts_.contains(bound.email)) {
        // A Google account signs up on its first sign-in, verified by Google,
        // with a password no one knows.
        accounts_[bound.email] = Account{support::new_uuid_v4(), support::new_uuid_v4(), true, "", ""};
    }
    const std::string session_id = support::new_uuid_v4();
    sessions_[session_id] = Session{bound.email, "", body["device"]["name"].get<std::string>(),
                                    body["device"]["platform"].get<std::string>(), false};
    return {200, token_reply(session_id, true)};
}

}  // namespace velmor::testing

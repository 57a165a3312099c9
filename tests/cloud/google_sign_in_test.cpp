// Google sign-in as a whole, against the fake Google and the fake account
// service, with a runner that plays the browser.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/google_sign_in.hpp"
#include "cloud_app.hpp"
#include "raw_query.hpp"
#include "support/unique_fd.hpp"

namespace velmor::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Compared byte for byte with what the visit read, headers included. The listener sends it once
// the redirect is accepted and before the code is exchanged, so a sign-in that fails later has
// still shown this page.
const std::string kSuccessPage =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 251\r\nConnection: close\r\n\r\n"
    "<!doctype html><meta charset=utf-8><title>velmor one</title><body "
    "style=\"font-family:system-ui,Cantarell,Ubuntu,'DejaVu Sans',sans-serif;padding:48px;text-align:center\">"
    "<h2>You're signed in. You can close this tab and return to velmor one.</h2></body>";
// Sent when the redirect itself is refused, for example for a wrong state. The status is 200 here
// too, so only the body tells the two pages apart.
const std::string kFailurePage =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 245\r\nConnection: close\r\n\r\n"
    "<!doctype html><meta charset=utf-8><title>velmor one</title><body "
    "style=\"font-family:system-ui,Cantarell,Ubuntu,'DejaVu Sans',sans-serif;padding:48px;text-align:center\">"
    "<h2>Sign-in didn't complete. Return to velmor one and try again.</h2></body>";

// Gives the first value under that name, still percent-encoded, or an empty text when the name is
// absent. Because nothing is decoded, a value can be put straight back into a request line, as
// `signing_in` does with the state.
std::string query_value(const std::string& url, const std::string& name) {
    for (const auto& [key, value] : raw_query(url)) {
        if (key == name) return value;
    }
    return {};
}

// The listener's side as a browser sees it.
support::UniqueFd connect_to(int port) {
    // The descriptor has an owner from the start, so the early return below closes it as well.
    support::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // An empty handle means that nobody accepted the connection. Several tests rely on this to
    // show that the listener is closed once an attempt has ended.
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
    // Bounds each read to 20 seconds. A listener that neither answers nor closes then fails the
    // test instead of hanging it.
    const timeval limit{20, 0};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return socket;
}

// Sends `request` (nothing when empty) and reads until the listener closes.
std::string visit(int port, const std::string& request) {
    const support::UniqueFd socket = connect_to(port);
    // A text no listener sends, so a refused connection can't be mistaken for one that was
    // accepted and closed without a page, which gives "".
    if (!socket) return "<no connection>";
    // MSG_NOSIGNAL matters when the listener has already closed: a plain send could raise SIGPIPE
    // and end the whole test program.
    if (!request.empty()) ::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL);
    std::string page;
    char buffer[1024];
    // Ends on 0, when the listener has closed, and on -1, for an error or the read limit. Either
    // way the bytes gathered so far are returned.
    for (ssize_t got; (got = ::recv(socket.get(), buffer, sizeof buffer, 0)) > 0;) page.append(buffer, got);
    return page;
}

int port_of(const std::string& authorization_url) {
    const std::string redirect = query_value(authorization_url, "redirect_uri");  // http%3A%2F%2F127.0.0.1%3APORT
    return std::stoi(redirect.substr(redirect.rfind("%3A") + 3));
}

// Plays the browser: each call of the URL opener runs the next scripted
// visit on a thread of its own, as a browser would, and returns at once.
class BrowserRunner final : public support::ProcessRunner {
public:
    using Visit = std::function<void(const std::string& url)>;

    // Destroying a thread that can still be joined ends the program, so the visits are joined
    // before `visits_` goes.
    ~BrowserRunner() override { finish_visits(); }
    // Waits for every visit so far to end.
    void finish_visits() {
        // The threads are moved out under the lock and joined without it. Were the lock held
        // during the joins, any other thread calling `run` or `requests` would be stuck until the
        // slowest visit ended. A visit started after the swap is left for the next call.
        std::vector<std::thread> running;
        {
            const std::lock_guard lock(mutex_);
            running.swap(visits_);
        }
        for (std::thread& visit : running) visit.join();
    }
    // Visits are used up in the order they were scripted, one for each call of the opener.
    void script(Visit visit) {
        const std::lock_guard lock(mutex_);
        scripted_.push_back(std::move(visit));
    }
    error::Result<support::ProcessOutcome> run(const support::ProcessRequest& request) override {
        const std::lock_guard lock(mutex_);
        requests_.push_back(request);
        // With nothing scripted, the visit does nothing: the browser opens and never comes back.
        // The cancel and timeout tests depend on that.
        Visit visit = scripted_.empty() ? Visit([](const std::string&) {}) : std::move(scripted_.front());
        if (!scripted_.empty()) scripted_.erase(scripted_.begin());
        // The URL is the last argument. The thread gets its own copy of it, so the visit may
        // outlive `request`.
        visits_.emplace_back(std::move(visit), request.argv.back());
        opened_.notify_all();
        support::ProcessOutcome outcome;
        outcome.exit_code = 3;  // xdg-open's "no tool found" is not looked at
        return outcome;
    }
    // Waits until the opener has been called `count` times.
    bool wait_for_opens(std::size_t count) {
        std::unique_lock lock(mutex_);
        // The count covers all calls since the runner was made, and it is checked before waiting,
        // so an opening that has already happened is not missed. False means that 20 seconds
        // passed without enough calls.
        return opened_.wait_for(lock, 20s, [&] { return requests_.size() >= count; });
    }
    // Returns a copy, so the caller can look through it while another thread calls the opener.
    std::vector<support::ProcessRequest> requests() {
        const std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    // Guards the script, the recorded requests and the threads, because `start_sign_in` runs the
    // command on another thread than the test that scripts and reads.
    std::mutex mutex_;
    std::condition_variable opened_;
    std::vector<Visit> scripted_;
    std::vector<support::ProcessRequest> requests_;
    std::vector<std::thread> visits_;
};

// The whole app with Google's two endpoints pointed at the same fake that plays the account
// service, and with the opener replaced so that no real browser starts. The visits hold a pointer
// to this object, so it must outlive them.
struct GoogleApp {
    CloudApp app;
    std::shared_ptr<BrowserRunner> browser = std::make_shared<BrowserRunner>();
    // What the browser's visits read back, by the order they finished.
    std::mutex mutex;
    // Filled by the visits' threads. Call `finish_visits` before reading it, as the command may
    // answer before the visit has stored its page.
    std::vector<std::string> pages;

    GoogleApp() {
        const support::HttpEndpoint endpoint = app.cloud.service.endpoint();
        *app.app.state->google_oauth = cloud::GoogleOAuthConfig{
            .client_id = "client-1.apps.test",
            .client_secret = "client secret",
            .authorization_url = endpoint.base_url + "/o/oauth2/v2/auth",
            .token_url = endpoint.base_url + "/token",
            .ca_bundle_path = endpoint.ca_bundle_path,
        };
        // The fake has to know the same client as the app's configuration. The secret contains a
        // space on purpose of encoding: it must arrive as `client+secret` in the token request's
        // form.
        app.cloud.service.set_google_client("client-1.apps.test", "client secret");
        app.app.state->process_runner = browser;
    }
    // Members are destroyed in reverse order, so the pages and their mutex would be gone before
    // the runner's own destructor could join; the app's state shares the runner as well.
    ~GoogleApp() { browser->finish_visits(); }  // before the pages and the service go

    // A visit that sends `request(url)` to the listener and keeps the page.
    BrowserRunner::Visit sending(std::function<std::string(const std::string& url)> request) {
        // The request is built on the visit's own thread, from the URL the opener received. The
        // lock is taken only after the page has been read, so one slow visit doesn't hold up
        // another or the test.
        return [this, request = std::move(request)](const std::string& url) {
            std::string page = visit(port_of(url), request(url));
            const std::lock_guard lock(mutex);
            pages.push_back(std::move(page));
        };
    }
    // The user signs in at Google, which sends the browser back with the code.
    BrowserRunner::Visit signing_in() {
        // The fake hands out a code for exactly this authorization URL, and the state goes back
        // unchanged, which is what the redirect check needs. The lambda runs when the browser is
        // opened, because neither the port nor the state exists earlier.
        return sending([this](const std::string& url) {
            const std::string code = app.cloud.service.google_authorize(url);
            return "GET /?state=" + query_value(url, "state") + "&code=" + code + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        });
    }
    std::future<json> start_sign_in() {
        // `launch::async` forces a thread of its own. A deferred call would start only at `get()`,
        // and `wait_for_opens` before it would wait in vain. The future's destructor also waits
        // for the command, so a test can't leave it running behind.
        return std::async(std::launch::async, [this] {
            const auto reply = app.app.invoke("cloud_sign_in_google");
            return reply ? json::parse(reply->json) : json("no such command");
        });
    }
    std::vector<std::string> visited_pages() {
        const std::lock_guard lock(mutex);
        return pages;
    }
    // `at` throws when the opener was called fewer times than `call` asks for, so a missing
    // opening shows up as a failure.
    int opened_port(std::size_t call = 0) { return port_of(browser->requests().at(call).argv.back()); }
};

// The question mark lets `raw_query` read a form body as if it were a URL's query. Values stay
// encoded, the last of a repeated name wins, and the map loses the order, so the order is checked
// separately.
std::map<std::string, std::string> form_of(const std::string& body) {
    std::map<std::string, std::string> fields;
    for (auto& [key, value] : raw_query("?" + body)) fields[key] = value;
    return fields;
}

TEST(GoogleSignIn, SignsInThroughTheBrowserAndReplacesTheSessionOnThisComputer) {
    GoogleApp google;
    CloudApp& app = google.app;
    // An existing session comes first, so the test can tell a replaced token from one that was
    // merely stored.
    const std::string earlier_token = app.cloud.sign_in_as("ada@example.test");
    google.browser->script(google.signing_in());
    const json account = app.value_of("cloud_sign_in_google");

    EXPECT_EQ(account["email"], "gabi@example.test");
    EXPECT_EQ(account["emailVerified"], true);
    // Checked on the raw output, because parsing into `json` sorts an object's keys and would hide
    // the order they were written in.
    EXPECT_TRUE(app.outputs.back().starts_with(R"({"id":")"));
    // The command's answer and the visit end on different threads; without this wait the page
    // might not be stored yet.
    google.browser->finish_visits();
    EXPECT_EQ(google.visited_pages(), std::vector<std::string>{kSuccessPage});
    ASSERT_TRUE(app.cloud.stored_token());
    EXPECT_NE(*app.cloud.stored_token(), earlier_token);
    ASSERT_TRUE(app.cloud.client->cached_account());
    EXPECT_EQ(app.cloud.client->cached_account()->email, "gabi@example.test");
    EXPECT_FALSE(app.app.state->google_sign_in->occupied());

    const auto log = app.cloud.service.requests();
    const auto find = [&](const std::string& path) {
        return *std::ranges::find_if(log, [&](const CloudRequest& r) { return r.path == path; });
    };
    const CloudRequest token_request = find("/token");
    EXPECT_EQ(token_request.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_FALSE(token_request.headers.contains("User-Agent"));
    // Collected from the raw body in the order sent, which `form_of` would lose.
    std::vector<std::string> field_order;
    for (const auto& [key, value] : raw_query("?" + token_request.body)) field_order.push_back(key);
    EXPECT_EQ(field_order, (std::vector<std::string>{"code", "client_id", "client_secret", "redirect_uri", "grant_type",
                                                     "code_verifier"}));
    EXPECT_EQ(form_of(token_request.body)["client_secret"], "client+secret");

    const CloudRequest oauth = find("/v1/auth/oauth");
    // Only the raw text can show that `device` comes first. The key list below is in alphabetical
    // order whatever was sent, so it proves which keys there are and not their order.
    EXPECT_TRUE(oauth.body.starts_with(R"({"device":{"name":)")) << oauth.body;
    const json sent = json::parse(oauth.body);
    std::vector<std::string> keys;
    for (const auto& [key, value] : sent.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"device", "idToken", "nonce", "provider"}));
    EXPECT_EQ(sent["provider"], "google");
    EXPECT_EQ(sent["nonce"].get<std::string>().size(), 43u);  // the nonce itself; the fake checked its digest
    // A session is stored at this moment, yet its token must not go along with the new sign-in.
    EXPECT_FALSE(oauth.headers.contains("Authorization"));
}

TEST(GoogleSignIn, OpensTheBrowserWithXdgOpenAndTheSessionVariables) {
    GoogleApp google;
    ::setenv("BROWSER", "firefox", 1);
    ::setenv("UNRELATED_SETTING", "1", 1);
    google.browser->script(google.signing_in());
    // The variables must be set while the command runs, since that is when the opener's
    // environment is put together. They are removed right afterwards so that later tests in this
    // process don't see them.
    EXPECT_TRUE(google.app.call("cloud_sign_in_google").first);
    ::unsetenv("BROWSER");
    ::unsetenv("UNRELATED_SETTING");
    const auto opened = google.browser->requests();
    ASSERT_EQ(opened.size(), 1u);
    ASSERT_EQ(opened[0].argv.size(), 2u);
    EXPECT_EQ(opened[0].argv[0], "/usr/bin/xdg-open");
    EXPECT_TRUE(opened[0].argv[1].starts_with(google.app.cloud.service.endpoint().base_url + "/o/oauth2/v2/auth?"));
    // A set, because the order of the variables doesn't matter. `BROWSER` and `HOME` must be
    // passed on, while a variable unrelated to the session must be held back.
    const std::set<std::string> environment(opened[0].environment.begin(), opened[0].environment.end());
    EXPECT_TRUE(environment.contains("BROWSER=firefox"));
    const char* home = std::getenv("HOME");
    // A `std::string` can't be built from a null pointer, so a run without `HOME` has to stop
    // here.
    ASSERT_NE(home, nullptr);
    EXPECT_TRUE(environment.contains(std::string("HOME=") + home));
    EXPECT_FALSE(environment.contains("UNRELATED_SETTING=1"));
}

TEST(GoogleSignIn, CancelEndsTheWaitAndClosesTheListener) {
    GoogleApp google;
    auto reply = google.start_sign_in();
    // A cancel without a running attempt does nothing, so one sent too early would leave the
    // attempt waiting. Once the opener has been called, the attempt is known to be under way.
    ASSERT_TRUE(google.browser->wait_for_opens(1));
    EXPECT_EQ(google.app.value_of("cloud_cancel_google_sign_in"), nullptr);
    EXPECT_EQ(reply.get(), error_record("CloudAuth", "Google sign-in was cancelled."));
    // Checked after `reply.get()`, when the attempt has ended; connecting earlier could still
    // reach the open listener.
    EXPECT_FALSE(connect_to(google.opened_port()));
    EXPECT_FALSE(google.app.app.state->google_sign_in->occupied());
    // With no attempt running it answers null and changes nothing.
    EXPECT_EQ(google.app.value_of("cloud_cancel_google_sign_in"), nullptr);
    EXPECT_EQ(google.app.cloud.stored_token(), std::nullopt);
}

TEST(GoogleSignIn, TimesOutWhenTheBrowserNeverComesBack) {
    GoogleApp google;
    // Shortens the wait to a second. No visit is scripted, so the browser opens and nothing
    // connects.
    google.app.app.state->google_oauth->redirect_wait = 1s;
    EXPECT_EQ(google.app.error_of("cloud_sign_in_google"), error_record("CloudAuth", "Google sign-in timed out."));
    EXPECT_FALSE(connect_to(google.opened_port()));
    EXPECT_FALSE(google.app.app.state->google_sign_in->occupied());
}

TEST(GoogleSignIn, ASilentConnectionEndsTheAttemptAfterTheReadLimit) {
    GoogleApp google;
    google.app.app.state->google_oauth->request_read = 300ms;
    // An empty request makes `visit` connect, send nothing and read until the listener closes. The
    // wait for the browser is over by then, and only the shorter read limit can end the attempt.
    google.browser->script(google.sending([](const std::string&) { return std::string(); }));
    // Running out of time on an open connection is reported as `Internal`, unlike the `CloudAuth`
    // of a browser that never connected.
    EXPECT_EQ(google.app.error_of("cloud_sign_in_google")["kind"], "Internal");
    google.browser->finish_visits();
    EXPECT_EQ(google.visited_pages(), std::vector<std::string>{""});  // closed without a page
}

TEST(GoogleSignIn, AWrongStateGetsTheFailurePageAndNoSecondConnection) {
    GoogleApp google;
    CloudApp& app = google.app;
    const std::string earlier_token = app.cloud.sign_in_as("ada@example.test");
    google.browser->script(google.sending([&](const std::string& url) {
        // The code is a real one from the fake, so the wrong state is all that can make the
        // attempt fail.
        const std::string code = app.cloud.service.google_authorize(url);
        return "GET /?state=" + cloud::nonce_digest_hex("other") + "&code=" + code + " HTTP/1.1\r\n\r\n";
    }));
    EXPECT_EQ(app.error_of("cloud_sign_in_google"),
              error_record("CloudAuth", "sign-in response did not match this request"));
    google.browser->finish_visits();
    EXPECT_EQ(google.visited_pages(), std::vector<std::string>{kFailurePage});
    EXPECT_FALSE(connect_to(google.opened_port()));
    // The state is checked before the code is used: a mismatch must send nothing to the token
    // endpoint, and the earlier session stays as it was.
    EXPECT_EQ(app.cloud.service.count("POST", "/token"), 0u);
    EXPECT_EQ(app.cloud.stored_token(), earlier_token);
}

// A fault the fake serves at one path, and the whole error record the command must then give.
struct RefusalCase {
    const char* name;
    CloudFault fault;
    json error;
};

TEST(GoogleSignIn, ARefusedOrMalformedReplyStoresNothing) {
    const std::string rejected = "Google rejected the sign-in.";
    const std::string no_token = "Google did not return an ID token";
    // The rows follow the exchange from Google to the account service. Google's own error text,
    // such as `invalid_grant`, is not shown to the user, while the account service's message is
    // passed on word for word. An ID token of the wrong type counts as a missing one. An
    // unreadable reply from the account service is `CloudUnavailable`, not `CloudAuth`.
    const std::vector<RefusalCase> cases{
        {"token_400", {.path = "/token", .status = 400, .body = R"({"error":"invalid_grant"})"},
         error_record("CloudAuth", rejected)},
        {"token_not_json", {.path = "/token", .status = 200, .body = "<html>", .content_type = "text/html"},
         error_record("CloudAuth", "unexpected Google response")},
        {"token_cut", {.path = "/token", .status = 200, .body = R"({"id_token":"gid-1","token_type":"Bearer"})",
                       .cut_body = true},
         error_record("CloudAuth", "unexpected Google response")},
        {"no_id_token", {.path = "/token", .status = 200, .body = R"({"access_token":"ya29"})"},
         error_record("CloudAuth", no_token)},
        {"numeric_id_token", {.path = "/token", .status = 200, .body = R"({"id_token":42})"},
         error_record("CloudAuth", no_token)},
        {"service_refuses", {.path = "/v1/auth/oauth", .status = 401,
                             .body = R"({"error":{"code":"invalid_token","message":"Not a Google account."}})"},
         error_record("CloudAuth", "Not a Google account.")},
        {"service_reply_unreadable", {.path = "/v1/auth/oauth", .status = 200, .body = R"({"accessToken":1})"},
         error_record("CloudUnavailable", "velmor cloud is unavailable: unexpected response")},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new app and fake for each row, so that no fault, page or session carries over to the
        // next.
        GoogleApp google;
        CloudApp& app = google.app;
        const std::string earlier_token = app.cloud.sign_in_as("ada@example.test");
        app.cloud.service.inject(c.fault);
        google.browser->script(google.signing_in());
        EXPECT_EQ(app.error_of("cloud_sign_in_google"), c.error);
        // The old session must survive each failure: the stored token may change only after the
        // account service's reply has been read in full.
        EXPECT_EQ(app.cloud.stored_token(), earlier_token);
        EXPECT_EQ(app.cloud.client->cached_account(), std::nullopt);
        EXPECT_FALSE(app.app.state->google_sign_in->occupied());
        google.browser->finish_visits();
        EXPECT_EQ(google.visited_pages(), std::vector<std::string>{kSuccessPage});  // chosen before the exchange
    }
}

TEST(GoogleSignIn, ASecondAttemptCancelsTheWaitingOneAndKeepsItsOwnHandle) {
    GoogleApp google;
    std::promise<void> come_back;
    // Shared, because a scripted visit is kept in a `std::function`, which needs a callable that
    // can be copied, and a plain future can't be.
    auto back = come_back.get_future().share();
    google.browser->script([](const std::string&) {});  // the first browser tab is abandoned
    // Holds the second browser back until the test has looked at the slot. Without this, the
    // second attempt could finish first and empty the slot for the right reason, and the check
    // would fail.
    google.browser->script([&, back](const std::string& url) {
        if (back.wait_for(20s) == std::future_status::ready) google.signing_in()(url);
    });
    auto first = google.start_sign_in();
    // Makes sure that the first attempt has taken the first script and is waiting before the
    // second one starts; otherwise either could take the abandoned tab.
    ASSERT_TRUE(google.browser->wait_for_opens(1));
    auto second = google.start_sign_in();
    // By the time this answer is there, the first attempt has done its own cleaning up, so the
    // check below sees its effect on the slot.
    EXPECT_EQ(first.get(), error_record("CloudAuth", "Google sign-in was cancelled."));
    // The first attempt, ending, left the second attempt's handle in place.
    EXPECT_TRUE(google.app.app.state->google_sign_in->occupied());
    come_back.set_value();
    EXPECT_EQ(second.get()["email"], "gabi@example.test");
    EXPECT_FALSE(google.app.app.state->google_sign_in->occupied());
}

TEST(GoogleSignIn, IsNotOfferedWithoutAClientId) {
    GoogleApp google;
    *google.app.app.state->google_oauth = cloud::google_oauth_config();  // this build's: no client
    // The rest of the test holds only for a build without a client id, so any other build stops
    // here.
    ASSERT_TRUE(google.app.app.state->google_oauth->client_id.empty());
    EXPECT_EQ(google.app.error_of("cloud_sign_in_google"),
              error_record("NotYetAvailable",
                           "Sign in with Google (no Google OAuth client configured in this build) is not yet available."));
    // The refusal comes before anything is started: no browser opens and the slot stays free.
    EXPECT_TRUE(google.browser->requests().empty());
    EXPECT_FALSE(google.app.app.state->google_sign_in->occupied());
    EXPECT_EQ(google.app.value_of("cloud_status")["googleAvailable"], false);
}

}  // namespace
}  // namespace velmor::testing

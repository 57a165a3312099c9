#include "support/http.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/crypto.h>

#include "logging/log.hpp"
#include "support/unique_handle.hpp"

namespace velmor::support {
namespace {

constexpr std::string_view kTarget = "velmor_one_lib::http";

using CurlEasy = UniqueHandle<CURL, curl_easy_cleanup>;
// Header lines can carry a credential (an API key): every copy we make is
// overwritten before it is freed. curl's own request buffer is beyond reach.
void cleanse_string(std::string& text) noexcept { OPENSSL_cleanse(text.data(), text.capacity()); }
void free_cleansed_header_list(curl_slist* list) noexcept {
    for (curl_slist* node = list; node != nullptr; node = node->next) {
        OPENSSL_cleanse(node->data, std::strlen(node->data));
    }
    curl_slist_free_all(list);
}
using CurlHeaders = UniqueHandle<curl_slist, free_cleansed_header_list>;

// curl_global_init is not safe to race with other curl calls; a function-local
// static runs it exactly once, before the first client exists.
CURLcode global_init_once() {
    static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    return code;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

std::string_view trim_spaces(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// A CR, LF or NUL inside a header would let a value (a token that came from a
// server, say) end the header line and start another one: refuse it.
bool is_safe_header(const HttpHeader& header) {
    const auto unsafe = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
    return !header.name.empty() && header.name.find(':') == std::string::npos &&
           std::ranges::none_of(header.name, unsafe) && std::ranges::none_of(header.value, unsafe);
}

bool has_header(const std::vector<HttpHeader>& headers, std::string_view name) {
    return std::ranges::any_of(headers, [&](const HttpHeader& h) { return equals_ignoring_case(h.name, name); });
}

// The reply body with the request's cap. Reading stops at the first byte past
// the cap, so an endless reply costs at most the cap in memory.
struct BodySink {
    std::string body;
    std::size_t max_bytes = SIZE_MAX;
    bool too_large = false;
};

// Callbacks run inside curl (C code): no exception may leave them. Returning
// less than was offered makes curl abort the transfer with a write error.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    try {
        auto& sink = *static_cast<BodySink*>(user);
        const std::size_t offered = size * count;
        if (offered > sink.max_bytes - sink.body.size()) {
            sink.too_large = true;
            return 0;
        }
        sink.body.append(data, offered);
        return offered;
    } catch (...) {
        return 0;
    }
}

std::size_t collect_header(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    try {
        auto& headers = *static_cast<std::vector<HttpHeader>*>(user);
        const std::string_view line(data, size * count);
        // Each status line starts a new header block (an interim 1xx reply may
        // come first); only the final reply's headers are kept.
        if (line.starts_with("HTTP/")) {
            headers.clear();
        } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            headers.push_back({std::string(line.substr(0, colon)), std::string(trim_spaces(line.substr(colon + 1)))});
        }
        return size * count;
    } catch (...) {
        return 0;
    }
}

// The lines curl copies into its list, overwritten when they go.
struct HeaderLines {
    std::vector<std::string> lines;
    HeaderLines() { lines.reserve(16); }
    HeaderLines(const HeaderLines&) = delete;
    HeaderLines& operator=(const HeaderLines&) = delete;
    ~HeaderLines() {
        for (std::string& line : lines) cleanse_string(line);
    }
};

error::Result<CurlHeaders> build_header_list(const std::vector<HttpHeader>& headers) {
    HeaderLines owned;
    std::vector<std::string>& lines = owned.lines;
    for (const auto& header : headers) {
        if (!is_safe_header(header)) {
            logging::warn(kTarget, "refused an unsafe request header", {{"header", header.name}});
            return error::fail(error::make_error(error::ErrorKind::Internal, "request header refused"));
        }
        std::string line;
        line.reserve(header.name.size() + 2 + header.value.size());
        line.append(header.name).append(": ").append(header.value);
        lines.push_back(std::move(line));
    }
    // curl would add a form Content-Type to every POST, even an empty one, and
    // "Expect: 100-continue" (a round trip of waiting) to larger bodies; an
    // empty value removes each.
    if (!has_header(headers, "Content-Type")) lines.emplace_back("Content-Type:");
    lines.emplace_back("Expect:");

    CurlHeaders list;
    for (const auto& line : lines) {
        curl_slist* const extended = curl_slist_append(list.get(), line.c_str());
        if (extended == nullptr) return error::fail(error::make_error(error::ErrorKind::Internal, "out of memory"));
        static_cast<void>(list.release());
        list.reset(extended);
    }
    return list;
}

const char* method_name(HttpMethod method) {
    switch (method) {
        case HttpMethod::Get: return "GET";
        case HttpMethod::Post: return "POST";
        case HttpMethod::Put: return "PUT";
        case HttpMethod::Delete: return "DELETE";
    }
    return "GET";
}

CURLcode set_method_and_body(CURL* handle, HttpMethod method, const std::optional<std::string>& body) {
    if (method == HttpMethod::Get && !body) return curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    // POSTFIELDS makes curl send exactly these bytes (never read stdin, as a
    // bare CURLOPT_POST would); CUSTOMREQUEST then only renames the method.
    // The bytes are not copied: `body` outlives the transfer.
    const std::array codes{
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body ? body->size() : 0)),
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body ? body->data() : ""),
        method == HttpMethod::Post ? CURLE_OK : curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method_name(method)),
    };
    for (const CURLcode code : codes) {
        if (code != CURLE_OK) return code;
    }
    return CURLE_OK;
}

CURLcode configure(CURL* handle, const HttpSettings& settings, const std::string& url, curl_slist* headers) {
    const std::array codes{
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str()),
        // HTTPS only, and a redirect is a reply like any other: never followed.
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https"),
        curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https"),
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L),
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L),
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L),
        // Signals are process-wide; curl must not use them for its time-outs
        // while other threads run requests.
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L),
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.total_timeout.count())),
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count())),
        curl_easy_setopt(handle, CURLOPT_USERAGENT, settings.user_agent.c_str()),
        settings.ca_bundle_path ? curl_easy_setopt(handle, CURLOPT_CAINFO, settings.ca_bundle_path->c_str())
                                : CURLE_OK,
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers),
    };
    for (const CURLcode code : codes) {
        if (code != CURLE_OK) return code;
    }
    return CURLE_OK;
}

// Failures to set up the connection: no name, no route, no TLS session.
bool is_connect_failure(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION: return true;
        default: return false;
    }
}

// What the transfer had reached when it stopped, read from the handle.
struct TransferProgress {
    int status = 0;
    bool request_sent = false;
    bool tls_session_up = false;
};

TransferProgress read_progress(CURL* handle) {
    long status = 0;
    long request_bytes = 0;
    curl_off_t appconnect_us = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    // The bytes of request curl has sent on the connection, counted as the
    // head goes out (over HTTP/2 as well), so a reply that never arrives does
    // not hide a request that left.
    curl_easy_getinfo(handle, CURLINFO_REQUEST_SIZE, &request_bytes);
    // Zero until the TLS handshake has completed.
    curl_easy_getinfo(handle, CURLINFO_APPCONNECT_TIME_T, &appconnect_us);
    return {static_cast<int>(status), request_bytes > 0, appconnect_us > 0};
}

HttpFailureKind classify(CURLcode code, const TransferProgress& progress, bool body_too_large) {
    if (body_too_large) return HttpFailureKind::BodyTooLarge;
    // A 1xx interim reply is not the status the caller waits for.
    if (progress.status >= 200) return HttpFailureKind::BodyInterrupted;
    if (is_connect_failure(code)) return HttpFailureKind::ConnectFailed;
    if (code == CURLE_OPERATION_TIMEDOUT) {
        return progress.tls_session_up ? HttpFailureKind::TimedOut : HttpFailureKind::ConnectFailed;
    }
    return HttpFailureKind::Other;
}

// Only curl's code and its fixed text are logged: never the URL's query, a
// header or a body.
HttpFailure log_failure(HttpFailure failure, CURLcode code) {
    const logging::Field code_field{"code", static_cast<int>(code)};
    const logging::Field text_field{"error", curl_easy_strerror(code)};
    if (failure.kind == HttpFailureKind::Other) {
        logging::warn(kTarget, "https request failed", {code_field, text_field});
    } else {
        logging::debug(kTarget, "https request gave no complete reply", {code_field, text_field});
    }
    return failure;
}

void lock_shared(CURL*, curl_lock_data data, curl_lock_access, void* user) noexcept;
void unlock_shared(CURL*, curl_lock_data data, void* user) noexcept;

}  // namespace

// Idle easy handles, each with its own kept-alive connection: curl does not
// support sharing connections between threads, so a request takes a handle
// (and the connection in it) for itself and gives it back when done. The TLS
// sessions and resolved names are shared, one lock for each kind.
struct HttpClient::SharedCache {
    UniqueHandle<CURLSH, curl_share_cleanup> share;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    std::mutex idle_mutex;
    std::vector<CurlEasy> idle;  // destroyed before `share`, which they use

    CurlEasy take() {
        {
            const std::lock_guard lock(idle_mutex);
            if (!idle.empty()) {
                CurlEasy handle = std::move(idle.back());
                idle.pop_back();
                // Every option back to its default; the connection and the caches stay.
                curl_easy_reset(handle.get());
                return handle;
            }
        }
        return CurlEasy(curl_easy_init());
    }

    void give_back(CurlEasy handle) {
        const std::lock_guard lock(idle_mutex);
        if (idle.size() < kMaxIdleHandles) idle.push_back(std::move(handle));
    }

    // As many as the requests that usually run at once; more are closed.
    static constexpr std::size_t kMaxIdleHandles = 4;
};

namespace {

void lock_shared(CURL*, curl_lock_data data, curl_lock_access, void* user) noexcept {
    auto& locks = static_cast<HttpClient::SharedCache*>(user)->locks;
    if (data >= 0 && static_cast<std::size_t>(data) < locks.size()) locks[static_cast<std::size_t>(data)].lock();
}

void unlock_shared(CURL*, curl_lock_data data, void* user) noexcept {
    auto& locks = static_cast<HttpClient::SharedCache*>(user)->locks;
    if (data >= 0 && static_cast<std::size_t>(data) < locks.size()) locks[static_cast<std::size_t>(data)].unlock();
}

// Without it every request would open its own TCP connection and make a full
// TLS handshake (a key exchange and a certificate check), then close it.
error::Result<std::shared_ptr<HttpClient::SharedCache>> make_shared_cache() {
    auto cache = std::make_shared<HttpClient::SharedCache>();
    cache->share.reset(curl_share_init());
    if (!cache->share) return error::fail(error::make_error(error::ErrorKind::Internal, "out of memory"));
    CURLSH* const share = cache->share.get();
    const std::array codes{
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &lock_shared),
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &unlock_shared),
        curl_share_setopt(share, CURLSHOPT_USERDATA, cache.get()),
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION),
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS),
    };
    for (const CURLSHcode code : codes) {
        if (code != CURLSHE_OK) {
            return error::fail(error::make_error(
                error::ErrorKind::Internal, fmt::format("libcurl could not share connections: {}", curl_share_strerror(code))));
        }
    }
    return cache;
}

}  // namespace

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
    for (const auto& h : headers) {
        if (equals_ignoring_case(h.name, name)) return h.value;
    }
    return std::nullopt;
}

error::Result<HttpClient> HttpClient::create(HttpSettings settings) {
    if (const CURLcode code = global_init_once(); code != CURLE_OK) {
        return error::fail(error::make_error(error::ErrorKind::Internal,
                                             fmt::format("libcurl could not be initialised: {}", curl_easy_strerror(code))));
    }
    // CURLOPT_PROTOCOLS_STR, which keeps every request on HTTPS, came with 7.85.0.
    const curl_version_info_data* const info = curl_version_info(CURLVERSION_NOW);
    if (info == nullptr || info->version_num < 0x075500 || (info->features & CURL_VERSION_SSL) == 0) {
        return error::fail(error::make_error(error::ErrorKind::Internal,
                                             "libcurl 7.85.0 or later with TLS support is required"));
    }
    auto cache = make_shared_cache();
    if (!cache) return error::fail(std::move(cache.error()));
    return HttpClient(std::move(settings), std::move(*cache));
}

HttpResult HttpClient::request(HttpMethod method, const std::string& url, const std::vector<HttpHeader>& headers,
                               const std::optional<std::string>& body, const HttpRequestLimits& limits) const {
    auto header_list = build_header_list(headers);
    if (!header_list) return tl::unexpected(HttpFailure{});

    CurlEasy handle = cache_->take();
    if (!handle) return tl::unexpected(log_failure(HttpFailure{}, CURLE_OUT_OF_MEMORY));

    HttpSettings effective = settings_;
    if (limits.total_timeout) effective.total_timeout = *limits.total_timeout;
    BodySink sink{.body = {}, .max_bytes = limits.max_body_bytes.value_or(SIZE_MAX), .too_large = false};
    HttpResponse response;
    CURLcode code = configure(handle.get(), effective, url, header_list->get());
    if (code == CURLE_OK) code = curl_easy_setopt(handle.get(), CURLOPT_SHARE, cache_->share.get());
    if (code == CURLE_OK) code = set_method_and_body(handle.get(), method, body);
    if (code == CURLE_OK) {
        curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, append_body);
        curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &sink);
        curl_easy_setopt(handle.get(), CURLOPT_HEADERFUNCTION, collect_header);
        curl_easy_setopt(handle.get(), CURLOPT_HEADERDATA, &response.headers);
        code = curl_easy_perform(handle.get());
    }
    const TransferProgress progress = read_progress(handle.get());
    // A failed transfer's handle is closed with its connection, whatever state
    // that is in; so is a GET's that carried a body: many servers never read
    // such a body, and its bytes would start the next request on the connection.
    if (code == CURLE_OK && !(method == HttpMethod::Get && body)) cache_->give_back(std::move(handle));
    if (code != CURLE_OK) {
        const HttpFailure failure{classify(code, progress, sink.too_large), progress.request_sent, progress.status};
        return tl::unexpected(log_failure(failure, code));
    }
    response.status = progress.status;
    response.body = std::move(sink.body);
    return response;
}

HttpClient create_client_or_exit(HttpSettings settings) {
    auto client = HttpClient::create(std::move(settings));
    if (client) return std::move(*client);
    logging::error(kTarget, "could not build the HTTPS client", {{"error", client.error().message}});
    logging::flush();
    std::fprintf(stderr, "velmor one could not build its HTTPS client: %s\n", client.error().message.c_str());
    std::exit(101);
}

std::string trim_trailing_slashes(std::string_view url) {
    const auto last = url.find_last_not_of('/');
    return last == std::string_view::npos ? std::string() : std::string(url.substr(0, last + 1));
}

std::string service_base_url() { return trim_trailing_slashes(VELMOR_SERVICE_BASE_URL); }

HttpEndpoint breach_check_endpoint() {
    return HttpEndpoint{.base_url = trim_trailing_slashes(VELMOR_BREACH_CHECK_BASE_URL), .ca_bundle_path = std::nullopt};
}

std::optional<std::string> url_host(const std::string& url) {
    using CurlUrl = UniqueHandle<CURLU, curl_url_cleanup>;
    const CurlUrl parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    char* host = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr) return std::nullopt;
    std::string text(host);
    curl_free(host);
    return text;
}

}  // namespace velmor::support

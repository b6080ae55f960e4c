#include "services/http.hpp"

#include "base/encoding.hpp"
#include "services/http_response.hpp"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <utility>

namespace quorvix::services {

namespace {

// libcurl, and the TLS libraries it brings, are loaded by the first request rather than at start-up: showing the
// window needs none of them.
struct curl_api {
    CURLcode (*global_init)(long flags);
    CURL* (*easy_init)();
    CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
    CURLcode (*easy_perform)(CURL* handle);
    CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
    void (*easy_cleanup)(CURL* handle);
    const char* (*easy_strerror)(CURLcode code);
    curl_slist* (*slist_append)(curl_slist* list, const char* line);
    void (*slist_free_all)(curl_slist* list);
};

const curl_api* loaded_curl = nullptr;

template <class F>
bool bind_symbol(void* library, const char* name, F& out) {
    out = reinterpret_cast<F>(::dlsym(library, name));
    return out != nullptr;
}

// The loaded library, or why it could not be loaded. curl_global_init is not thread-safe and runs once, before the
// first handle on any thread.
std::expected<const curl_api*, std::string> curl() {
    static std::once_flag once;
    static std::string failure;
    std::call_once(once, [] {
        void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            failure = ::dlerror();
            return;
        }
        static curl_api api{};
        bool ok = bind_symbol(library, "curl_global_init", api.global_init) &&
                  bind_symbol(library, "curl_easy_init", api.easy_init) &&
                  bind_symbol(library, "curl_easy_setopt", api.easy_setopt) &&
                  bind_symbol(library, "curl_easy_perform", api.easy_perform) &&
                  bind_symbol(library, "curl_easy_getinfo", api.easy_getinfo) &&
                  bind_symbol(library, "curl_easy_cleanup", api.easy_cleanup) &&
                  bind_symbol(library, "curl_easy_strerror", api.easy_strerror) &&
                  bind_symbol(library, "curl_slist_append", api.slist_append) &&
                  bind_symbol(library, "curl_slist_free_all", api.slist_free_all);
        if (!ok) {
            failure = "libcurl.so.4 lacks a function this program needs";
            return;
        }
        if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            failure = "libcurl could not be initialised";
            return;
        }
        loaded_curl = &api;
    });
    if (loaded_curl == nullptr) return std::unexpected(failure);
    return loaded_curl;
}

struct curl_deleter {
    void operator()(CURL* h) const { loaded_curl->easy_cleanup(h); }
};
struct slist_deleter {
    void operator()(curl_slist* l) const { loaded_curl->slist_free_all(l); }
};
using curl_ptr = std::unique_ptr<CURL, curl_deleter>;
using slist_ptr = std::unique_ptr<curl_slist, slist_deleter>;

// What the callbacks of one transfer share.
struct transfer {
    const curl_api* api = nullptr;
    CURL* handle = nullptr;
    head_reader head;
    body_reader body;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<transfer*>(user);
    long status = 0;
    t->api->easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
    t->head.line(std::string_view(data, size * count), status);
    return size * count;
}

// Returning less than was offered makes libcurl end the transfer with CURLE_WRITE_ERROR.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<transfer*>(user);
    return t->body.append(std::string_view(data, size * count)) ? size * count : 0;
}

// A header field value may not hold control characters; a line break would end the header early.
bool valid_field_value(std::string_view v) {
    return std::none_of(v.begin(), v.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t') || u == 0x7F;
    });
}

struct reason {
    long code;
    const char* text;
};

constexpr reason reasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

std::string seconds_text(std::chrono::milliseconds limit) {
    auto ms = limit.count();
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds");
    return std::to_string(ms) + " milliseconds";
}

// Whether `elapsed` (microseconds) reached `limit`, give or take the tenth of a second libcurl's timers may differ by.
bool reached(curl_off_t elapsed, std::chrono::milliseconds limit) {
    return elapsed + 100'000 >= static_cast<curl_off_t>(limit.count()) * 1000;
}

// The reason a transfer ended early: the limits this program set are named in its own words, the rest in libcurl's.
std::string describe(const request& req, transfer& t, CURLcode rc, const char* error_buffer) {
    const curl_api& api = *t.api;
    if (t.body.too_large() || rc == CURLE_FILESIZE_EXCEEDED) return body_too_large;
    if (rc == CURLE_OPERATION_TIMEDOUT) {
        curl_off_t connected = 0;
        api.easy_getinfo(t.handle, CURLINFO_APPCONNECT_TIME_T, &connected);
        curl_off_t elapsed = 0;
        api.easy_getinfo(t.handle, CURLINFO_TOTAL_TIME_T, &elapsed);
        // The caller's own total limit keeps libcurl's words, which name it.
        bool total = req.timeout && reached(elapsed, *req.timeout);
        if (!total && connected == 0 && reached(elapsed, req.connect_limit)) {
            return "the service did not complete the connection within " + seconds_text(req.connect_limit);
        }
        if (!total && connected != 0 && req.stall_limit && reached(elapsed, *req.stall_limit)) {
            return "the service sent nothing for " + seconds_text(*req.stall_limit) + ", so the request was abandoned";
        }
    }
    if (error_buffer[0] != '\0') return error_buffer;
    return api.easy_strerror(rc);
}

}  // namespace

std::string response::text() const { return decode_text(body, charset); }

std::expected<response, http_error> send(const request& req) {
    auto loaded = curl();
    if (!loaded) return std::unexpected(http_error{failure::client, loaded.error()});
    const curl_api& api = **loaded;
    // Everything the handle points at is declared before it, so it outlives the handle's cleanup.
    char error_buffer[CURL_ERROR_SIZE] = {};
    transfer t;
    response res;
    slist_ptr headers;
    curl_ptr handle(api.easy_init());
    if (!handle) return std::unexpected(http_error{failure::client, "Failed to create an HTTP client handle"});
    CURL* h = handle.get();
    t.api = &api;
    t.handle = h;

    if (req.bearer && !valid_field_value(*req.bearer)) {
        return std::unexpected(
            http_error{failure::send, "The access token contains a control character and cannot be sent in a header"});
    }
    if (req.idempotency_key && !valid_field_value(*req.idempotency_key)) {
        return std::unexpected(http_error{failure::send, "The idempotency key contains a control character"});
    }

    api.easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    api.easy_setopt(h, CURLOPT_URL, req.url.c_str());
    // Worker threads must not receive SIGALRM or SIGPIPE from name resolution or a broken socket.
    api.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // A proxy's answer to CONNECT is not the service's head; keep it away from the header callback.
    api.easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    api.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    api.easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    api.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    api.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!req.ca_file.empty()) {
        api.easy_setopt(h, CURLOPT_CAINFO, req.ca_file.c_str());
        api.easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
    if (!req.unix_socket.empty()) api.easy_setopt(h, CURLOPT_UNIX_SOCKET_PATH, req.unix_socket.c_str());
    if (req.timeout) api.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout->count()));
    api.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_limit.count()));
    if (req.stall_limit) {
        // Less than one byte a second over the whole window means nothing at all arrived in it.
        auto window = std::chrono::ceil<std::chrono::seconds>(*req.stall_limit);
        api.easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        api.easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<std::int64_t>(1, window.count())));
    }
    // A declared length past the bound is refused before any of the body is read.
    api.easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_body_size));

    auto add_header = [&](const std::string& line) {
        curl_slist* next = api.slist_append(headers.get(), line.c_str());
        if (next == nullptr) return false;
        static_cast<void>(headers.release());
        headers.reset(next);
        return true;
    };
    bool headers_ok = add_header("Accept: */*") && add_header("User-Agent:") && add_header("Expect:");
    if (req.bearer) headers_ok = headers_ok && add_header("Authorization: Bearer " + *req.bearer);
    if (req.json_body) headers_ok = headers_ok && add_header("Content-Type: application/json");
    if (req.idempotency_key) headers_ok = headers_ok && add_header("Idempotency-Key: " + *req.idempotency_key);
    // libcurl would label a bodiless POST as a form; such a request carries no content type at all.
    if (!req.json_body) headers_ok = headers_ok && add_header("Content-Type:");
    if (!headers_ok) return std::unexpected(http_error{failure::client, "Failed to build the request headers"});
    api.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    if (req.method == "POST" || req.method == "PATCH") {
        const std::string& body = req.json_body ? *req.json_body : std::string();
        api.easy_setopt(h, CURLOPT_POST, 1L);
        api.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        api.easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str());
        if (req.method == "PATCH") api.easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PATCH");
    } else if (req.method != "GET") {
        api.easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }

    api.easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    api.easy_setopt(h, CURLOPT_HEADERDATA, &t);
    api.easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    api.easy_setopt(h, CURLOPT_WRITEDATA, &t);

    CURLcode rc = api.easy_perform(h);
    if (rc != CURLE_OK && !t.head.done())
        return std::unexpected(http_error{failure::send, describe(req, t, rc, error_buffer)});
    res.status = t.head.status();
    res.charset = charset_of(t.head.content_type());
    res.body = std::move(t.body.bytes());
    if (rc != CURLE_OK) res.body_error = describe(req, t, rc, error_buffer);
    return res;
}

std::string status_text(long code) {
    for (const auto& r : reasons) {
        if (r.code == code) return std::to_string(code) + " " + r.text;
    }
    return std::to_string(code) + " <unknown status code>";
}

std::string encode_segment(std::string_view name) {
    // libcurl removes dot segments from a path, so ".." would reach the endpoint above this one.
    if (name == "." || name == "..") return base::percent_encode(name, [](unsigned char) { return false; });
    return base::percent_encode(name, base::is_unreserved);
}

}  // namespace quorvix::services

#include "services/http.hpp"

#include <curl/curl.h>
#include <dlfcn.h>
#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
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

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
    return out;
}

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// The charset parameter of a Content-Type value, unquoted; empty when there is none.
std::string charset_of(std::string_view content_type) {
    auto semi = content_type.find(';');
    while (semi != std::string_view::npos) {
        content_type.remove_prefix(semi + 1);
        semi = content_type.find(';');
        auto param = trim_ows(content_type.substr(0, semi));
        auto eq = param.find('=');
        if (eq == std::string_view::npos) continue;
        if (lower(trim_ows(param.substr(0, eq))) != "charset") continue;
        auto value = trim_ows(param.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        return std::string(value);
    }
    return {};
}

// What the header callback learns about the answer. Every response of a redirect chain passes through it; only the
// last one counts.
struct head_state {
    bool in_head = false;
    bool head_done = false;  // the head of the final response has arrived
    long status = 0;
    bool has_location = false;
    std::string content_type;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* head = static_cast<head_state*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        *head = head_state{};
        head->in_head = true;
        auto sp = line.find(' ');
        if (sp != std::string_view::npos) {
            long code = 0;
            for (auto i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
                code = code * 10 + (line[i] - '0');
            head->status = code;
        }
        return size * count;
    }
    if (trim_ows(line).empty()) {
        if (!head->in_head) return size * count;
        head->in_head = false;
        // An interim answer or a redirect that libcurl will follow is not yet the answer.
        bool interim = head->status >= 100 && head->status < 200;
        bool followed = head->status >= 300 && head->status < 400 && head->has_location;
        head->head_done = !interim && !followed;
        return size * count;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return size * count;
    auto name = lower(trim_ows(line.substr(0, colon)));
    if (name == "content-type") head->content_type = std::string(trim_ows(line.substr(colon + 1)));
    if (name == "location") head->has_location = true;
    return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// A header field value may not hold control characters; a line break would end the header early.
bool valid_field_value(std::string_view v) {
    return std::none_of(v.begin(), v.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t') || u == 0x7F;
    });
}

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// UTF-8 with each maximal invalid subpart replaced by one U+FFFD, the replacement practice Unicode recommends.
std::string sanitize_utf8(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        auto c = static_cast<unsigned char>(in[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        std::size_t need = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            need = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            out.append(replacement);
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        std::size_t got = 0;
        while (got < need && j < in.size()) {
            auto cc = static_cast<unsigned char>(in[j]);
            if (cc < lo || cc > hi) break;
            lo = 0x80;
            hi = 0xBF;
            ++j;
            ++got;
        }
        if (got == need) {
            out.append(in.substr(i, j - i));
        } else {
            out.append(replacement);
        }
        i = j;
    }
    return out;
}

struct iconv_closer {
    void operator()(iconv_t cd) const { iconv_close(cd); }
};

// Converts with iconv; a byte that does not decode becomes U+FFFD. Empty when the charset is unknown to iconv.
std::optional<std::string> decode_with_iconv(std::string_view body, const std::string& charset) {
    iconv_t raw = iconv_open("UTF-8", charset.c_str());
    if (raw == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::unique_ptr<std::remove_pointer_t<iconv_t>, iconv_closer> cd(raw);
    std::string out;
    std::string input(body);
    char* in = input.data();
    std::size_t in_left = input.size();
    std::array<char, 4096> buffer;
    while (in_left > 0) {
        char* dst = buffer.data();
        std::size_t dst_left = buffer.size();
        auto rc = iconv(cd.get(), &in, &in_left, &dst, &dst_left);
        out.append(buffer.data(), buffer.size() - dst_left);
        if (rc != static_cast<std::size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        // EILSEQ: an undecodable byte; EINVAL: a sequence cut off by the end of the body.
        out.append(replacement);
        ++in;
        --in_left;
        iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
    }
    // Stateful encodings may hold a final shift sequence back until told the input has ended.
    char* dst = buffer.data();
    std::size_t dst_left = buffer.size();
    iconv(cd.get(), nullptr, nullptr, &dst, &dst_left);
    out.append(buffer.data(), buffer.size() - dst_left);
    return out;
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

std::string describe(const curl_api& api, CURLcode rc, const char* error_buffer) {
    if (error_buffer[0] != '\0') return error_buffer;
    return api.easy_strerror(rc);
}

}  // namespace

std::string response::text() const {
    auto name = lower(charset);
    if (name.empty() || name == "utf-8" || name == "utf8") return sanitize_utf8(body);
    auto decoded = decode_with_iconv(body, charset);
    if (!decoded) return sanitize_utf8(body);
    return std::move(*decoded);
}

std::expected<response, http_error> send(const request& req) {
    auto loaded = curl();
    if (!loaded) return std::unexpected(http_error{failure::client, loaded.error()});
    const curl_api& api = **loaded;
    // Everything the handle points at is declared before it, so it outlives the handle's cleanup.
    char error_buffer[CURL_ERROR_SIZE] = {};
    head_state head;
    response res;
    slist_ptr headers;
    curl_ptr handle(api.easy_init());
    if (!handle) return std::unexpected(http_error{failure::client, "Failed to create an HTTP client handle"});
    CURL* h = handle.get();

    if (req.bearer && !valid_field_value(*req.bearer)) {
        return std::unexpected(
            http_error{failure::send, "The access token contains a control character and cannot be sent in a header"});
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
    if (req.timeout) api.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout->count()));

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
    api.easy_setopt(h, CURLOPT_HEADERDATA, &head);
    api.easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    api.easy_setopt(h, CURLOPT_WRITEDATA, &res.body);

    CURLcode rc = api.easy_perform(h);
    if (rc != CURLE_OK && !head.head_done)
        return std::unexpected(http_error{failure::send, describe(api, rc, error_buffer)});
    res.status = head.status;
    res.charset = charset_of(head.content_type);
    if (rc != CURLE_OK) res.body_error = describe(api, rc, error_buffer);
    return res;
}

std::string status_text(long code) {
    for (const auto& r : reasons) {
        if (r.code == code) return std::to_string(code) + " " + r.text;
    }
    return std::to_string(code) + " <unknown status code>";
}

bool is_utf8(std::string_view bytes) { return sanitize_utf8(bytes) == bytes; }

std::string encode_segment(std::string_view name) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        bool plain = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' ||
                     u == '.' || u == '_' || u == '~';
        if (plain) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(hex[u >> 4]);
            out.push_back(hex[u & 0x0F]);
        }
    }
    return out;
}

}  // namespace quorvix::services

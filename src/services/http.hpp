#pragma once
// One HTTPS request on a fresh libcurl handle, with the conventions every service request shares: certificates
// checked, at most 10 redirects, "Accept: */*" and no user agent, the bearer credential never printed, compact JSON
// bodies. Blocking: call it from a worker thread.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quorvix::services {

struct request {
    std::string method = "GET";                        // GET, POST or PATCH
    std::string url;                                   // absolute
    std::optional<std::string> bearer;                 // sent as "Authorization: Bearer <token>"
    std::optional<std::string> json_body;              // sent with "Content-Type: application/json"
    std::optional<std::string> idempotency_key;        // sent as "Idempotency-Key: <key>"
    std::optional<std::chrono::milliseconds> timeout;  // total limit from connecting to the last body byte
    std::chrono::milliseconds connect_limit = std::chrono::seconds(30);  // connecting and the TLS handshake
    // The transfer is abandoned after this long without a byte received (whole seconds, at least one); none when
    // empty, for requests whose total limit already bounds them.
    std::optional<std::chrono::milliseconds> stall_limit = std::chrono::seconds(60);
    std::string ca_file;      // empty: the system trust store
    std::string unix_socket;  // connect through this Unix domain socket instead of to the URL's host; TLS unchanged
};

struct response {
    long status = 0;
    std::string body;                       // the bytes received, at most max_body_size (http_response.hpp)
    std::string charset;                    // charset parameter of Content-Type, empty when none
    std::optional<std::string> body_error;  // set when the head arrived but the body could not be read whole

    // The body decoded in `charset` (UTF-8 when none or unknown), malformed sequences replaced by U+FFFD.
    [[nodiscard]] std::string text() const;
};

enum class failure { client, send };

struct http_error {
    failure stage = failure::send;  // client: the handle could not be created; send: no response head arrived
    std::string message;            // the HTTP client's description
};

// Sends the request and reads the whole answer. Fails only when no response head arrived; a body that breaks off,
// stalls or grows past max_body_size is reported in response::body_error. A limit that ends the request is named
// in the message ("the service did not complete the connection within 30 seconds", "the service sent nothing for 60
// seconds, so the request was abandoned", "the answer is larger than 16 MiB").
[[nodiscard]] std::expected<response, http_error> send(const request& req);

// "409 Conflict"; a code without a standard reason phrase is followed by "<unknown status code>".
[[nodiscard]] std::string status_text(long code);

// A name as one path segment: every UTF-8 byte other than letters, digits and "-._~" as %XX in upper case, and the
// names "." and ".." wholly as %2E, so no client or server takes them for "this folder" or "the one above".
[[nodiscard]] std::string encode_segment(std::string_view name);

}  // namespace quorvix::services

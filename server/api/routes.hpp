#pragma once
// The services' route table: each endpoint named once by its method, its path pattern and its handler, with the
// threads it runs on and whether it needs an access token. Paths and queries are read with Boost.URL.

#include "storage/store.hpp"
#include "transport/https.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvix::server {

struct service;

// The threads a request runs on: logins and registrations hash a password, each on threads of their own.
enum class lane { other, login, registration };

// Who may call a route: anyone, or a student with a valid access token (checked before the handler runs).
enum class access { open, token };

// One `{name}` of a pattern as the request filled it in: decoded, or `malformed` when its percent escapes are not.
struct path_parameter {
    std::string decoded;
    bool malformed = false;
};

// The student's id from a verified access token, or the 401 answer to send instead.
using bearer_check = std::expected<std::int64_t, http_response>;

// A request as a handler gets it.
struct api_request {
    http_request http;
    // The target made a well-formed URL (bytes a URL cannot hold percent-encoded as they stood).
    std::string target;
    std::vector<path_parameter> parameters;
    // Checked once, on the I/O thread, when the request arrived.
    bearer_check bearer = std::unexpected(http_response{});
    // The signed-in student, for a route that needs a token.
    std::optional<user_record> user;
    // A login that has already waited out its address's delay.
    bool delayed = false;
};

using handler = void (*)(service& svc, const api_request& req, const responder& respond);

struct route {
    std::string_view method;
    // Literal segments and `{name}` for any one segment; a final "/" also matches without it, and a final "/**"
    // matches any rest.
    std::string_view pattern;
    lane runs_on;
    access needs;
    handler call;
};

// The route for `method` and `target` (a route that answers 404 when none matches), with its parameters and the
// well-formed target filled into `req`.
[[nodiscard]] const route& match_route(api_request& req);

// The first value of the query parameter `name`, decoded as a form value ("+" is a space), as clients encode it;
// nullopt when the query has none.
[[nodiscard]] std::optional<std::string> query_parameter(const api_request& req, std::string_view name);

}  // namespace quorvix::server

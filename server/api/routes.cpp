/*
 * Turns the raw target of a request into a route and its path parameters. match_route rewrites the
 * target into a parseable URL, keeps it in the request, then tries the table from the top, so a
 * literal path has to stand before a pattern that would also take it. matches compares segments
 * still encoded and decodes only what fills a placeholder, which keeps an escaped slash inside its
 * segment. query_parameter reads the stored target afterwards, so it depends on match_route having
 * run.
 */
#include "api/routes.hpp"

#include "api/handlers.hpp"
#include "base/encoding.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/src.hpp>
#include <boost/url/url_view.hpp>

#include <algorithm>
#include <array>
#include <span>

namespace quorvix::server {

namespace {

// Wraps a function that returns its answer into the handler signature, responding once with the
// result. Fn is a template argument, so each use is an ordinary function whose address fits the
// constant table.
template <http_response (*Fn)(service&, const api_request&)>
void answered(service& svc, const api_request& req, const responder& respond) {
    respond(Fn(svc, req));
}

// Every endpoint, first match wins. Under /students/skills an unknown path still needs a token before its 404.
constexpr std::array k_routes = {
    route{"POST", "/accounts/register", lane::registration, access::open, register_account},
    route{"POST", "/accounts/login", lane::login, access::open, login},
    route{"POST", "/accounts/validate", lane::other, access::open, answered<validate>},
    route{"GET", "/accounts/fetch", lane::other, access::token, answered<fetch_account>},
    route{"GET", "/students/skills/", lane::other, access::token, answered<list_progressions>},
    route{"GET", "/students/skills/history", lane::other, access::token, answered<list_logged_skills>},
    route{"GET", "/students/skills/{skill}/history", lane::other, access::token, answered<skill_history>},
    route{"PATCH", "/students/skills/{skill}/performance", lane::other, access::token, answered<record_performance>},
    route{"POST", "/students/skills/{skill}/log", lane::other, access::token, answered<log_skill>},
    route{"GET", "/students/skills/**", lane::other, access::token, answered<not_found>},
    route{"POST", "/students/skills/**", lane::other, access::token, answered<not_found>},
    route{"PATCH", "/students/skills/**", lane::other, access::token, answered<not_found>},
    route{"GET", "/modules", lane::other, access::token, answered<modules>},
    route{"GET", "/generate/{topic}", lane::other, access::token, answered<generate_plain>},
    route{"GET", "/generate_word/{topic}", lane::other, access::token, answered<generate_word>},
};

// Stays out of k_routes because matches drops a pattern's first character, and substr(1) throws on
// an empty pattern.
constexpr route k_not_found{"", "", lane::other, access::open, answered<not_found>};

bool is_hex(char c) { return base::hex_value(c) >= 0; }

// What an origin-form target may hold as it stands, besides percent escapes.
bool may_stand(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // '#' is not in the list, so it is escaped as %23 and cannot begin a fragment.
    return std::string_view("-._~!$&'()*+,;=:@/?").find(static_cast<char>(c)) != std::string_view::npos;
}

// The raw target as a well-formed origin-form URL: bytes a URL cannot hold are percent-encoded, so a name sent
// unencoded keeps its bytes; a "%" that starts no escape becomes "%25", and its offset is kept in `stray` so that
// the name it stands in is refused as malformed.
std::string well_formed(std::string_view raw, std::vector<std::size_t>& stray) {
    std::string out = raw.starts_with('/') ? "" : "/";
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const auto c = static_cast<unsigned char>(raw[i]);
        const bool escape = c == '%' && i + 2 < raw.size() && is_hex(raw[i + 1]) && is_hex(raw[i + 2]);
        if (escape || (c != '%' && may_stand(c))) {
            out += raw[i];
            continue;
        }
        // The offset is taken in the output, before the escape is added, because matches compares
        // it with positions in the rewritten target. In "/students/skills/Frac%2/performance" it
        // is 21, inside the segment "Frac%252" at 17 to 24.
        if (c == '%') stray.push_back(out.size());
        out += '%' + base::to_hex(raw.substr(i, 1), base::letter_case::upper);
    }
    return out;
}

// Matches the path's encoded segments against `pattern`, filling in its parameters.
bool matches(std::string_view pattern, const boost::urls::url_view& url, std::span<const std::size_t> stray,
             std::vector<path_parameter>& parameters) {
    // An earlier candidate may have filled a placeholder before failing on a later segment.
    parameters.clear();
    auto segment = url.encoded_segments().begin();
    const auto end = url.encoded_segments().end();
    std::string_view rest = pattern.substr(1);
    while (true) {
        const auto slash = rest.find('/');
        const auto part = rest.substr(0, slash);
        if (part == "**" && slash == std::string_view::npos) return true;
        // A final "/" matches with or without its empty segment.
        if (part.empty() && slash == std::string_view::npos && segment == end) return true;
        if (segment == end) return false;
        const std::string_view encoded = *segment;
        if (part.starts_with('{')) {
            // The segment is a view into the target's buffer, so the pointer difference is its
            // offset there, on the same scale as `stray`.
            const auto offset = static_cast<std::size_t>(encoded.data() - url.buffer().data());
            const bool malformed = std::ranges::any_of(
                stray, [&](std::size_t at) { return at >= offset && at < offset + encoded.size(); });
            parameters.push_back({.decoded = (*segment).decode(), .malformed = malformed});
        } else if (part != encoded) {
            return false;
        }
        ++segment;
        // Pattern and path must run out together: /generate/a/b still has "b" left after {topic}
        // and fails.
        if (slash == std::string_view::npos) return segment == end;
        rest = rest.substr(slash + 1);
    }
}

}  // namespace

const route& match_route(api_request& req) {
    std::vector<std::size_t> stray;
    // Stored in the request before parsing, because the parsed URL only views this string.
    req.target = well_formed(req.http.target, stray);
    const auto url = boost::urls::parse_origin_form(req.target);
    if (!url) return k_not_found;
    for (const auto& candidate : k_routes) {
        if (candidate.method == req.http.method && matches(candidate.pattern, *url, stray, req.parameters)) {
            return candidate;
        }
    }
    req.parameters.clear();
    return k_not_found;
}

std::optional<std::string> query_parameter(const api_request& req, std::string_view name) {
    const auto url = boost::urls::parse_origin_form(req.target);
    if (!url) return std::nullopt;
    boost::urls::encoding_opts form;
    form.space_as_plus = true;
    const auto params = url->params(form);
    const auto found = params.find(name);
    if (found == params.end()) return std::nullopt;
    return (*found).value;
}

}  // namespace quorvix::server

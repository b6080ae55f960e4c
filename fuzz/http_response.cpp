// The handling of an answer's head and body, fed lines and bytes as libcurl would hand them over. The input is
// lines: the first names a charset, each next one is a header line whose first byte picks the status libcurl
// reports for it, up to a line "BODY"; the rest is the body. Whatever comes in, the final head is recognised
// consistently, and every text made from the body is well-formed UTF-8 of bounded size.

#include "services/http_response.hpp"
#include "base/utf8.hpp"
#include "check.hpp"
#include "services/http.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using namespace quorvix::services;

constexpr std::array<long, 12> statuses = {200, 201, 204, 100, 101, 301, 302, 304, 307, 404, 500, 999};

std::string_view next_line(std::string_view& rest) {
    auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
    rest.remove_prefix(line.size());
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    std::string charset(next_line(rest));
    while (!charset.empty() && (charset.back() == '\n' || charset.back() == '\r')) charset.pop_back();

    head_reader head;
    while (!rest.empty()) {
        auto line = next_line(rest);
        if (line == "BODY\n" || line == "BODY") break;
        long status = line.empty() ? 200 : statuses[static_cast<unsigned char>(line[0]) % statuses.size()];
        bool was_done = head.done();
        long before = head.status();
        head.line(line, status);
        // Once the final head has ended, nothing after it changes what was learnt.
        if (was_done) FUZZ_CHECK(head.done() && head.status() == before);
    }
    if (head.done()) FUZZ_CHECK(head.status() < 100 || head.status() >= 200);

    body_reader body;
    for (std::size_t at = 0; at < rest.size(); at += 7) FUZZ_CHECK(body.append(rest.substr(at, 7)));
    FUZZ_CHECK(body.bytes() == rest);

    for (const std::string& name : {charset, charset_of(head.content_type()), std::string("ISO-10646/UTF8/")}) {
        auto text = decode_text(body.bytes(), name);
        FUZZ_CHECK(quorvix::base::is_utf8(text));
        auto quoted = quoted_body(text);
        FUZZ_CHECK(quorvix::base::is_utf8(quoted));
        FUZZ_CHECK(quoted.size() <= max_quoted_body + 64);
        if (text.size() <= max_quoted_body) FUZZ_CHECK(quoted == text);
    }
    return 0;
}

#include "services/http_response.hpp"

#include "base/utf8.hpp"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <type_traits>

namespace quorvix::services {

namespace {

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

constexpr std::string_view replacement = "\xEF\xBF\xBD";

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

// The length of the longest prefix of `text` of at most `limit` bytes that does not split a UTF-8 sequence.
std::size_t boundary_before(std::string_view text, std::size_t limit) {
    if (limit >= text.size()) return text.size();
    std::size_t end = limit;
    // Continuation bytes belong to the character before them; at most three precede a boundary.
    for (int back = 0; back < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++back) --end;
    return end;
}

}  // namespace

void head_reader::line(std::string_view text, long status) {
    // Trailers of a chunked final answer come through the same callback; they are not a new head.
    if (m_done) return;
    if (!m_in_head) {
        // The first line of each head is its status line; blank lines between heads carry nothing.
        if (trim_ows(text).empty()) return;
        m_in_head = true;
        m_has_location = false;
        m_content_type.clear();
        return;
    }
    if (trim_ows(text).empty()) {
        m_in_head = false;
        m_status = status;
        // An interim answer or a redirect that libcurl will follow is not yet the answer.
        bool interim = status >= 100 && status < 200;
        bool followed = status >= 300 && status < 400 && m_has_location;
        m_done = !interim && !followed;
        return;
    }
    auto colon = text.find(':');
    if (colon == std::string_view::npos) return;
    auto name = lower(trim_ows(text.substr(0, colon)));
    if (name == "content-type") m_content_type = std::string(trim_ows(text.substr(colon + 1)));
    if (name == "location") m_has_location = true;
}

bool body_reader::append(std::string_view piece) {
    if (m_too_large || piece.size() > max_body_size - m_bytes.size()) {
        m_too_large = true;
        return false;
    }
    m_bytes.append(piece);
    return true;
}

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

std::string decode_text(std::string_view body, const std::string& charset) {
    auto name = lower(charset);
    if (name.empty() || name == "utf-8" || name == "utf8") return base::sanitize_utf8(body);
    auto decoded = decode_with_iconv(body, charset);
    if (!decoded) return base::sanitize_utf8(body);
    // iconv knows UTF-8 under many names (such as "ISO-10646/UTF8/") and passes malformed input through some of
    // them unchanged, so the output is checked like any other UTF-8.
    return base::sanitize_utf8(*decoded);
}

std::string quoted_body(std::string_view text) {
    if (text.size() <= max_quoted_body) return std::string(text);
    std::string out(text.substr(0, boundary_before(text, max_quoted_body)));
    out.append(" [\xE2\x80\xA6 cut: ").append(std::to_string(text.size())).append(" bytes in all]");
    return out;
}

}  // namespace quorvix::services

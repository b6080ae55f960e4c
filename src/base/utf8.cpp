#include "base/utf8.hpp"

namespace quorvix::base {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// The length of the well-formed sequence that starts at `i` (`i` < size), or 0 when there is none; then `invalid` is
// the length of the maximal invalid subpart there, at least 1.
std::size_t well_formed_at(std::string_view in, std::size_t i, std::size_t& invalid) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (c < 0x80) return 1;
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
        invalid = 1;
        return 0;
    }
    std::size_t j = i + 1;
    std::size_t got = 0;
    while (got < need && j < in.size()) {
        const auto cc = static_cast<unsigned char>(in[j]);
        if (cc < lo || cc > hi) break;
        lo = 0x80;
        hi = 0xBF;
        ++j;
        ++got;
    }
    if (got == need) return j - i;
    invalid = j - i;
    return 0;
}

// The value of the well-formed sequence of `length` bytes that starts `bytes`.
std::uint32_t value_of(std::string_view bytes, std::size_t length) {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    std::uint32_t value = length == 1 ? lead : lead & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k) value = (value << 6) | (static_cast<unsigned char>(bytes[k]) & 0x3Fu);
    return value;
}

}  // namespace

std::string sanitize_utf8(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        std::size_t invalid = 0;
        if (const std::size_t n = well_formed_at(in, i, invalid); n > 0) {
            out.append(in.substr(i, n));
            i += n;
        } else {
            out.append(replacement);
            i += invalid;
        }
    }
    return out;
}

bool is_utf8(std::string_view bytes) {
    std::size_t invalid = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = well_formed_at(bytes, i, invalid);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::optional<code_point> first_code_point(std::string_view bytes) {
    if (bytes.empty()) return std::nullopt;
    std::size_t invalid = 0;
    const std::size_t n = well_formed_at(bytes, 0, invalid);
    if (n == 0) return std::nullopt;
    return code_point{value_of(bytes, n), n};
}

std::optional<code_point> last_code_point(std::string_view bytes) {
    if (bytes.empty()) return std::nullopt;
    // A sequence is a lead byte and up to three continuation bytes (10xxxxxx) after it.
    std::size_t start = bytes.size() - 1;
    while (start > 0 && bytes.size() - start < 4 && (static_cast<unsigned char>(bytes[start]) & 0xC0) == 0x80) --start;
    auto found = first_code_point(bytes.substr(start));
    if (!found || found->length != bytes.size() - start) return std::nullopt;
    return found;
}

}  // namespace quorvix::base

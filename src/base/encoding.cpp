/*
 * Converts bytes to and from base64url, hexadecimal and percent-encoded text. The base64url pair
 * moves bits through a small accumulator, while percent-encoding is built on the hexadecimal
 * helpers. The functions keep no state between calls, and decoders report bad input through their
 * return value.
 */
#include "base/encoding.hpp"

#include <cstdint>

namespace quorvix::base {

namespace {

constexpr std::string_view base64url_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The -1 covers padding, the "+" and "/" of plain base64, and bytes outside ASCII.
int base64url_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

}  // namespace

std::string base64url_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::uint32_t held = 0;
    int bits = 0;
    for (const char c : bytes) {
        // The cast stops a negative char from setting the higher bits. At most 4 bits wait from
        // earlier bytes, so the old bits shifted out of the top have already been written.
        held = (held << 8) | static_cast<unsigned char>(c);
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out.push_back(base64url_alphabet[(held >> bits) & 63]);
        }
    }
    // One or two bytes left over leave 2 or 4 bits, which are moved to the top of a last symbol
    // and filled with zeros, as base64url_decode requires.
    if (bits > 0) out.push_back(base64url_alphabet[(held << (6 - bits)) & 63]);
    return out;
}

std::expected<std::string, std::string> base64url_decode(std::string_view text) {
    // A lone symbol after full groups of four carries 6 bits, too few for a byte.
    if (text.size() % 4 == 1) return std::unexpected(std::string("invalid length"));
    std::string out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t held = 0;
    int bits = 0;
    int last = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        last = base64url_value(text[i]);
        if (last < 0) return std::unexpected("invalid symbol at offset " + std::to_string(i));
        held = (held << 6) | static_cast<std::uint32_t>(last);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((held >> bits) & 0xFF));
        }
    }
    // The bits of the last symbol that carry no data must be zero.
    if (bits > 0 && (last & ((1 << bits) - 1)) != 0) {
        // Empty text cannot get here, since bits is then 0, so size() - 1 does not wrap.
        return std::unexpected("invalid last symbol at offset " + std::to_string(text.size() - 1) +
                               ": its unused bits are not zero");
    }
    return out;
}

std::string to_hex(std::string_view bytes, letter_case letters) {
    const std::string_view digits = letters == letter_case::lower ? "0123456789abcdef" : "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        out.push_back(digits[u >> 4]);
        out.push_back(digits[u & 0x0F]);
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Explicit ranges keep the answer independent of the locale.
bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

std::string percent_encode(std::string_view text, byte_filter keep) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (keep(static_cast<unsigned char>(c))) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.append(to_hex(std::string_view(&c, 1), letter_case::upper));
        }
    }
    return out;
}

std::optional<std::string> percent_decode(std::string_view text, malformed_escape malformed) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both digits must lie inside the text before either is read; a "%" too near the end
        // counts as malformed.
        const int high = i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
        if (high < 0 || low < 0) {
            if (malformed == malformed_escape::refuse) return std::nullopt;
            // Just the "%" is consumed, so the next character is examined afresh and may itself
            // start a valid escape.
            out.push_back('%');
            continue;
        }
        out.push_back(static_cast<char>(high * 16 + low));
        // Skipping the digits means decoded output is not scanned again: "%2541" becomes "%41",
        // not "A".
        i += 2;
    }
    return out;
}

}  // namespace quorvix::base

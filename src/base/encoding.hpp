#pragma once
// Byte encodings shared by the app, its server and the tests: base64url as JWTs use it, hexadecimal digits and
// percent-encoding.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quorvix::base {

// Base64url without padding (RFC 4648 section 5). Any thread.
[[nodiscard]] std::string base64url_encode(std::string_view bytes);

// Strict decode of unpadded base64url, so each byte string has exactly one accepted spelling. The error names the
// fault: "invalid length", "invalid symbol at offset <i>" (padding included) or "invalid last symbol at offset <i>:
// its unused bits are not zero". Any thread.
[[nodiscard]] std::expected<std::string, std::string> base64url_decode(std::string_view text);

enum class letter_case { lower, upper };

// Two hexadecimal digits per byte.
[[nodiscard]] std::string to_hex(std::string_view bytes, letter_case letters = letter_case::lower);

// The value of one hexadecimal digit of either case, or -1.
[[nodiscard]] int hex_value(char c);

// Which bytes percent_encode leaves as they are.
using byte_filter = bool (*)(unsigned char);

// The unreserved characters of a URI: ASCII letters, digits and "-._~".
[[nodiscard]] bool is_unreserved(unsigned char c);

// `text` with every byte that `keep` refuses written as "%XX" in upper case.
[[nodiscard]] std::string percent_encode(std::string_view text, byte_filter keep);

// What percent_decode makes of a "%" that is not followed by two hexadecimal digits.
enum class malformed_escape {
    refuse,  // no result at all
    keep,    // the "%" stays as it is
};

// Every "%XX" decoded exactly once ("+" stays "+"). With malformed_escape::keep there is always a result.
[[nodiscard]] std::optional<std::string> percent_decode(std::string_view text,
                                                        malformed_escape malformed = malformed_escape::refuse);

}  // namespace quorvix::base

/*
 * Recognises a PROXY protocol header at the front of a byte buffer and extracts the client address
 * it names. parse_proxy_header picks the text or the binary form from the first byte, checks the
 * opening bytes, and hands over to parse_v1 or parse_v2, which rely on that check. The outcome is
 * a complete header with its length, a request for more bytes, or a refusal with its reason. No
 * state is kept between calls, so after an incomplete result the parse starts again from the first
 * byte of the longer buffer.
 */
#include "transport/proxy_protocol.hpp"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quorvix::server {

namespace {

namespace ip = boost::asio::ip;

constexpr std::string_view k_v1_prefix = "PROXY ";
constexpr std::size_t k_v1_limit = 107;  // the longest line, CRLF included
// The explicit length is needed because the signature contains a NUL: without it the view would
// end after the first four bytes.
constexpr std::string_view k_v2_signature{"\r\n\r\n\0\r\nQUIT\n", 12};

// How the server writes client addresses: an IPv4-mapped IPv6 address in its IPv4 form.
std::string address_text(const ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return ip::make_address_v4(ip::v4_mapped, address.to_v6()).to_string();
    }
    return address.to_string();
}

bool is_port(std::string_view text) {
    unsigned value = 0;
    // Five digits at most cannot overflow the unsigned value. "0" passes, "080" is refused for its
    // leading zero, and 65536 fails the range test below.
    if (text.empty() || text.size() > 5 || (text.size() > 1 && text.front() == '0')) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size() && value <= 65535;
}

// Always returns at least one field, so fields[0] exists even for an empty line. Two spaces in a
// row yield an empty field, which then upsets the field count or the address parse.
std::vector<std::string_view> split_spaces(std::string_view line) {
    std::vector<std::string_view> out;
    while (true) {
        const auto space = line.find(' ');
        out.push_back(line.substr(0, space));
        if (space == std::string_view::npos) return out;
        line.remove_prefix(space + 1);
    }
}

proxy_parse parse_v1(std::string_view bytes) {
    // The search covers 107 bytes, so a line whose CR LF ends beyond them counts as too long even
    // if the buffer holds it all.
    const auto end = bytes.substr(0, k_v1_limit).find("\r\n");
    if (end == std::string_view::npos) {
        if (bytes.size() >= k_v1_limit) return proxy_malformed{"the PROXY line is longer than 107 bytes"};
        if (bytes.find('\n') != std::string_view::npos) return proxy_malformed{"the PROXY line ends without CR LF"};
        return proxy_incomplete{};
    }
    const auto fields = split_spaces(bytes.substr(k_v1_prefix.size(), end - k_v1_prefix.size()));
    const std::size_t length = end + 2;
    // Tested before the field count, because whatever follows UNKNOWN on the line is ignored.
    if (fields[0] == "UNKNOWN") return proxy_header{.length = length, .client = std::nullopt};
    const bool v4 = fields[0] == "TCP4";
    if (!v4 && fields[0] != "TCP6") return proxy_malformed{"unknown PROXY protocol family"};
    if (fields.size() != 5) return proxy_malformed{"a PROXY line needs four fields after the family"};
    boost::system::error_code source_error;
    boost::system::error_code target_error;
    const auto source = ip::make_address(std::string(fields[1]), source_error);
    const auto target = ip::make_address(std::string(fields[2]), target_error);
    if (source_error || target_error || source.is_v4() != v4 || target.is_v4() != v4) {
        return proxy_malformed{"a PROXY address does not match its family"};
    }
    if (!is_port(fields[3]) || !is_port(fields[4])) return proxy_malformed{"a PROXY port is not a number to 65535"};
    return proxy_header{.length = length, .client = address_text(source)};
}

proxy_parse parse_v2(std::string_view bytes) {
    if (bytes.size() < 16) return proxy_incomplete{};
    const auto version_command = static_cast<unsigned char>(bytes[12]);
    const auto family = static_cast<unsigned char>(bytes[13]);
    // Big-endian length of what follows the 16 fixed bytes: 0x00 0x0C gives 12, so the whole
    // header is 28 bytes.
    const std::size_t block =
        (std::size_t{static_cast<unsigned char>(bytes[14])} << 8) | static_cast<unsigned char>(bytes[15]);
    if ((version_command >> 4) != 2) return proxy_malformed{"unknown PROXY protocol version"};
    const unsigned command = version_command & 0x0f;
    if (command > 1) return proxy_malformed{"unknown PROXY protocol command"};
    // Checked before waiting for the block, so an oversized length is refused at once instead of
    // being buffered.
    if (16 + block > k_proxy_header_limit) return proxy_malformed{"the PROXY address block is too long"};
    if (bytes.size() < 16 + block) return proxy_incomplete{};
    const std::size_t length = 16 + block;
    // LOCAL: the balancer's own connection, such as a health check.
    if (command == 0) return proxy_header{.length = length, .client = std::nullopt};
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data() + 16);
    if (family == 0x11) {  // TCP over IPv4
        // Two 4-byte addresses and two 2-byte ports make 12. Only the source, which comes first,
        // is read; a longer block is accepted and its extra bytes are covered by the length.
        if (block < 12) return proxy_malformed{"the PROXY address block is too short for IPv4"};
        ip::address_v4::bytes_type source{};
        std::memcpy(source.data(), data, source.size());
        return proxy_header{.length = length, .client = address_text(ip::make_address_v4(source))};
    }
    if (family == 0x21) {  // TCP over IPv6
        // Two 16-byte addresses and two 2-byte ports make 36.
        if (block < 36) return proxy_malformed{"the PROXY address block is too short for IPv6"};
        ip::address_v6::bytes_type source{};
        std::memcpy(source.data(), data, source.size());
        return proxy_header{.length = length, .client = address_text(ip::make_address_v6(source))};
    }
    // Another family (UDP, a Unix socket, unspecified): no client address to use.
    return proxy_header{.length = length, .client = std::nullopt};
}

}  // namespace

proxy_parse parse_proxy_header(std::string_view bytes) {
    if (bytes.empty()) return proxy_incomplete{};
    if (bytes.front() == 'P') {
        const auto seen = std::min(bytes.size(), k_v1_prefix.size());
        // Compares only what has arrived: "PRO" asks for more, while "POST" is refused as soon as
        // its second byte is seen.
        if (bytes.substr(0, seen) != k_v1_prefix.substr(0, seen)) return proxy_malformed{"no PROXY protocol header"};
        if (bytes.size() < k_v1_prefix.size()) return proxy_incomplete{};
        return parse_v1(bytes);
    }
    const auto seen = std::min(bytes.size(), k_v2_signature.size());
    if (bytes.substr(0, seen) != k_v2_signature.substr(0, seen)) return proxy_malformed{"no PROXY protocol header"};
    return parse_v2(bytes);
}

}  // namespace quorvix::server

#pragma once
// The PROXY protocol header (versions 1 and 2) that a TCP balancer puts in front of a connection to
// name the client it carries. Only connections from a trusted balancer are read this way; from
// anyone else the same bytes are just a failed TLS handshake.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quorvix::server {

// The longest header read: a version 1 line is at most 107 bytes; a version 2 header is 16 bytes and
// the address block, whose TLV extensions this server never needs more than a few hundred bytes of.
inline constexpr std::size_t k_proxy_header_limit = 16 + 512;

struct proxy_header {
    std::size_t length = 0;  // bytes of the connection that the header took
    // The client's address as the server writes addresses (IPv4 dotted, IPv6 compressed); none when the
    // balancer speaks for itself (version 1 "UNKNOWN", version 2 LOCAL, or an address family other than
    // TCP over IPv4 or IPv6), and the connection then keeps the balancer's address.
    std::optional<std::string> client;
};

struct proxy_incomplete {};  // a valid beginning: read more
struct proxy_malformed {
    std::string reason;
};

using proxy_parse = std::variant<proxy_header, proxy_incomplete, proxy_malformed>;

// Reads the header at the start of `bytes`, the first bytes received on the connection. Pure; any thread.
[[nodiscard]] proxy_parse parse_proxy_header(std::string_view bytes);

}  // namespace quorvix::server

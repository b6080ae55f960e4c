// The PROXY protocol: the header parser on a table of cases, and the real server behind a "balancer"
// (the test's own sockets) that names clients with version 1 and 2 headers.

#include "test/test_support.hpp"
#include "transport/proxy_protocol.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace quorvix::server {
namespace {

using nlohmann::json;
using testing::raw_client;
using testing::running_server;
using testing::temp_dir;
using namespace std::chrono_literals;

// A version 2 header: command (0 LOCAL, 1 PROXY), family byte, then the address block.
std::string v2(unsigned command, unsigned family, std::string_view block) {
    std::string out("\r\n\r\n\0\r\nQUIT\n", 12);
    out.push_back(static_cast<char>(0x20 | command));
    out.push_back(static_cast<char>(family));
    out.push_back(static_cast<char>(block.size() >> 8));
    out.push_back(static_cast<char>(block.size() & 0xff));
    out += block;
    return out;
}

// Source 203.0.113.7:40000, destination 10.0.0.1:8443.
const std::string k_v4_block("\xcb\x00\x71\x07\x0a\x00\x00\x01\x9c\x40\x20\xfb", 12);
// Source 2001:db8::7, destination ::1, then the ports.
const std::string k_v6_block = std::string("\x20\x01\x0d\xb8", 4) + std::string(11, '\0') + "\x07" +
                               std::string(15, '\0') + "\x01" + "\x9c\x40\x20\xfb";

TEST(ProxyProtocol, ReadsBothVersionsAndRefusesMalformedHeaders) {
    struct row {
        std::string name;
        std::string bytes;
        std::string expect;  // the client address, "-" for the balancer's own, "more", or "bad"
        std::size_t length = 0;
    };
    const std::string v1_line = "PROXY TCP4 192.0.2.10 10.0.0.1 51000 8443\r\n";
    const std::vector<row> rows = {
        {"v1 IPv4, TLS after it", v1_line + "\x16\x03\x01", "192.0.2.10", v1_line.size()},
        {"v1 IPv6", "PROXY TCP6 2001:db8::7 ::1 51000 443\r\n", "2001:db8::7", 38},
        {"v1 IPv4-mapped IPv6", "PROXY TCP6 ::ffff:192.0.2.3 ::1 1 2\r\n", "192.0.2.3", 37},
        {"v1 unknown", "PROXY UNKNOWN ffff::1 ::1 1 2\r\n", "-", 31},
        {"v1 partial", "PROXY TCP4 192.0", "more", 0},
        {"v1 first bytes", "PRO", "more", 0},
        {"v2 IPv4", v2(1, 0x11, k_v4_block) + "\x16", "203.0.113.7", 28},
        {"v2 IPv6", v2(1, 0x21, k_v6_block), "2001:db8::7", 52},
        {"v2 LOCAL (health check)", v2(0, 0x00, ""), "-", 16},
        {"v2 UDP keeps the balancer", v2(1, 0x12, k_v4_block), "-", 28},
        {"v2 with TLV extensions", v2(1, 0x11, k_v4_block + std::string("\x04\x00\x01\x00", 4)), "203.0.113.7", 32},
        {"v2 partial signature", std::string("\r\n\r\n\0\r", 6), "more", 0},
        {"v2 partial block", v2(1, 0x11, k_v4_block).substr(0, 20), "more", 0},
        {"a TLS ClientHello", std::string("\x16\x03\x01\x02\x00\x01", 6), "bad", 0},
        {"an HTTP request", "GET / HTTP/1.1\r\n", "bad", 0},
        {"v1 lower case", "proxy TCP4 1.2.3.4 5.6.7.8 1 2\r\n", "bad", 0},
        {"v1 bad family", "PROXY TCP5 1.2.3.4 5.6.7.8 1 2\r\n", "bad", 0},
        {"v1 IPv6 under TCP4", "PROXY TCP4 ::1 ::1 1 2\r\n", "bad", 0},
        {"v1 bad address", "PROXY TCP4 1.2.3.400 5.6.7.8 1 2\r\n", "bad", 0},
        {"v1 port too big", "PROXY TCP4 1.2.3.4 5.6.7.8 65536 2\r\n", "bad", 0},
        {"v1 missing port", "PROXY TCP4 1.2.3.4 5.6.7.8 1\r\n", "bad", 0},
        {"v1 double space", "PROXY TCP4  1.2.3.4 5.6.7.8 1 2\r\n", "bad", 0},
        {"v1 bare line feed", "PROXY TCP4 1.2.3.4 5.6.7.8 1 2\n", "bad", 0},
        {"v1 too long", "PROXY TCP4 " + std::string(120, '1'), "bad", 0},
        {"v2 version 1", v2(1, 0x11, k_v4_block).replace(12, 1, "\x11"), "bad", 0},
        {"v2 command 2", v2(2, 0x11, k_v4_block), "bad", 0},
        {"v2 IPv4 block too short", v2(1, 0x11, k_v4_block.substr(0, 8)), "bad", 0},
        {"v2 IPv6 block too short", v2(1, 0x21, k_v4_block), "bad", 0},
        {"v2 block too long", v2(1, 0x11, std::string(600, '\0')), "bad", 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const auto parsed = parse_proxy_header(r.bytes);
        if (r.expect == "more") {
            EXPECT_TRUE(std::holds_alternative<proxy_incomplete>(parsed));
        } else if (r.expect == "bad") {
            EXPECT_TRUE(std::holds_alternative<proxy_malformed>(parsed));
        } else {
            const auto* header = std::get_if<proxy_header>(&parsed);
            ASSERT_NE(header, nullptr);
            EXPECT_EQ(header->length, r.length);
            EXPECT_EQ(header->client.value_or("-"), r.expect);
        }
    }
}

// One request over a raw connection that first sends `header`; the status, or 0 when the server
// closed the connection without answering.
int status_through(int port, const std::string& header, const std::string& request) {
    raw_client connection(port, true, header);
    if (!connection.connected() || !connection.send(request)) return 0;
    const auto answer = connection.receive(5s);
    if (!answer.starts_with("HTTP/1.1 ")) return 0;
    return std::stoi(answer.substr(9, 3));
}

std::string wrong_login(const std::string& username) {
    const auto body = json{{"username", username}, {"password", "not the password"}}.dump();
    return "POST /accounts/login HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: application/json\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(ProxyProtocol, LimitsApplyToTheClientTheBalancerNames) {
    temp_dir dir;
    running_server server(dir.path(), 7, [](server_options& options) {
        options.network.trusted_proxies = {"127.0.0.1"};
        options.logins = {.per_user = 2, .per_address = 0, .window_seconds = 300};
    });
    const std::string first_client = "PROXY TCP4 203.0.113.7 127.0.0.1 40000 443\r\n";
    const std::string second_client = v2(1, 0x11, std::string("\xc6\x33\x64\x09", 4) + k_v4_block.substr(4));
    // The first client uses up its allowance for the name; the second, through the same balancer, is untouched.
    EXPECT_EQ(status_through(server.port(), first_client, wrong_login("a")), 401);
    EXPECT_EQ(status_through(server.port(), first_client, wrong_login("a")), 401);
    EXPECT_EQ(status_through(server.port(), first_client, wrong_login("a")), 429);
    EXPECT_EQ(status_through(server.port(), second_client, wrong_login("a")), 401);
    // A health check (LOCAL) is served as the balancer itself, which no limit counted yet.
    EXPECT_EQ(status_through(server.port(), v2(0, 0, ""), wrong_login("a")), 401);
}

TEST(ProxyProtocol, ConnectionsCountPerNamedClientNotPerBalancer) {
    temp_dir dir;
    running_server server(dir.path(), 7, [](server_options& options) {
        options.network.trusted_proxies = {"127.0.0.1"};
        options.network.max_connections_per_address = 2;
    });
    const auto header = [](int client) {
        return "PROXY TCP4 192.0.2." + std::to_string(client) + " 127.0.0.1 40000 443\r\n";
    };
    // Six connections at once from one balancer, two for each of three clients: all served.
    std::vector<std::unique_ptr<raw_client>> held;
    for (int i = 0; i < 6; ++i) {
        held.push_back(std::make_unique<raw_client>(server.port(), true, header(i % 3)));
        ASSERT_TRUE(held.back()->connected()) << i;
    }
    // A third one for the same client is one too many.
    EXPECT_FALSE(raw_client(server.port(), true, header(0)).connected());
    EXPECT_EQ(status_through(server.port(), header(3), wrong_login("x")), 401);
}

TEST(ProxyProtocol, OnlyTrustedAddressesMaySendAHeaderAndTheyMust) {
    temp_dir dir;
    {
        // 127.0.0.1 is no balancer here: its header is just bytes that are no TLS.
        running_server server(dir.path(), 7,
                              [](server_options& options) { options.network.trusted_proxies = {"127.0.0.2"}; });
        EXPECT_FALSE(raw_client(server.port(), true, "PROXY TCP4 192.0.2.1 127.0.0.1 1 2\r\n").connected());
        EXPECT_FALSE(raw_client(server.port(), true, v2(1, 0x11, k_v4_block)).connected());
        EXPECT_EQ(status_through(server.port(), "", wrong_login("x")), 401);
    }
    running_server server(dir.path(), 7,
                          [](server_options& options) { options.network.trusted_proxies = {"127.0.0.1"}; });
    // From a balancer, a connection without a header, or with a malformed one, is closed.
    EXPECT_FALSE(raw_client(server.port(), true).connected());
    EXPECT_FALSE(raw_client(server.port(), true, "PROXY TCP4 192.0.2.1\r\n").connected());
    EXPECT_FALSE(raw_client(server.port(), true, v2(1, 0x11, "short")).connected());
    EXPECT_EQ(status_through(server.port(), "PROXY TCP4 192.0.2.1 127.0.0.1 1 2\r\n", wrong_login("y")), 401);
}

}  // namespace
}  // namespace quorvix::server

#include "program/options.hpp"

#include "storage/store.hpp"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <charconv>

namespace quorvix::server {

namespace {

template <typename T>
std::optional<T> parse_number(std::string_view text) {
    T value{};
    if (text.empty()) return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

result<std::filesystem::path> default_data_dir(const std::function<std::optional<std::string>(const char*)>& getenv) {
    // The XDG base directory rules ignore a relative XDG_DATA_HOME.
    if (auto xdg = getenv("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
        return std::filesystem::path(*xdg) / "quorvix-server";
    }
    if (auto home = getenv("HOME"); home && !home->empty()) {
        return std::filesystem::path(*home) / ".local" / "share" / "quorvix-server";
    }
    return std::unexpected("Neither XDG_DATA_HOME nor HOME is set; pass --data-dir");
}

// The flags besides --port, --data-dir and --seed that take a value.
constexpr std::string_view k_flags_with_values[] = {
    "--listen",
    "--unix-socket",
    "--cert",
    "--key",
    "--add-reviewer",
    "--max-connections",
    "--max-connections-per-address",
    "--request-timeout",
    "--login-attempts-per-user",
    "--login-attempts-per-address",
    "--login-window",
    "--signing-key",
    "--max-skills-per-student",
    "--database-connections",
    "--login-queue",
    "--max-history-per-skill-per-day",
    "--trusted-proxy",
    "--registrations-per-address",
    "--requests-per-student",
};

// "ADDR:PORT" with an IPv4 address, or "[ADDR]:PORT" with an IPv6 one.
bool parse_listen(std::string_view text, command_line& out) {
    std::string_view host;
    std::string_view port;
    if (text.starts_with('[')) {
        const auto close = text.find("]:");
        if (close == std::string_view::npos) return false;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string_view::npos || text.find(':') != colon) return false;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    const auto number = parse_number<int>(port);
    if (host.empty() || !number || *number < 0 || *number > 65535) return false;
    out.listen_address = std::string(host);
    out.port = *number;
    return true;
}

}  // namespace

std::string usage_text() {
    return "Usage: quorvix-server [options]\n"
           "Serves Quorvix's knowledge-tracing and question-generation services over HTTPS on 127.0.0.1.\n"
           "\n"
           "  --port N          TCP port on 127.0.0.1 (default 8443; 0 picks a free port)\n"
           "  --listen ADDR:PORT  listen on this address instead, e.g. 0.0.0.0:8443 or [::]:8443\n"
           "  --unix-socket PATH  listen on a Unix domain socket instead of TCP; its directory must\n"
           "                    be yours and closed to everyone else (mode 700)\n"
           "  --cert FILE --key FILE  serve this certificate chain (PEM, leaf first) and key\n"
           "                    instead of the local CA's certificate\n"
           "  --data-dir DIR    where the database, keys and certificates live\n"
           "                    (default $XDG_DATA_HOME/quorvix-server, else ~/.local/share/quorvix-server)\n"
           "  --seed N          seed the question generators (default: a random seed)\n"
           "  --database URI    keep accounts and progression in PostgreSQL (postgresql://...)\n"
           "                    instead of the SQLite file in the data directory\n"
           "  --print-ca-path   make the certificates if missing, print the CA file's path and exit\n"
           "  --add-reviewer NAME  make the reviewer account NAME, reading its password from\n"
           "                    standard input, and exit\n"
           "  --max-connections N                connections at once (default 4096)\n"
           "  --max-connections-per-address N    connections at once from one address (default 512)\n"
           "  --request-timeout S                seconds for the TLS handshake and for each request\n"
           "                                     to arrive whole (default 10)\n"
           "  --login-attempts-per-user N        failed logins per user name from one client address in\n"
           "                                     the window, then 429 for it (default 10)\n"
           "  --login-attempts-per-address N     failed logins per client address in the window, then each\n"
           "                                     login from it waits 1 s (default 100; 0 turns a limit off)\n"
           "  --login-window S                   the window of those limits in seconds (default 300)\n"
           "  --login-queue N                    logins waiting to be hashed; more\n"
           "                                     get 503 with Retry-After (default 256)\n"
           "  --max-skills-per-student N         distinct skills one account may have (default 1000)\n"
           "  --database-connections N           PostgreSQL connections open at once, 1 to 16\n"
           "                                     (default 8)\n"
           "  --max-history-per-skill-per-day N  history entries of one skill within 24 hours\n"
           "                                     (default 200)\n"
           "  --signing-key FILE  sign access tokens with this key (base64url, at least 32 bytes), the\n"
           "                    same file on every instance (default: kept in the database with\n"
           "                    --database, else jwt.key in the data directory)\n"
           "  --trusted-proxy ADDR  connections from this address (a balancer) start with a PROXY\n"
           "                    protocol header (v1 or v2) naming the client; may be repeated\n"
           "  --requests-per-student N           requests per second one signed-in student may send,\n"
           "                                     with bursts of twice that; more wait 1 s for a 429\n"
           "                                     (default 50; 0 turns the limit off)\n"
           "  --registrations-per-address N      new accounts per client address in an hour, then 429\n"
           "                                     (default 20; 0 turns the limit off)\n"
           "  --help            show this text and exit\n"
           "\n"
           "At start it prints one line, \"listening on https://127.0.0.1:PORT\" (with --unix-socket,\n"
           "\"listening on unix:PATH\"). Give the app the CA file\n"
           "through QUORVIX_CA_FILE. SIGTERM or SIGINT stops it cleanly.\n";
}

result<command_line> parse_command_line(const std::vector<std::string>& args,
                                        const std::function<std::optional<std::string>(const char*)>& getenv) {
    command_line out;
    std::optional<std::filesystem::path> data_dir;
    bool listen_given = false;
    bool port_given = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string flag = args[i];
        std::optional<std::string> value;
        if (const auto eq = flag.find('='); flag.starts_with("--") && eq != std::string::npos) {
            value = flag.substr(eq + 1);
            flag.resize(eq);
        }
        const bool takes_value = flag == "--port" || flag == "--data-dir" || flag == "--seed" || flag == "--database";
        const bool listed = std::ranges::find(k_flags_with_values, flag) != std::ranges::end(k_flags_with_values);
        const bool needs_value = takes_value || listed;
        if (needs_value && !value) {
            if (i + 1 >= args.size()) return std::unexpected(flag + " needs a value");
            value = args[++i];
        }
        if (!needs_value && value) return std::unexpected(flag + " takes no value");

        if (flag == "--help" || flag == "-h") {
            out.help = true;
        } else if (flag == "--print-ca-path") {
            out.print_ca_path = true;
        } else if (flag == "--listen") {
            if (port_given) return std::unexpected("Give either --port or --listen");
            listen_given = true;
            if (!parse_listen(*value, out)) {
                return std::unexpected("--listen must be ADDR:PORT, such as 0.0.0.0:8443 or [::]:8443");
            }
        } else if (flag == "--unix-socket") {
            if (value->empty() || value->front() != '/') return std::unexpected("--unix-socket needs an absolute path");
            out.unix_socket = *value;
        } else if (flag == "--cert" || flag == "--key") {
            if (value->empty()) return std::unexpected(flag + " must not be empty");
            (flag == "--cert" ? out.certificate_file : out.key_file) = std::filesystem::absolute(*value);
        } else if (flag == "--signing-key") {
            if (value->empty()) return std::unexpected("--signing-key must not be empty");
            out.signing_key_file = std::filesystem::absolute(*value);
        } else if (flag == "--trusted-proxy") {
            boost::system::error_code ec;
            const auto address = boost::asio::ip::make_address(*value, ec);
            if (ec) return std::unexpected("--trusted-proxy must be an IP address, such as 10.0.0.5 or fd00::5");
            // Written as the server writes client addresses, so an IPv4-mapped IPv6 address matches its IPv4 form.
            if (address.is_v6() && address.to_v6().is_v4_mapped()) {
                out.trusted_proxies.push_back(
                    boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6()).to_string());
            } else {
                out.trusted_proxies.push_back(address.to_string());
            }
        } else if (flag == "--add-reviewer") {
            if (value->empty()) return std::unexpected("--add-reviewer needs a user name");
            out.add_reviewer = *value;
        } else if (flag == "--max-connections" || flag == "--max-connections-per-address" ||
                   flag == "--max-skills-per-student" || flag == "--max-history-per-skill-per-day" ||
                   flag == "--login-queue" || flag == "--login-attempts-per-user" ||
                   flag == "--login-attempts-per-address" || flag == "--registrations-per-address" ||
                   flag == "--requests-per-student") {
            const auto number = parse_number<std::size_t>(*value);
            const bool may_be_zero =
                flag.starts_with("--login") || flag.starts_with("--registrations") || flag.starts_with("--requests");
            if (!number || (*number == 0 && !may_be_zero) || *number > 1'000'000) {
                return std::unexpected(flag + " must be a whole number from " + (may_be_zero ? "0" : "1") +
                                       " to 1000000");
            }
            if (flag == "--max-connections") out.max_connections = *number;
            if (flag == "--max-connections-per-address") out.max_connections_per_address = *number;
            if (flag == "--login-attempts-per-user") out.login_attempts_per_user = *number;
            if (flag == "--login-attempts-per-address") out.login_attempts_per_address = *number;
            if (flag == "--max-skills-per-student") out.max_skills_per_student = *number;
            if (flag == "--login-queue") out.login_queue = *number;
            if (flag == "--max-history-per-skill-per-day") out.max_history_per_skill_per_day = *number;
            if (flag == "--registrations-per-address") out.registrations_per_address = *number;
            if (flag == "--requests-per-student") out.requests_per_student = *number;
        } else if (flag == "--database-connections") {
            const auto number = parse_number<std::size_t>(*value);
            if (!number || *number < 1 || *number > 16) {
                return std::unexpected("--database-connections must be a whole number from 1 to 16");
            }
            out.database_connections = *number;
        } else if (flag == "--request-timeout" || flag == "--login-window") {
            const auto number = parse_number<std::int64_t>(*value);
            if (!number || *number < 1 || *number > 86'400) {
                return std::unexpected(flag + " must be a whole number of seconds from 1 to 86400");
            }
            (flag == "--request-timeout" ? out.request_timeout_seconds : out.login_window_seconds) = *number;
        } else if (flag == "--port") {
            if (listen_given) return std::unexpected("Give either --port or --listen");
            port_given = true;
            const auto port = parse_number<int>(*value);
            if (!port || *port < 0 || *port > 65535) return std::unexpected("--port must be a number from 0 to 65535");
            out.port = *port;
        } else if (flag == "--data-dir") {
            if (value->empty()) return std::unexpected("--data-dir must not be empty");
            data_dir = std::filesystem::absolute(*value);
        } else if (flag == "--seed") {
            const auto seed = parse_number<std::uint64_t>(*value);
            if (!seed) return std::unexpected("--seed must be a non-negative whole number");
            out.seed = *seed;
        } else if (flag == "--database") {
            // The URI may hold a password, so the message never repeats it.
            if (!is_postgresql_uri(*value)) return std::unexpected("--database must be a postgresql:// URI");
            out.database = *value;
        } else {
            return std::unexpected("Unknown option " + args[i] + " (see --help)");
        }
    }
    if (out.help) return out;
    if (out.certificate_file.empty() != out.key_file.empty()) return std::unexpected("--cert and --key go together");
    if (!out.unix_socket.empty() && (listen_given || port_given)) {
        return std::unexpected("Give either --unix-socket or --port/--listen");
    }
    if (data_dir) {
        out.data_dir = *data_dir;
    } else {
        auto fallback = default_data_dir(getenv);
        if (!fallback) return std::unexpected(fallback.error());
        out.data_dir = *fallback;
    }
    return out;
}

}  // namespace quorvix::server

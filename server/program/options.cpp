/*
 * Turns the program's arguments into a command_line, or into a message saying why they are
 * refused. parse_command_line declares the flags on a CLI11 app, whose callbacks write through a
 * shared `reading` while the arguments are still being read. A callback refuses a value by
 * throwing `refused`, which parse_command_line turns into its error. Checks that need the whole
 * command line, and the default data directory, wait until parsing is over. usage_text builds its
 * help from the same declarations, so a flag declared once is both parsed and documented.
 */
#include "program/options.hpp"

#include "base/data_dir.hpp"
#include "storage/store.hpp"

#include <CLI/CLI.hpp>
#include <boost/asio/ip/address.hpp>

#include <charconv>
#include <ranges>

namespace quorvix::server {

namespace {

// The whole text must be the number: "80x" stops at the x and gives nullopt, not 80. from_chars
// skips no spaces, takes no plus sign and takes a minus only for signed types. A value too large
// for T gives nullopt as well.
template <typename T>
std::optional<T> parse_number(std::string_view text) {
    T value{};
    if (text.empty()) return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Asked only when --data-dir is absent, so an environment with neither variable is no error as
// long as the flag is given.
result<std::filesystem::path> default_data_dir(const base::env_reader& getenv) {
    if (auto dir = base::user_data_dir("quorvix-server", getenv)) return *dir;
    return std::unexpected("Neither XDG_DATA_HOME nor HOME is an absolute path; pass --data-dir");
}

// "ADDR:PORT" with an IPv4 address, or "[ADDR]:PORT" with an IPv6 one.
bool parse_listen(std::string_view text, command_line& out) {
    std::string_view host;
    std::string_view port;
    // For "[::]:8443" the "]:" is found at index 3, so the host is the two characters from index
    // 1, "::", and the port is the text from index 5, "8443".
    if (text.starts_with('[')) {
        const auto close = text.find("]:");
        if (close == std::string_view::npos) return false;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        // Without brackets there must be exactly one colon. "::1:80" is refused because it could
        // mean port 80 on ::1 or one whole address.
        if (colon == std::string_view::npos || text.find(':') != colon) return false;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    const auto number = parse_number<int>(port);
    // An empty port has already become nullopt in parse_number. `out` is written only after this
    // check, so a refusal leaves the defaults in place. The host is only checked for being
    // non-empty, not for being an address.
    if (host.empty() || !number || *number < 0 || *number > 65535) return false;
    out.listen_address = std::string(host);
    out.port = *number;
    return true;
}

// Why the command line is refused; thrown by a flag's callback and caught by parse_command_line.
struct refused {
    // Returned unchanged as the error of parse_command_line, so it must read as a complete
    // one-line message.
    std::string message;
};

// A whole number from `low` to `high`, else refused with `message`.
template <typename T>
T number_within(std::string_view text, T low, T high, const std::string& message) {
    // Both bounds are inclusive. Text that is no number, or too large for T, gets the same message
    // as a number out of range.
    const auto number = parse_number<T>(text);
    if (!number || *number < low || *number > high) throw refused{message};
    return *number;
}

// What the flags' callbacks fill in, in the order the flags are given.
struct reading {
    // Borrowed, not owned: the command_line must outlive the app whose callbacks write through
    // this reference.
    command_line& out;
    // Kept apart from out.data_dir so that an absent flag can be told from a given one; only an
    // absent one falls back to the environment.
    std::optional<std::filesystem::path> data_dir;
    // The address and port start with usable defaults, so their values cannot show whether a flag
    // was given. These two booleans record it, even for "--port 8443", which repeats the default.
    bool listen_given = false;
    bool port_given = false;
};

// Written as the server writes client addresses, so an IPv4-mapped IPv6 address matches its IPv4 form.
std::string proxy_address(const std::string& text) {
    // With an error code make_address reports bad text here instead of throwing its own exception,
    // which parse_command_line does not catch.
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(text, ec);
    if (ec) throw refused{"--trusted-proxy must be an IP address, such as 10.0.0.5 or fd00::5"};
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6()).to_string();
    }
    // Printing the parsed address also evens out spellings: "FD00:0::5" becomes "fd00::5".
    return address.to_string();
}

// A flag with one value, shown as `kind` in the help, handed to `apply` as it is read (so in command-line order).
void add_value(CLI::App& app, const char* name, const char* kind, const char* help,
               const std::function<void(const std::string&)>& apply) {
    // Without trigger_on_parse CLI11 would hold the callbacks back until the whole line is read,
    // and would refuse a flag given twice. With it, `apply` runs once for each occurrence:
    // --trusted-proxy collects its values, while for a flag that assigns a single field the last
    // value wins.
    app.add_option_function<std::string>(name, apply, help)->type_name(kind)->trigger_on_parse();
}

// The listening flags: where the server listens and with which certificate.
void declare_listening(CLI::App& app, reading& r) {
    // A lambda that captures this reference by reference refers to the command_line itself, so the
    // callbacks stay valid after this function returns.
    auto& out = r.out;
    add_value(app, "--port", "N", "TCP port on 127.0.0.1 (default 8443; 0 picks a free port)",
              [&r](const std::string& v) {
                  // Both flags set out.port. Each checks for the other before writing, so
                  // whichever comes second is refused, in either order.
                  if (r.listen_given) throw refused{"Give either --port or --listen"};
                  r.port_given = true;
                  r.out.port = number_within(v, 0, 65535, "--port must be a number from 0 to 65535");
              });
    add_value(app, "--listen", "ADDR:PORT", "listen on this address instead, e.g. 0.0.0.0:8443 or [::]:8443",
              [&r](const std::string& v) {
                  if (r.port_given) throw refused{"Give either --port or --listen"};
                  r.listen_given = true;
                  if (!parse_listen(v, r.out)) {
                      throw refused{"--listen must be ADDR:PORT, such as 0.0.0.0:8443 or [::]:8443"};
                  }
              });
    add_value(app, "--unix-socket", "PATH",
              "listen on a Unix domain socket instead of TCP; its directory must be yours and closed to everyone else "
              "(mode 700)",
              [&out](const std::string& v) {
                  // The emptiness test comes first because front() on an empty string is
                  // undefined, and "--unix-socket=" does arrive as an empty value.
                  if (v.empty() || v.front() != '/') throw refused{"--unix-socket needs an absolute path"};
                  out.unix_socket = v;
              });
    add_value(app, "--cert", "FILE",
              "serve this certificate chain (PEM, leaf first) instead of the local CA's certificate",
              [&out](const std::string& v) {
                  // An empty path in command_line means that no certificate was given, so an empty
                  // value must be refused here rather than stored.
                  if (v.empty()) throw refused{"--cert must not be empty"};
                  // Resolved against the working directory at parse time, so a later change of
                  // directory does not alter which file is meant.
                  out.certificate_file = std::filesystem::absolute(v);
              });
    add_value(app, "--key", "FILE", "the private key of --cert", [&out](const std::string& v) {
        if (v.empty()) throw refused{"--key must not be empty"};
        out.key_file = std::filesystem::absolute(v);
    });
    add_value(app, "--trusted-proxy", "ADDR",
              "connections from this address (a balancer) start with a PROXY protocol header (v1 or v2) naming the "
              "client; may be repeated",
              [&out](const std::string& v) { out.trusted_proxies.push_back(proxy_address(v)); });
}

// The flags of what the server keeps and where: data directory, database, keys, generator seed, reviewer.
void declare_storage(CLI::App& app, reading& r) {
    auto& out = r.out;
    add_value(app, "--data-dir", "DIR",
              "where the database, keys and certificates live (default $XDG_DATA_HOME/quorvix-server, else "
              "~/.local/share/quorvix-server)",
              [&r](const std::string& v) {
                  if (v.empty()) throw refused{"--data-dir must not be empty"};
                  r.data_dir = std::filesystem::absolute(v);
              });
    add_value(app, "--seed", "N", "seed the question generators (default: a random seed)",
              [&out](const std::string& v) {
                  // The unsigned type makes "-3" fail as no number, while the full 64-bit range is
                  // accepted, zero included.
                  const auto seed = parse_number<std::uint64_t>(v);
                  if (!seed) throw refused{"--seed must be a non-negative whole number"};
                  out.seed = *seed;
              });
    add_value(app, "--database", "URI",
              "keep accounts and progression in PostgreSQL (postgresql://...) instead of the SQLite file in the data "
              "directory",
              [&out](const std::string& v) {
                  // The URI may hold a password, so the message never repeats it.
                  if (!is_postgresql_uri(v)) throw refused{"--database must be a postgresql:// URI"};
                  out.database = v;
              });
    add_value(app, "--signing-key", "FILE",
              "sign access tokens with this key (base64url, at least 32 bytes), the same file on every instance "
              "(default: kept in the database with --database, else jwt.key in the data directory)",
              [&out](const std::string& v) {
                  if (v.empty()) throw refused{"--signing-key must not be empty"};
                  out.signing_key_file = std::filesystem::absolute(v);
              });
    add_value(app, "--add-reviewer", "NAME",
              "make the reviewer account NAME, reading its password from standard input, and exit",
              [&out](const std::string& v) {
                  if (v.empty()) throw refused{"--add-reviewer needs a user name"};
                  out.add_reviewer = v;
              });
    add_value(app, "--database-connections", "N", "PostgreSQL connections open at once, 1 to 16 (default 8)",
              [&out](const std::string& v) {
                  out.database_connections = number_within<std::size_t>(
                      v, 1, 16, "--database-connections must be a whole number from 1 to 16");
              });
}

// The limits: each a count up to a million (0 turns off those that may be off), or seconds up to a day.
void declare_limits(CLI::App& app, command_line& out) {
    const auto count = [&app](const char* name, const char* help, std::size_t& into, bool may_be_zero) {
        const std::string message =
            std::string(name) + " must be a whole number from " + (may_be_zero ? "0" : "1") + " to 1000000";
        // `into` refers to a field of the command_line, which outlives this call, so it is
        // captured by reference. The message is a local and has to be copied into the callback.
        add_value(app, name, "N", help, [&into, may_be_zero, message](const std::string& v) {
            // The lower bound follows the flag: "--login-queue 0" is accepted and
            // "--max-connections 0" is refused. The upper bound is the same for both kinds.
            into = number_within<std::size_t>(v, may_be_zero ? 0 : 1, 1'000'000, message);
        });
    };
    const auto seconds = [&app](const char* name, const char* help, std::int64_t& into) {
        const std::string message = std::string(name) + " must be a whole number of seconds from 1 to 86400";
        add_value(app, name, "S", help, [&into, message](const std::string& v) {
            into = number_within<std::int64_t>(v, 1, 86'400, message);
        });
    };
    count("--max-connections", "connections at once (default 4096)", out.max_connections, false);
    count("--max-connections-per-address", "connections at once from one address (default 512)",
          out.max_connections_per_address, false);
    seconds("--request-timeout", "seconds for the TLS handshake and for each request to arrive whole (default 10)",
            out.request_timeout_seconds);
    count("--login-attempts-per-user",
          "failed logins per user name from one client address in the window, then 429 for it (default 10; 0 off)",
          out.login_attempts_per_user, true);
    count("--login-attempts-per-address",
          "failed logins per client address in the window, then each login from it waits 1 s (default 100; 0 off)",
          out.login_attempts_per_address, true);
    seconds("--login-window", "the window of those limits in seconds (default 300)", out.login_window_seconds);
    count("--login-queue", "logins waiting to be hashed; more get 503 with Retry-After (default 256)", out.login_queue,
          true);
    count("--max-skills-per-student", "distinct skills one account may have (default 1000)", out.max_skills_per_student,
          false);
    count("--max-history-per-skill-per-day", "history entries of one skill within 24 hours (default 200)",
          out.max_history_per_skill_per_day, false);
    count("--requests-per-student",
          "requests per second one signed-in student may send, with bursts of twice that; more wait 1 s for a 429 "
          "(default 50; 0 off)",
          out.requests_per_student, true);
    count("--registrations-per-address", "new accounts per client address in an hour, then 429 (default 20; 0 off)",
          out.registrations_per_address, true);
}

// Every flag, each declared once with its help text; the callbacks fill `r` in the order the flags are given.
void declare_flags(CLI::App& app, reading& r) {
    // Removes CLI11's built-in help flag, which would end parsing with an exception of its own.
    // The -h,--help declared below only sets a boolean, and the caller decides what to print.
    app.set_help_flag();
    // Arguments that match no flag are collected instead of thrown, so parse_command_line can word
    // that error itself.
    app.allow_extras();
    // These defaults are copied into each option as it is added, so this line must stay above the
    // declarations. It makes CLI11 refuse a value on a plain flag, as in "--help=yes".
    app.option_defaults()->disable_flag_override();
    app.add_flag("-h,--help", r.out.help, "show this text and exit");
    app.add_flag("--print-ca-path", r.out.print_ca_path,
                 "make the certificates if missing, print the CA file's path and exit");
    declare_listening(app, r);
    declare_storage(app, r);
    declare_limits(app, r.out);
}

// The message for a flag CLI11 refuses: one that needs a value got none, or one that takes none got one.
std::string misused_flag(const CLI::App& app, std::string_view error) {
    // CLI11's message names the flag, with or without its dashes; the longest name it holds is the flag.
    const CLI::Option* named = nullptr;
    std::size_t named_length = 0;
    for (const auto* option : app.get_options()) {
        for (const auto& name : option->get_lnames()) {
            // Some names contain others: an error about --max-connections-per-address also
            // contains "max-connections". Comparing lengths, 27 against 15, picks the right one
            // whatever order the options are declared in.
            if (error.find(name) != std::string_view::npos && name.size() > named_length) {
                named = option;
                named_length = name.size();
            }
        }
    }
    // No declared name occurs in the message, so CLI11's own wording is passed on.
    if (!named) return std::string(error);
    const auto flag = "--" + named->get_lnames().front();
    // A plain flag expects at most zero values, so its only possible misuse is being given one;
    // the other flags are here because theirs is missing.
    return flag + (named->get_expected_max() == 0 ? " takes no value" : " needs a value");
}

}  // namespace

// Nothing is parsed here, so the callbacks never run; `ignored` and `r` only give them something
// to refer to while the help is built.
std::string usage_text() {
    command_line ignored;
    reading r{.out = ignored, .data_dir = {}};
    CLI::App app("Serves Quorvix's knowledge-tracing and question-generation services over HTTPS on 127.0.0.1.",
                 "quorvix-server");
    declare_flags(app, r);
    return app.help() +
           "\nAt start it prints one line, \"listening on https://127.0.0.1:PORT\" (with --unix-socket,\n"
           "\"listening on unix:PATH\"). Give the app the CA file\n"
           "through QUORVIX_CA_FILE. SIGTERM or SIGINT stops it cleanly.\n";
}

// Reads the flags first, then refuses unknown arguments, then checks flags against each other, and
// settles the data directory last. The first problem found is the one reported.
result<command_line> parse_command_line(const std::vector<std::string>& args,
                                        const std::function<std::optional<std::string>(const char*)>& getenv) {
    command_line out;
    reading r{.out = out, .data_dir = {}};
    CLI::App app;
    declare_flags(app, r);
    // CLI11 reads its arguments from the back. It takes "--flag=" for a flag without a value; here that is an
    // empty value, which the flag's own check refuses with its own message.
    std::vector<std::string> reversed;
    // Walking backwards puts the first argument at the back, where CLI11 starts: "--port 0"
    // becomes {"0", "--port"}.
    for (const auto& arg : std::ranges::reverse_view(args)) {
        // Matches only when the first '=' is also the last character. "--data-dir=" is split,
        // while "--database=a=" keeps its value "a=" and goes through whole.
        if (arg.starts_with("--") && arg.ends_with('=') && arg.find('=') == arg.size() - 1) {
            // The empty value is pushed before its flag because the list is reversed, so CLI11
            // meets the flag first and then takes the value.
            reversed.emplace_back();
            reversed.push_back(arg.substr(0, arg.size() - 1));
        } else {
            reversed.push_back(arg);
        }
    }
    // ArgumentMismatch derives from ParseError, so its handler must come first or misused_flag
    // would never be reached. `refused` is unrelated to both and passes through CLI11 from the
    // callbacks.
    try {
        app.parse(reversed);
    } catch (const refused& error) {
        return std::unexpected(error.message);
    } catch (const CLI::ArgumentMismatch& error) {
        return std::unexpected(misused_flag(app, error.what()));
    } catch (const CLI::ParseError& error) {
        return std::unexpected(std::string(error.what()));
    }
    // Stray words such as "stray" end up here as well as misspelled flags. Only the first is
    // named.
    if (const auto extra = app.remaining(); !extra.empty()) {
        return std::unexpected("Unknown option " + extra.front() + " (see --help)");
    }
    // Returns before the data directory is looked up, so --help works without HOME and leaves
    // data_dir empty. A bad value or unknown option on the same line has already been refused
    // above.
    if (out.help) return out;
    // The two differ only when exactly one of the flags was given.
    if (out.certificate_file.empty() != out.key_file.empty()) return std::unexpected("--cert and --key go together");
    // Checked after parsing, so the order of the flags does not matter. It asks whether they were
    // given, not what they hold, so "--port 0" conflicts too.
    if (!out.unix_socket.empty() && (r.listen_given || r.port_given)) {
        return std::unexpected("Give either --unix-socket or --port/--listen");
    }
    if (r.data_dir) {
        out.data_dir = *r.data_dir;
    } else {
        auto fallback = default_data_dir(getenv);
        if (!fallback) return std::unexpected(fallback.error());
        out.data_dir = *fallback;
    }
    return out;
}

}  // namespace quorvix::server

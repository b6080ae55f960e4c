/*
 * Turns the command line into settings, stopping at the first bad argument with a message for the
 * user. Each argument is split into a flag and an optional value, checked, and stored in the
 * result. The data directory is settled last, because the environment is consulted only when no
 * flag named one.
 */
#include "options.hpp"

#include "store.hpp"

#include <charconv>

namespace quorvix::server {

namespace {

// The whole text must be a number: "80x" stops at the x and is refused, as are an empty text and a
// value too large for T. from_chars skips no spaces and takes no plus sign, and accepts a minus
// only for signed types, so "-1" fails as a seed.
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
    // An empty HOME counts as unset; otherwise the path would come out relative to the working
    // directory.
    if (auto home = getenv("HOME"); home && !home->empty()) {
        return std::filesystem::path(*home) / ".local" / "share" / "quorvix-server";
    }
    return std::unexpected("Neither XDG_DATA_HOME nor HOME is set; pass --data-dir");
}

}  // namespace

std::string usage_text() {
    return "Usage: quorvix-server [options]\n"
           "Serves Quorvix's knowledge-tracing and question-generation services over HTTPS on 127.0.0.1.\n"
           "\n"
           "  --port N          TCP port on 127.0.0.1 (default 8443; 0 picks a free port)\n"
           "  --data-dir DIR    where the database, keys and certificates live\n"
           "                    (default $XDG_DATA_HOME/quorvix-server, else ~/.local/share/quorvix-server)\n"
           "  --seed N          seed the question generators (default: a random seed)\n"
           "  --database URI    keep accounts and progression in PostgreSQL (postgresql://...)\n"
           "                    instead of the SQLite file in the data directory\n"
           "  --print-ca-path   make the certificates if missing, print the CA file's path and exit\n"
           "  --help            show this text and exit\n"
           "\n"
           "At start it prints one line, \"listening on https://127.0.0.1:PORT\". Give the app the CA file\n"
           "through QUORVIX_CA_FILE. SIGTERM or SIGINT stops it cleanly.\n";
}

result<command_line> parse_command_line(const std::vector<std::string>& args,
                                        const std::function<std::optional<std::string>(const char*)>& getenv) {
    command_line out;
    std::optional<std::filesystem::path> data_dir;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string flag = args[i];
        std::optional<std::string> value;
        if (const auto eq = flag.find('='); flag.starts_with("--") && eq != std::string::npos) {
            value = flag.substr(eq + 1);
            flag.resize(eq);
        }
        const bool takes_value = flag == "--port" || flag == "--data-dir" || flag == "--seed" || flag == "--database";
        if (takes_value && !value) {
            if (i + 1 >= args.size()) return std::unexpected(flag + " needs a value");
            // The next argument is taken whatever it looks like, and the increment keeps the loop
            // from reading it again as a flag. In "--port --help" the port's value is "--help",
            // which then fails as a number.
            value = args[++i];
        }
        if (!takes_value && value) return std::unexpected(flag + " takes no value");

        if (flag == "--help" || flag == "-h") {
            out.help = true;
        } else if (flag == "--print-ca-path") {
            out.print_ca_path = true;
        } else if (flag == "--port") {
            const auto port = parse_number<int>(*value);
            // Parsing as int lets -1 and 70000 through as numbers, so the range has to be checked
            // here.
            if (!port || *port < 0 || *port > 65535) return std::unexpected("--port must be a number from 0 to 65535");
            out.port = *port;
        } else if (flag == "--data-dir") {
            if (value->empty()) return std::unexpected("--data-dir must not be empty");
            // Resolved against the working directory now, so a later change of directory cannot
            // move it.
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
            // Uses args[i] rather than flag to show the argument as typed. The index still points
            // at it, since only flags that take a value advance it.
            return std::unexpected("Unknown option " + args[i] + " (see --help)");
        }
    }
    // Returns before the data directory is looked up, so the help works without HOME. The check
    // sits after the loop, so a bad argument elsewhere on the line is still reported.
    if (out.help) return out;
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

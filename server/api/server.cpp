/*
 * Assembles the service from its options and drives its life from start to stop. server::create
 * prepares the data directory, certificates, store, signing key and random engine in turn, then
 * makes the HTTPS server whose callback passes each request to service::handle; a failed step ends
 * it with an error. After that bind comes before run, which joins the thread pools once the HTTPS
 * server has stopped. All of them work on the one service object that m_state owns.
 */
#include "api/server.hpp"

#include "accounts/names.hpp"
#include "api/handlers.hpp"
#include "api/service.hpp"
#include "common/crypto.hpp"
#include "common/files.hpp"

#include "base/encoding.hpp"

#include <chrono>

namespace quorvix::server {

namespace {

constexpr std::size_t k_body_limit = 64 * 1024;
constexpr std::size_t k_signing_key_bytes = 32;

std::int64_t system_clock_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A key an operator gave with --signing-key: base64url of at least 32 bytes, a final line feed allowed.
result<std::string> read_signing_key(const std::filesystem::path& file) {
    auto text = read_file(file);
    if (!text) return std::unexpected(text.error());
    // A view into `text`, which has to outlive it. Every trailing CR or LF goes, so "abc\r\n"
    // becomes "abc"; spaces stay.
    std::string_view trimmed = *text;
    while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r')) trimmed.remove_suffix(1);
    auto key = base::base64url_decode(trimmed);
    // The message never shows the file's content.
    if (!key || key->size() < k_signing_key_bytes) {
        return std::unexpected("The signing key " + file.string() +
                               " must be base64url without padding of at least 32 random bytes");
    }
    return *key;
}

// Used when neither the options nor the store provide a key. A damaged file is an error and is not
// replaced: a new key would stop tokens signed with the old one from verifying.
result<std::string> load_or_make_signing_key(const std::filesystem::path& file) {
    if (!std::filesystem::exists(file)) {
        auto key = random_bytes(k_signing_key_bytes);
        if (!key) return std::unexpected(key.error());
        // When another server made the key first, this one keeps and reads that key instead.
        if (auto created = create_file_atomically(file, base::base64url_encode(*key), 0600); !created) {
            return std::unexpected(created.error());
        }
    }
    // Read back even when this call made a key, since the file may hold another server's key by
    // now. The text is decoded untrimmed, unlike in read_signing_key.
    auto text = read_file(file);
    if (!text) return std::unexpected(text.error());
    auto key = base::base64url_decode(*text);
    if (!key || key->size() < k_signing_key_bytes) {
        return std::unexpected("The signing key " + file.string() + " is damaged; remove it to make a new one");
    }
    return *key;
}

}  // namespace

result<std::unique_ptr<server>> server::create(server_options options) {
    if (!options.clock) options.clock = system_clock_seconds;
    if (options.certificate_file.empty() != options.key_file.empty()) {
        return std::unexpected("--cert and --key go together");
    }
    auto st = std::make_unique<service>(std::move(options));
    const auto& dir = st->options.data_dir;
    if (auto made = make_private_directory(dir); !made) return std::unexpected(made.error());

    // These files are made ready even when the operator brings a certificate: tls() reports them,
    // while the identity further down takes the operator's pair.
    auto tls = ensure_tls_files(dir);
    if (!tls) return std::unexpected(tls.error());
    st->tls = *tls;
    auto storage = open_store(st->options.database, dir, st->options.database_connections);
    if (!storage) return std::unexpected(storage.error());
    st->storage = std::move(*storage);
    st->storage->set_bounds(st->options.bounds);
    // A store without a login book to share gives null, and the limiter is then kept in this
    // process.
    st->logins = st->storage->shared_login_book(st->options.logins);
    if (!st->logins) st->logins = std::make_unique<login_limiter>(st->options.logins);
    // One key for every instance of a district: the operator's file, else the shared database's,
    // else (SQLite, whose servers share the data directory) jwt.key.
    if (!st->options.signing_key_file.empty()) {
        auto key = read_signing_key(st->options.signing_key_file);
        if (!key) return std::unexpected(key.error());
        st->signing_key = std::move(*key);
    } else {
        // Two layers: the outer result reports a failure and ends the start, while the inner
        // optional is empty when the store shares no key, and only then is jwt.key used.
        auto shared = st->storage->shared_signing_key();
        if (!shared) return std::unexpected(shared.error());
        auto key = *shared ? result<std::string>(std::move(**shared)) : load_or_make_signing_key(dir / "jwt.key");
        if (!key) return std::unexpected(key.error());
        st->signing_key = std::move(*key);
    }
    // Accounts made before user names had comparison keys get theirs; a name whose key an older account holds
    // keeps working by its exact spelling.
    auto unkeyed = st->storage->fill_username_keys([](std::string_view name) {
        // A name that username_key refuses becomes its own key, so the pass does not stop at it.
        auto key = username_key(name);
        return key ? std::move(*key) : std::string(name);
    });
    if (!unkeyed) return std::unexpected(unkeyed.error());
    if (*unkeyed > 0) {
        log_line(std::to_string(*unkeyed) +
                 " account(s) share a user name with an older account in all but case or "
                 "normalisation; each still signs in by its exact name");
    }

    // A given seed repeats the same draws on each start. Otherwise two 32-bit draws fill the
    // 64-bit seed, one in the upper half and one in the lower.
    if (st->options.seed) {
        st->rng.seed(*st->options.seed);
    } else {
        std::random_device device;
        st->rng.seed((std::uint64_t{device()} << 32) | device());
    }

    tls_identity identity{.certificate_chain_file = st->tls.server_certificate.string(),
                          .private_key_file = st->tls.server_key.string()};
    if (!st->options.certificate_file.empty()) {
        identity = {.certificate_chain_file = st->options.certificate_file.string(),
                    .private_key_file = st->options.key_file.string()};
    }
    auto network = st->options.network;
    network.max_body_bytes = k_body_limit;
    // The raw pointer stays valid when `st` is moved into the server below, because the service
    // object itself does not move.
    auto http = https_server::create(identity, network, [raw = st.get()](http_request req, responder respond) {
        raw->handle(std::move(req), std::move(respond));
    });
    if (!http) return std::unexpected(http.error());
    st->http = std::move(*http);
    return std::unique_ptr<server>(new server(std::move(st)));
}

server::server(std::unique_ptr<service> state) : m_state(std::move(state)) {}

server::~server() {
    // Work still queued owns connections of the HTTPS server: end it first.
    m_state->stop_pools();
}

// A Unix socket takes precedence over address and port and yields 0, as it has no port. For TCP
// the port is read from the address actually bound.
result<int> server::bind() {
    if (!m_state->options.unix_socket.empty()) {
        auto bound = m_state->http->listen_unix(m_state->options.unix_socket.string());
        if (!bound) return std::unexpected(bound.error());
        m_state->bound = *bound;
        return 0;
    }
    auto bound = m_state->http->listen(m_state->options.listen_address, m_state->options.port);
    if (!bound) return std::unexpected(bound.error());
    m_state->bound = *bound;
    // The last colon is the one before the port, as an IPv6 address holds others: "[::1]:8443"
    // gives 8443.
    const auto colon = bound->rfind(':');
    return std::stoi(bound->substr(colon + 1));
}

const std::string& server::address() const { return m_state->bound; }

void server::stop_on_signals() { m_state->http->stop_on_signals(); }

bool server::run() {
    m_state->http->run();
    // Requests not yet started when the connections were cut are dropped; one already running finishes.
    m_state->stop_pools();
    return true;
}

void server::stop() { m_state->http->stop(); }

const tls_files& server::tls() const { return m_state->tls; }

void server::handle(http_request request, responder respond) {
    m_state->handle(std::move(request), std::move(respond));
}

// The name, password and comparison key are settled first, since create_account takes a record
// with its key filled in. It is called directly, so hashing holds the calling thread rather than
// one of the pools.
result<void> server::add_reviewer(const std::string& username, const std::string& password) {
    if (auto checked = check_username(username); !checked) return std::unexpected(checked.error());
    if (auto checked = check_new_password(password); !checked) return std::unexpected(checked.error());
    auto key = username_key(username);
    if (!key) return std::unexpected(key.error());
    const auto made = create_account(
        *m_state,
        {.first_name = "Reviewer", .last_name = "", .username = username, .username_key = *key, .password_hash = {}},
        password);
    if (made.status == 201) return {};
    if (made.status == 409) return std::unexpected("The user name " + username + " is already taken");
    return std::unexpected("The account could not be made");
}

}  // namespace quorvix::server

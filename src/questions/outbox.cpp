#include "questions/outbox.hpp"

#include "auth/startup.hpp"
#include "auth/token_store.hpp"
#include "base/encoding.hpp"
#include "base/files.hpp"
#include "services/progress.hpp"
#include "structs/json_reader.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <random>

namespace quorvix::questions {

namespace {

using structs::json;

constexpr const char* outbox_file = "outbox.json";
constexpr const char* lock_file = ".outbox.lock";
constexpr std::size_t max_id_length = 64;

std::string path_in(const std::string& dir, const char* name) { return (std::filesystem::path(dir) / name).string(); }

// Holds the outbox's lock while it lives. flock() locks belong to the open file, so two threads of this process that
// each open the lock file exclude each other just as two processes do.
class outbox_lock {
  public:
    outbox_lock(const std::string& dir, when_busy busy) {
        m_fd = ::open(path_in(dir, lock_file).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (m_fd < 0) return;
        int rc = 0;
        do {
            rc = ::flock(m_fd, LOCK_EX | (busy == when_busy::skip ? LOCK_NB : 0));
        } while (rc != 0 && errno == EINTR);
        m_held = rc == 0;
    }
    ~outbox_lock() {
        if (m_fd >= 0) ::close(m_fd);
    }
    outbox_lock(const outbox_lock&) = delete;
    outbox_lock& operator=(const outbox_lock&) = delete;

    [[nodiscard]] bool held() const { return m_held; }

  private:
    int m_fd = -1;
    bool m_held = false;
};

// The "sub" claim of an access token, which names the account; none when the token has no readable one.
std::optional<std::string> token_subject(std::string_view token) {
    const auto first = token.find('.');
    const auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    auto payload = token.substr(first + 1, second - first - 1);
    while (payload.ends_with('=')) payload.remove_suffix(1);
    auto bytes = base::base64url_decode(payload);
    if (!bytes) return std::nullopt;
    auto claims = structs::parse_value(*bytes);
    if (!claims || !claims->is_object()) return std::nullopt;
    auto sub = claims->find("sub");
    if (sub == claims->end()) return std::nullopt;
    if (sub->is_string() && !sub->get<std::string>().empty()) return sub->get<std::string>();
    if (sub->is_number_integer()) return sub->dump();
    return std::nullopt;
}

// The account a token was issued to: its subject, or for a service whose tokens name nobody, the sign-in itself
// through a digest of its refresh token (which is a secret, so never kept as it is).
std::optional<std::string> account_of(std::string_view token, const std::string& dir) {
    if (auto subject = token_subject(token)) return "sub:" + *subject;
    auto refresh = auth::read_refresh_token(dir);
    if (!refresh || refresh->empty()) return std::nullopt;
    std::unique_ptr<gchar, decltype(&g_free)> digest(
        g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(refresh->data()),
                                    refresh->size()),
        g_free);
    return "session:" + std::string(digest.get());
}

// The account of the stored sign-in, also when its access token has expired.
std::optional<std::string> stored_account(const std::string& dir) {
    auto refresh = auth::read_refresh_token(dir);
    if (!refresh) return std::nullopt;
    auto jwt = auth::read_jwt_token(dir);
    return account_of(jwt.content ? std::string_view(*jwt.content) : std::string_view(), dir);
}

std::expected<outbox_entry, std::string> entry_from_json(const json& value) {
    if (!value.is_object()) return std::unexpected(std::string("an entry is not an object"));
    auto id = structs::string_member(value, "id");
    if (!id) return std::unexpected(id.error());
    if (!is_entry_id(*id)) return std::unexpected("the entry id \"" + *id + "\" is not valid");
    auto account = structs::string_member(value, "account");
    if (!account) return std::unexpected(account.error());
    auto results = structs::member(value, "results");
    if (!results) return std::unexpected(results.error());
    if (!(*results)->is_array() || (*results)->empty()) return std::unexpected(std::string("no results in an entry"));
    outbox_entry entry{.id = std::move(*id), .account = std::move(*account), .results = {}, .sent = 0};
    for (const auto& item : **results) {
        auto result = structs::AssesmentResult::from_json(item);
        if (!result) return std::unexpected(result.error());
        entry.results.push_back(std::move(*result));
    }
    auto sent = structs::member(value, "sent");
    if (!sent) return std::unexpected(sent.error());
    if (!(*sent)->is_number_unsigned() || (*sent)->get<std::size_t>() > entry.results.size() + 1) {
        return std::unexpected(std::string("the count of sent reports is not valid"));
    }
    entry.sent = (*sent)->get<std::size_t>();
    return entry;
}

json entry_to_json(const outbox_entry& entry) {
    json results = json::array();
    for (const auto& r : entry.results) results.push_back({{"topic", r.topic}, {"correct", r.correct}});
    return {{"id", entry.id}, {"account", entry.account}, {"results", std::move(results)}, {"sent", entry.sent}};
}

// Writes the entries whole in place of the old file, or removes the file when none are left. Caller holds the lock.
std::expected<void, std::string> write_outbox(const std::string& dir, const std::vector<outbox_entry>& entries) {
    const auto path = path_in(dir, outbox_file);
    if (entries.empty()) {
        if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
        return std::unexpected("Failed to empty the outbox: " + base::os_text(errno));
    }
    json list = json::array();
    for (const auto& entry : entries) list.push_back(entry_to_json(entry));
    const json document = {{"entries", std::move(list)}};
    auto written = base::replace_file(path, document.dump(), S_IRUSR | S_IWUSR);
    if (!written) return std::unexpected("Failed to write the outbox: " + written.error().message);
    return {};
}

bool worth_another_try(const services::report_failure& failure) {
    return failure.status == 0 || (failure.status >= 500 && failure.status <= 599);
}

// Sends what the service has not taken of one entry, one request at a time, counting each it takes in `entry.sent`.
outbox_outcome send_entry(const services::endpoints& services, const std::string& token, outbox_entry& entry) {
    const std::size_t reports = entry.results.size();
    for (std::size_t i = entry.sent; i <= reports; ++i) {
        std::expected<void, services::report_failure> reported;
        const char* prefix = nullptr;
        if (i < reports) {
            const auto& result = entry.results[i];
            reported = services::report_performance(services, token, result.topic, result.correct,
                                                    entry.id + "-" + std::to_string(i + 1));
            prefix = "Failed to update knowledge: ";
        } else {
            reported = services::report_log(services, token, entry.results.front().topic, entry.id + "-log");
            prefix = "Failed to log progress: ";
        }
        if (!reported) {
            const auto how = worth_another_try(reported.error()) ? delivery::kept : delivery::failed;
            return {entry.id, how, prefix + reported.error().message};
        }
        entry.sent = i + 1;
    }
    return {entry.id, delivery::sent, ""};
}

// Sends `account`'s entries oldest first and drops those that are done with (sent or refused). Once one is kept,
// the service is out of reach and the rest wait with the same error. Caller holds the lock.
std::vector<outbox_outcome> send_entries(const services::endpoints& services, const std::string& token,
                                         const std::string& account, std::vector<outbox_entry>& entries) {
    std::vector<outbox_outcome> outcomes;
    std::optional<std::string> unreachable;
    for (auto& entry : entries) {
        if (entry.account != account) continue;
        if (unreachable) {
            outcomes.push_back({entry.id, delivery::kept, *unreachable});
            continue;
        }
        outcomes.push_back(send_entry(services, token, entry));
        if (outcomes.back().how == delivery::kept) unreachable = outcomes.back().error;
    }
    std::erase_if(entries, [&](const outbox_entry& entry) {
        return std::ranges::any_of(outcomes, [&](const outbox_outcome& o) {
            return o.id == entry.id && o.how != delivery::kept && entry.account == account;
        });
    });
    return outcomes;
}

outbox_outcome outcome_for(const std::vector<outbox_outcome>& outcomes, const std::string& id) {
    auto found = std::ranges::find(outcomes, id, &outbox_outcome::id);
    // Every entry of the account has an outcome, so this one is found; sent is what an absent entry would mean.
    return found == outcomes.end() ? outbox_outcome{id, delivery::sent, ""} : *found;
}

// The grading as it was before the outbox: straight to the service, nothing kept.
std::expected<outbox_outcome, std::string> deliver_directly(const services::endpoints& services,
                                                            const std::expected<std::string, std::string>& token,
                                                            outbox_entry entry) {
    if (!token) return std::unexpected(token.error());
    auto outcome = send_entry(services, *token, entry);
    if (outcome.how == delivery::kept) outcome.how = delivery::failed;
    return outcome;
}

}  // namespace

bool is_entry_id(std::string_view id) {
    return !id.empty() && id.size() <= max_id_length && std::ranges::all_of(id, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

std::string new_entry_id() {
    std::random_device device;
    std::string bytes;
    for (int i = 0; i < 4; ++i) {
        const auto word = device();
        for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<char>((word >> (8 * b)) & 0xFF));
    }
    return base::to_hex(bytes);
}

std::expected<std::vector<outbox_entry>, std::string> read_outbox(const std::string& app_data_dir) {
    const auto path = path_in(app_data_dir, outbox_file);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) && !ec) return std::vector<outbox_entry>{};
    auto file = base::read_file(path);
    if (!file.content) return std::unexpected("Failed to read the outbox: " + file.content.error());
    auto document = structs::parse_strict(*file.content);
    if (!document) return std::unexpected("Failed to read the outbox: " + document.error());
    if (!document->is_object()) return std::unexpected(std::string("Failed to read the outbox: not an object"));
    auto list = structs::member(*document, "entries");
    if (!list) return std::unexpected("Failed to read the outbox: " + list.error());
    if (!(*list)->is_array()) return std::unexpected(std::string("Failed to read the outbox: no list of entries"));
    std::vector<outbox_entry> entries;
    for (const auto& item : **list) {
        auto entry = entry_from_json(item);
        if (!entry) return std::unexpected("Failed to read the outbox: " + entry.error());
        entries.push_back(std::move(*entry));
    }
    return entries;
}

std::expected<outbox_outcome, std::string> deliver_assessment(const services::endpoints& services,
                                                              const std::string& app_data_dir,
                                                              std::vector<structs::AssesmentResult> results,
                                                              const std::string& id) {
    outbox_lock lock(app_data_dir, when_busy::wait);
    auto token = auth::fetch_jwt_token(services, app_data_dir);
    auto account = token ? account_of(*token, app_data_dir) : stored_account(app_data_dir);
    outbox_entry entry{.id = id, .account = account.value_or(""), .results = std::move(results), .sent = 0};
    if (!account || !lock.held()) return deliver_directly(services, token, std::move(entry));
    auto entries = read_outbox(app_data_dir);
    if (!entries) return deliver_directly(services, token, std::move(entry));

    // The same assessment graded again is the entry already kept, not a second one.
    if (std::ranges::find(*entries, id, &outbox_entry::id) == entries->end()) {
        entries->push_back(entry);
        if (!write_outbox(app_data_dir, *entries)) return deliver_directly(services, token, std::move(entry));
    }
    if (!token) return outbox_outcome{id, delivery::kept, token.error()};

    auto outcomes = send_entries(services, *token, *account, *entries);
    // Written again whatever happened: what was sent must not be sent twice, and what was refused is dropped. Should
    // that fail, the entries left in the file are sent again later with the same keys.
    static_cast<void>(write_outbox(app_data_dir, *entries));
    return outcome_for(outcomes, id);
}

std::expected<std::vector<outbox_outcome>, std::string> send_outbox(const services::endpoints& services,
                                                                    const std::string& app_data_dir, when_busy busy) {
    // Nothing kept, nothing to lock, read or ask the service: this is what almost every call finds, and one runs after
    // every command that reached the service. The file is removed once its last entry is gone.
    std::error_code ec;
    if (!std::filesystem::exists(path_in(app_data_dir, outbox_file), ec) && !ec) return std::vector<outbox_outcome>{};
    outbox_lock lock(app_data_dir, busy);
    if (!lock.held()) return std::vector<outbox_outcome>{};
    auto entries = read_outbox(app_data_dir);
    if (!entries) return std::unexpected(entries.error());
    if (entries->empty()) return std::vector<outbox_outcome>{};
    auto token = auth::fetch_jwt_token(services, app_data_dir);
    if (!token) return std::unexpected(token.error());
    auto account = account_of(*token, app_data_dir);
    if (!account) return std::vector<outbox_outcome>{};
    auto outcomes = send_entries(services, *token, *account, *entries);
    if (!outcomes.empty()) {
        if (auto written = write_outbox(app_data_dir, *entries); !written) return std::unexpected(written.error());
    }
    return outcomes;
}

}  // namespace quorvix::questions

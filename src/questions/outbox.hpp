#pragma once
// The outbox: the grading input of finished assessments that the knowledge-tracing service has not taken yet, kept in
// "outbox.json" in the application data directory until it has been sent. An entry belongs to the account whose
// sign-in it was made under and is only ever sent with an access token of that account; signing out leaves it there.
// Every request of an entry carries an Idempotency-Key made of the entry's id and the request's place, so a service
// that honours the header counts a report whose answer was lost once when it is sent again (one that ignores it may
// count that report twice). Entries are read, sent and rewritten under an exclusive lock on ".outbox.lock" beside
// the file, which other processes of the app respect too. Blocking file and network access: call from a worker.

#include "services/endpoints.hpp"
#include "structs/results.hpp"

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvix::questions {

struct outbox_entry {
    std::string id;       // see is_entry_id
    std::string account;  // "sub:" and the access token's subject, else "session:" and a digest of the refresh token
    std::vector<structs::AssesmentResult> results;
    std::size_t sent = 0;  // requests the service has taken: the results in order, then the progress log
};

enum class delivery {
    sent,    // the service took every report
    kept,    // it could not be reached, or answered 5xx: the entry stays in the outbox for later
    failed,  // it refused a report (any other status), or the entry could not be kept: nothing stays
};

struct outbox_outcome {
    std::string id;
    delivery how = delivery::sent;
    std::string error;  // the text grade_assessment fails with ("Failed to update knowledge: ..."); empty when sent
};

// {"id": ..., "outcome": "sent" | "kept" | "failed"}, with "error" unless sent.
template <class Json>
void to_json(Json& out, const outbox_outcome& outcome) {
    static constexpr const char* names[] = {"sent", "kept", "failed"};
    out = Json::object();
    out["id"] = outcome.id;
    out["outcome"] = names[static_cast<int>(outcome.how)];
    if (outcome.how != delivery::sent) out["error"] = outcome.error;
}

// 1 to 64 ASCII letters, digits, "-" and "_": safe in a header value and in the file.
[[nodiscard]] bool is_entry_id(std::string_view id);

// 32 random hexadecimal digits.
[[nodiscard]] std::string new_entry_id();

// The entries in "outbox.json"; none when the file does not exist. Fails with a readable reason when it cannot be
// read or is not an outbox.
[[nodiscard]] std::expected<std::vector<outbox_entry>, std::string> read_outbox(const std::string& app_data_dir);

// Grades one finished assessment through the outbox: the entry `id` is kept first (unless the outbox already holds
// it), then the signed-in account's entries are sent oldest first, and this entry's outcome is returned. When no
// access token can be had, an entry that could be tied to the stored sign-in is kept with the token store's text as
// its error. Fails, keeping nothing, with the token store's text when nobody is signed in. When the outbox cannot be
// written the results are sent without it, as the grading command did before it existed.
[[nodiscard]] std::expected<outbox_outcome, std::string> deliver_assessment(
    const services::endpoints& services, const std::string& app_data_dir, std::vector<structs::AssesmentResult> results,
    const std::string& id);

enum class when_busy { wait, skip };

// Sends the signed-in account's kept entries, oldest first; after one is kept again (the service is still out of
// reach) the rest are not tried and are reported kept with the same error. Returns an outcome per entry of that
// account; entries of other accounts are neither sent nor reported. With when_busy::skip it returns no outcomes at
// once while another send holds the lock. Fails with the token store's text (nothing sent) when there are entries
// but no access token, or with the reason the outbox could not be read.
[[nodiscard]] std::expected<std::vector<outbox_outcome>, std::string> send_outbox(const services::endpoints& services,
                                                                                  const std::string& app_data_dir,
                                                                                  when_busy busy = when_busy::wait);

}  // namespace quorvix::questions

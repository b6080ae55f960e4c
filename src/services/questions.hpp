#pragma once
// Client of the question-generation service: the topic list and generated questions. Stateless; every call builds
// its own request and blocks until the answer is read, so call it from a worker thread.

#include "services/endpoints.hpp"
#include "structs/question_pair.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace quorvix::services {

// GET /modules. Fails with the HTTP client's or the JSON reader's text alone, or "API returned <status>: <body>".
[[nodiscard]] std::expected<std::vector<std::string>, std::string> get_topics(const endpoints& services,
                                                                              const std::string& token);

// GET /generate/<topic>?amount=<n> (or /generate_word/ when `ai`), bounded by `limit` from connecting to the last
// body byte. Fails with "Failed to build HTTP client: ", "Request failed: ", "Failed reading body: ",
// "API returned <status>: <body>" or "JSON decode error: <reason>. Body was: <body>", a body of more than 4 KiB
// quoted in part.
[[nodiscard]] std::expected<std::vector<structs::QuestionPair>, std::string> generate_questions(
    const endpoints& services, const std::string& token, const std::string& topic, std::uint64_t amount, bool ai,
    std::chrono::milliseconds limit = std::chrono::seconds(120));

}  // namespace quorvix::services

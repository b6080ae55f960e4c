#pragma once
// The command that returns generated questions for one topic in the current question mode, with the service's
// errors unchanged (the assessment command wraps the same steps with its own prefix).

#include "services/endpoints.hpp"
#include "structs/question_pair.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace quorvix::questions {

// Token first, then the question mode, then the service. Fails with the text of whichever step failed, unchanged.
// Blocking: runs on a worker thread.
[[nodiscard]] std::expected<std::vector<structs::QuestionPair>, std::string> handle_generate_questions(
    const services::endpoints& services, std::string app_data_dir, std::string topic, std::uint64_t amount);

}  // namespace quorvix::questions

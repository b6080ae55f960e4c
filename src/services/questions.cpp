/*
 * Fetches topics and generated questions in one pattern: build an authorised request, send it,
 * then rule out a transport failure, a refusing status and an unreadable body, in that order,
 * before decoding. The two calls differ in how they read the body, as raw bytes or as converted
 * text, and in whether their errors name the stage that failed.
 */
#include "services/questions.hpp"

#include "services/http.hpp"
#include "services/http_response.hpp"
#include "services/questions_private.hpp"

namespace quorvix::services {

std::expected<std::vector<std::string>, std::string> get_topics(const endpoints& services, const std::string& token) {
    auto answer = send(detail::authorised("GET", services.questions_url + "/modules", token, services));
    if (!answer) return std::unexpected(answer.error().message);
    // Checked before body_error, so a refusal whose body was cut off is still reported by its
    // status.
    if (!detail::is_success(answer->status)) return std::unexpected(detail::status_error("API returned ", *answer));
    if (answer->body_error) return std::unexpected(*answer->body_error);
    // Decoded from the raw bytes: a body that is not valid UTF-8 is a decoding failure here, not replaced.
    return detail::decode_names(answer->body);
}

std::expected<std::vector<structs::QuestionPair>, std::string> generate_questions(const endpoints& services,
                                                                                  const std::string& token,
                                                                                  const std::string& topic,
                                                                                  std::uint64_t amount, bool ai,
                                                                                  std::chrono::milliseconds limit) {
    // Encoding keeps the topic inside one path segment: a/b?c#d becomes a%2Fb%3Fc%23d, so it can
    // neither add a segment nor start the query early.
    std::string url = services.questions_url + (ai ? "/generate_word/" : "/generate/") + encode_segment(topic) +
                      "?amount=" + std::to_string(amount);
    request req = detail::authorised("GET", std::move(url), token, services);
    req.timeout = limit;
    // Generating may take long before the first byte; the total limit bounds it instead.
    req.stall_limit = std::nullopt;
    auto answer = send(req);
    if (!answer) {
        if (answer.error().stage == failure::client) {
            return std::unexpected("Failed to build HTTP client: " + answer.error().message);
        }
        return std::unexpected("Request failed: " + answer.error().message);
    }
    if (!detail::is_success(answer->status)) return std::unexpected(detail::status_error("API returned ", *answer));
    if (answer->body_error) return std::unexpected("Failed reading body: " + *answer->body_error);
    // Kept in a variable because the decoder and the error message both use it; positions in the
    // error therefore refer to the quoted text, not to the bytes received.
    std::string body = answer->text();
    auto pairs = detail::decode_list<structs::QuestionPair>(body);
    if (!pairs) return std::unexpected("JSON decode error: " + pairs.error() + ". Body was: " + quoted_body(body));
    return pairs;
}

}  // namespace quorvix::services

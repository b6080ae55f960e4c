// Service answers through every record decoder: each ends with records or an error, and what decodes writes back
// out and decodes again to the same records.

#include "check.hpp"
#include "services/account.hpp"
#include "services/http.hpp"
#include "services/questions_private.hpp"
#include "structs/conf.hpp"
#include "structs/info.hpp"
#include "structs/json_reader.hpp"
#include "structs/question_pair.hpp"
#include "structs/results.hpp"
#include "structs/skill_progression.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

using namespace quorvix;

// A number too large for a double reads as infinity, which JSON cannot write; such a record cannot come back.
bool writable(const structs::QuestionPair&) { return true; }
bool writable(const structs::SkillProgression& r) { return std::isfinite(r.progression); }
bool writable(const structs::SkillProgressionWithDate& r) { return std::isfinite(r.progression); }

template <class R>
void list_round_trip(std::string_view body) {
    auto records = services::detail::decode_list<R>(body);
    if (!records) {
        FUZZ_CHECK(!records.error().empty());
        return;
    }
    nlohmann::ordered_json written = nlohmann::ordered_json::array();
    bool all_writable = true;
    for (const auto& r : *records) {
        written.push_back(r);
        all_writable = all_writable && writable(r);
    }
    if (!all_writable) return;
    auto again = services::detail::decode_list<R>(written.dump());
    FUZZ_CHECK(again.has_value() && *again == *records);
}

template <class R>
void record(const structs::json& doc) {
    auto r = R::from_json(doc);
    if (!r) FUZZ_CHECK(!r.error().empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    list_round_trip<structs::QuestionPair>(body);
    list_round_trip<structs::SkillProgression>(body);
    list_round_trip<structs::SkillProgressionWithDate>(body);
    auto names = services::detail::decode_names(body);
    if (!names) FUZZ_CHECK(!names.error().empty());

    auto doc = structs::parse_strict(body);
    if (doc) {
        record<structs::Info>(*doc);
        record<services::JwtToken>(*doc);
        record<structs::Conf>(*doc);
        record<structs::AssesmentResult>(*doc);
        // Whatever was accepted can be written out; the depth bound keeps that from running out of stack.
        static_cast<void>(doc->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    auto plain = structs::parse_value(body);
    FUZZ_CHECK(plain.has_value() == doc.has_value());
    return 0;
}

// Page messages through the bridge: the message reader, then the argument checks of a command for each parameter
// type the command table uses. Each message ends with a reply that can be written back to the page.

#include "bridge/command.hpp"
#include "bridge/dispatcher.hpp"
#include "check.hpp"
#include "structs/results.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace quorvix;

std::expected<std::string, std::string> text(std::string a, std::string b) { return a + b; }
std::expected<bool, std::string> flag(bool v) { return !v; }
std::expected<std::uint64_t, std::string> amount(std::string topic, std::uint64_t n) {
    if (topic.empty()) return std::unexpected(std::string("empty topic"));
    return n;
}
std::expected<std::int32_t, std::string> count(std::int32_t n) { return n; }
std::expected<std::size_t, std::string> results(std::vector<structs::AssesmentResult> list) { return list.size(); }
std::expected<void, std::string> mixed(std::string dir, std::string skill, bool correct) {
    if (dir == skill && correct) return std::unexpected(std::string("same"));
    return {};
}

const bridge::dispatcher& table() {
    using bridge::define;
    using bridge::runs;
    static const bridge::dispatcher instance(
        {
            define<&text>("text", runs::sync, {"app_data_dir", "username"}),
            define<&flag>("flag", runs::sync, {"correct"}),
            define<&amount>("amount", runs::sync, {"topic", "amount"}),
            define<&count>("count", runs::sync, {"directory"}),
            define<&results>("results", runs::sync, {"results"}),
            define<&mixed>("mixed", runs::sync, {"app_data_dir", "skill", "correct"}),
        },
        [](std::move_only_function<void()>) { FUZZ_CHECK(false); });
    return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text_in(reinterpret_cast<const char*>(data), size);
    auto message = bridge::parse_message(text_in);
    if (!message) {
        FUZZ_CHECK(message.error() == "malformed command message");
        return 0;
    }
    bool answered = false;
    table().dispatch(message->command, std::move(message->args), [&](bridge::reply reply) {
        answered = true;
        // The shell writes every reply into an envelope for the page, bad UTF-8 replaced.
        auto written = bridge::reply_text(reply);
        FUZZ_CHECK(bridge::json::accept(written));
    });
    FUZZ_CHECK(answered);
    return 0;
}

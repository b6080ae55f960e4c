/*
 * Drives the dispatcher from a command table of small functions through to the reply, then tests
 * the message reader and the reply text on their own. The helper call waits for the answer, so
 * sync and async commands can be tested alike. Async jobs run on a new detached thread each, which
 * lets the last dispatch test compare thread ids. Error texts are compared in full, so a change of
 * wording in the argument readers or the dispatcher shows up here.
 */
#include "bridge/dispatcher.hpp"

#include "support/expected.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

namespace quorvix::bridge {
namespace {

using namespace test::matchers;

// Element type for the list argument. The vector reader calls from_json once per array element and
// puts the element's index before its error. Members other than the two named are not looked at,
// so an extra one does no harm.
struct pair_record {
    std::string topic;
    bool correct = false;

    static std::expected<pair_record, std::string> from_json(const json& v) {
        if (!v.is_object()) return std::unexpected(std::string("expected an object"));
        auto t = v.find("topic");
        auto c = v.find("correct");
        if (t == v.end() || !t->is_string()) return std::unexpected(std::string("missing field `topic`"));
        if (c == v.end() || !c->is_boolean()) return std::unexpected(std::string("missing field `correct`"));
        return pair_record{t->get<std::string>(), c->get<bool>()};
    }
};

// Gives back each argument it received, so a conversion that altered a value would show in the
// reply. Its parameter order is also the order in which arguments are read, and so decides which
// error comes first.
std::expected<json, std::string> echo(std::string text, bool flag, std::uint64_t big, std::int32_t small,
                                      std::vector<pair_record> items) {
    json out = {{"text", text}, {"flag", flag}, {"big", big}, {"small", small}, {"items", json::array()}};
    // items is an array, so the braces append a two-element array such as ["a",true]; on an
    // object, push_back would take them as a key and its value.
    for (const auto& i : items) out["items"].push_back({i.topic, i.correct});
    return out;
}

std::expected<void, std::string> nothing(std::string) { return {}; }
std::expected<bool, std::string> fails(std::string) {
    return std::unexpected(std::string("Failed to read conf.json: gone"));
}
// The exception leaves the command and must come back from the dispatcher as an error reply
// holding its text.
std::expected<bool, std::string> throws(std::string) { throw std::runtime_error("boom"); }
// The table binds the first parameter, so only the second is read from the message.
std::expected<std::string, std::string> prefixed(std::string prefix, std::string name) { return prefix + name; }

executor on_new_thread() {
    // The thread is detached, so nothing joins it; a test learns that the job ran through the
    // reply handler.
    return [](std::move_only_function<void()> job) { std::thread(std::move(job)).detach(); };
}

dispatcher make() {
    // One key per parameter left after the bound ones, checked at compile time: prefixed has two
    // parameters, one bound value and therefore one key.
    return dispatcher({define<&echo>("echo", runs::async, {"text", "flag", "big", "small", "items"}),
                       define<&nothing>("nothing", runs::sync, {"app_data_dir"}),
                       define<&fails>("fails", runs::async, {"app_data_dir"}),
                       define<&throws>("throws", runs::sync, {"app_data_dir"}),
                       define<&prefixed>("prefixed", runs::async, {"name"}, std::string("hello "))},
                      on_new_thread());
}

reply call(const dispatcher& d, std::string_view name, const json& args, bool* handled = nullptr) {
    std::promise<reply> settled;
    auto answer = settled.get_future();
    // The handler must run exactly once: a second set_value would throw, and with none the get
    // below would wait forever. Capturing the promise by reference relies on that wait, which
    // keeps this frame in place until the reply is set.
    bool known = d.dispatch(name, args, [&settled](reply r) mutable { settled.set_value(std::move(r)); });
    if (handled != nullptr) *handled = known;
    return answer.get();
}

// Valid arguments for echo, which other tests copy and spoil. big is the largest unsigned 64-bit
// value and small the lowest signed 32-bit one, so a narrower type on the way would change them.
// The members extra and unused have no reader and must be ignored.
const json good = {{"text", "t"},
                   {"flag", true},
                   {"big", 18446744073709551615ull},
                   {"small", -2147483648},
                   {"items", json::array({{{"topic", "a"}, {"correct", true}, {"extra", 1}}})},
                   {"unused", "x"}};

TEST(Dispatch, ConvertsEveryArgumentTypeAndIgnoresExtraMembers) {
    auto r = call(make(), "echo", good);
    ASSERT_THAT(r, HasValue());
    // The text also fixes the member order, which is the order echo inserted them in. Neither
    // extra nor unused appears.
    EXPECT_EQ(r->dump(),
              R"({"text":"t","flag":true,"big":18446744073709551615,"small":-2147483648,"items":[["a",true]]})");
}

TEST(Dispatch, TakesNonNegativeSignedIntegersAsUnsigned) {
    json args = good;
    // A json made from a signed 5 is stored as a signed integer, while parsing the text 5 gives an
    // unsigned one. This takes the reader's second branch, which accepts signed values of zero or
    // more.
    args["big"] = json(std::int64_t{5});
    EXPECT_EQ(call(make(), "echo", args).value()["big"], 5u);
}

TEST(Dispatch, RefusesBadArgumentsWithTheExactMessage) {
    struct bad {
        const char* key;
        json value;
        const char* reason;
    };
    // A wrong kind of value says "invalid type", an integer out of range "invalid value". For
    // small, 2147483648 and -2147483649 lie one step outside the range. 5.0 and 1e3 are whole
    // numbers but are stored as floating point, so they are refused.
    const bad cases[] = {
        {"text", 5, "invalid type: integer `5`, expected a string"},
        {"flag", "true", "invalid type: string \"true\", expected a boolean"},
        {"big", 5.5, "invalid type: floating point `5.5`, expected an unsigned 64-bit integer"},
        {"big", "5", "invalid type: string \"5\", expected an unsigned 64-bit integer"},
        {"big", -1, "invalid value: integer `-1`, expected an unsigned 64-bit integer"},
        {"small", 2147483648ll, "invalid value: integer `2147483648`, expected a signed 32-bit integer"},
        {"small", -2147483649ll, "invalid value: integer `-2147483649`, expected a signed 32-bit integer"},
        {"small", 5.0, "invalid type: floating point `5.0`, expected a signed 32-bit integer"},
        {"small", json::parse("1e3"), "invalid type: floating point `1000.0`, expected a signed 32-bit integer"},
        {"items", json::object(), "invalid type: a map, expected an array"},
        {"items", json::array({{{"topic", "a"}}}), "element 0: missing field `correct`"},
    };
    for (const auto& c : cases) {
        // A fresh copy for each row leaves just one argument wrong, so the error can only be about
        // that key.
        json args = good;
        args[c.key] = c.value;
        auto r = call(make(), "echo", args);
        ASSERT_THAT(r, HasError()) << c.key;
        EXPECT_EQ(r.error(), std::string("invalid args `") + c.key + "` for command `echo`: " + c.reason);
    }
}

// Two numbers in braces make a JSON array, so the reply reads [kind,count].
std::expected<json, std::string> counted(std::int64_t kind, std::int32_t count) { return json{kind, count}; }

TEST(Dispatch, TheTableCanRequireAnIntegerToBeZeroOrMore) {
    // Only count is marked, so kind may still go down to the lowest signed 64-bit value.
    const dispatcher d({define<&counted>("counted", runs::sync, {"kind", non_negative("count")})}, on_new_thread());
    struct row {
        json kind;
        json count;
        const char* reply;  // the value, or the reason after the common prefix
    };
    // The type is read before the sign is checked: -1 fits 32 bits and gets the "must not be
    // negative" reason, while -2147483649 already fails on its range. The lowest 64-bit value is
    // written as a subtraction because its digits alone do not fit a signed literal.
    const row rows[] = {
        {-9223372036854775807ll - 1, 0, "[-9223372036854775808,0]"},
        {9223372036854775807ll, 2147483647, "[9223372036854775807,2147483647]"},
        {0, -1, "invalid args `count` for command `counted`: count must not be negative"},
        {0, -2147483649ll,
         "invalid args `count` for command `counted`: invalid value: integer `-2147483649`, expected "
         "a signed 32-bit integer"},
        {0, 1.5,
         "invalid args `count` for command `counted`: invalid type: floating point `1.5`, expected a signed "
         "32-bit integer"},
        {"14", 0, "invalid args `kind` for command `counted`: invalid type: string \"14\", expected an integer"},
        {9223372036854775808ull, 0,
         "invalid args `kind` for command `counted`: invalid value: integer "
         "`9223372036854775808`, expected a signed 64-bit integer"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.reply);
        auto answer = call(d, "counted", {{"kind", r.kind}, {"count", r.count}});
        // Value and error are reduced to one string, so a single column can hold either outcome.
        EXPECT_EQ(answer ? answer->dump() : answer.error(), r.reply);
    }
}

TEST(Dispatch, StopsAtTheFirstMissingKeyInParameterOrder) {
    json args = good;
    // small is erased first, yet flag is reported, because reading follows the parameters: text,
    // flag, big, small.
    args.erase("small");
    args.erase("flag");
    auto r = call(make(), "echo", args);
    EXPECT_EQ(r.error(), "invalid args `flag` for command `echo`: command echo missing required key flag");
    // Arguments that are not an object count as lacking the first key, rather than getting a
    // message of their own.
    EXPECT_EQ(call(make(), "nothing", nullptr).error(),
              "invalid args `app_data_dir` for command `nothing`: command nothing missing required key app_data_dir");
}

TEST(Dispatch, UnknownNamesAreReportedAndNotHandled) {
    // Starts as true, so the false below must come from dispatch.
    bool handled = true;
    auto r = call(make(), "sign_in", json::object(), &handled);
    EXPECT_FALSE(handled);
    EXPECT_EQ(r.error(), "Command sign_in not found");
    // Names are matched by case: nothing is in the table, Nothing is not.
    EXPECT_EQ(call(make(), "Nothing", json::object()).error(), "Command Nothing not found");
}

TEST(Dispatch, SerialisesResultsAndPassesErrorsThrough) {
    auto d = make();
    // A command without a result answers null, which still counts as success.
    EXPECT_EQ(call(d, "nothing", {{"app_data_dir", "/x"}}).value(), json(nullptr));
    EXPECT_EQ(call(d, "fails", {{"app_data_dir", "/x"}}).error(), "Failed to read conf.json: gone");
    EXPECT_EQ(call(d, "throws", {{"app_data_dir", "/x"}}).error(), "boom");
    EXPECT_EQ(call(d, "prefixed", {{"name", "you"}}).value(), json("hello you"));
}

TEST(Dispatch, SyncCommandsAnswerBeforeDispatchReturnsAndAsyncOnesOnTheWorker) {
    auto d = make();
    // A plain bool is enough, because a sync command calls the handler on this thread. If the
    // command ran elsewhere, the check could come before the answer.
    bool answered = false;
    d.dispatch("nothing", {{"app_data_dir", "/x"}}, [&](reply) { answered = true; });
    EXPECT_TRUE(answered);

    std::promise<std::thread::id> worker;
    auto id = worker.get_future();
    d.dispatch("prefixed", {{"name", "x"}}, [&worker](reply) mutable { worker.set_value(std::this_thread::get_id()); });
    // get waits until the worker has stored its id, and the handler runs on the thread that ran
    // the command.
    EXPECT_NE(id.get(), std::this_thread::get_id());
}

}  // namespace
}  // namespace quorvix::bridge

namespace quorvix::bridge {
namespace {

// The arrays sit inside args, which sits inside the message, so the total depth is levels + 2: 62
// levels reach the bound of 64 and 63 exceed it.
std::string nested_args(std::size_t levels) {
    return R"({"command":"c","args":{"results":)" + std::string(levels, '[') + std::string(levels, ']') + "}}";
}

TEST(MessageReader, ReadsCommandAndArgumentsWithAnEmptyObjectByDefault) {
    // The brackets inside the note are text and must not count as nesting.
    auto m = parse_message(R"({"command":"signin","args":{"username":"ada","note":"[{"}})");
    ASSERT_THAT(m, HasValue());
    EXPECT_EQ(m->command, "signin");
    EXPECT_EQ(m->args, (json{{"username", "ada"}, {"note", "[{"}}));
    EXPECT_EQ(parse_message(R"({"command":"x"})").value().args, json::object());
}

TEST(MessageReader, RefusesMalformedAndTooDeeplyNestedMessages) {
    // Two levels are the message's own; the arguments may fill the rest of the bound.
    EXPECT_THAT(parse_message(nested_args(max_message_depth - 2)), HasValue());
    for (const std::string& text : {nested_args(max_message_depth - 1), nested_args(100'000), std::string("[1]"),
                                    std::string(R"({"command":1})"), std::string("{"), std::string()}) {
        auto m = parse_message(text);
        // Only the first 80 characters are printed, since the deepest input is over 200,000 long.
        ASSERT_THAT(m, HasError()) << text.substr(0, 80);
        EXPECT_EQ(m.error(), "malformed command message");
    }
}

TEST(ReplyText, WritesTheEnvelopeThePageScriptUnwraps) {
    // b stays before a: members keep their insertion order and are not sorted.
    EXPECT_EQ(reply_text(json{{"b", 1}, {"a", "x"}}), R"({"ok":true,"value":{"b":1,"a":"x"}})");
    EXPECT_EQ(reply_text(json(nullptr)), R"({"ok":true,"value":null})");
    EXPECT_EQ(reply_text(std::unexpected(std::string("no \"such\" file"))),
              R"({"ok":false,"error":"no \"such\" file"})");
    // Text that is not UTF-8 (a file name, a service's answer) is replaced, never a reason to lose the reply.
    EXPECT_EQ(reply_text(json("caf\xE9")), "{\"ok\":true,\"value\":\"caf\xEF\xBF\xBD\"}");
    EXPECT_EQ(reply_text(std::unexpected(std::string("\xFF"))), "{\"ok\":false,\"error\":\"\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace quorvix::bridge

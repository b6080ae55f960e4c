#include "base/bounded_json.hpp"

#include <forward_list>
#include <utility>
#include <vector>

namespace quorvix::base {

namespace {

constexpr const char* too_deep = "nesting deeper than 64 levels";
static_assert(max_json_depth == 64, "too_deep names the bound");

// Builds the document like the library's own reader, with two differences: a value nested deeper than max_json_depth
// stops the parse, and with repeats::discard a member named more than once keeps a discarded value in its place.
// The parser calls it directly (no virtual calls), which keeps reading a short message as cheap as the library's.
template <class Json>
class bounded_builder {
  public:
    using number_integer_t = typename Json::number_integer_t;
    using number_unsigned_t = typename Json::number_unsigned_t;
    using number_float_t = typename Json::number_float_t;
    using string_t = typename Json::string_t;
    using binary_t = typename Json::binary_t;

    explicit bounded_builder(repeats repeated) : m_discard(repeated == repeats::discard) { m_stack.reserve(8); }

    Json root;

    bool null() { return place(nullptr); }
    bool boolean(bool v) { return place(v); }
    bool number_integer(number_integer_t v) { return place(v); }
    bool number_unsigned(number_unsigned_t v) { return place(v); }
    bool number_float(number_float_t v, const string_t&) { return place(v); }
    bool string(string_t& v) { return place(std::move(v)); }
    bool binary(binary_t& v) { return place(Json::binary(std::move(v))); }
    bool start_object(std::size_t) { return open(Json::value_t::object); }
    bool start_array(std::size_t) { return open(Json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t& name) {
        Json& object = *m_stack.back();
        auto earlier = m_discard ? object.find(name) : object.end();
        if (earlier == object.end()) {
            m_slot = &object[std::move(name)];
            return true;
        }
        *earlier = Json(Json::value_t::discarded);
        // The repeated value is still built, somewhere it cannot be seen.
        m_slot = &m_repeats.emplace_front();
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        m_error = e.what();
        return false;
    }

    [[nodiscard]] std::string& error() { return m_error; }

  private:
    bool m_discard;
    std::vector<Json*> m_stack;
    Json* m_slot = nullptr;
    // A list rather than a deque: it costs nothing until a member is repeated, and keeps open containers in place.
    std::forward_list<Json> m_repeats;
    std::string m_error;

    template <class Value>
    Json* slot_for(Value&& value) {
        if (m_stack.empty()) {
            root = Json(std::forward<Value>(value));
            return &root;
        }
        Json& parent = *m_stack.back();
        if (parent.is_array()) return &parent.emplace_back(std::forward<Value>(value));
        *m_slot = Json(std::forward<Value>(value));
        return m_slot;
    }
    template <class Value>
    bool place(Value&& value) {
        slot_for(std::forward<Value>(value));
        return true;
    }
    bool open(typename Json::value_t type) {
        if (m_stack.size() >= max_json_depth) {
            m_error = too_deep;
            return false;
        }
        m_stack.push_back(slot_for(type));
        return true;
    }
    bool close() {
        m_stack.pop_back();
        return true;
    }
};

template <class Json>
std::expected<Json, std::string> read(std::string_view text, repeats repeated) {
    // The library's lexer takes a NUL byte for the end of the input, so "{}\0anything" would read as "{}". JSON text
    // has no NUL byte anywhere (inside a string it must be escaped), so one means the text is not one JSON value.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
        return std::unexpected("a NUL byte at offset " + std::to_string(nul) + " of the JSON text");
    }
    bounded_builder<Json> builder(repeated);
    bool ok = false;
    try {
        ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
    } catch (const nlohmann::detail::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    if (!ok) return std::unexpected(std::move(builder.error()));
    return std::move(builder.root);
}

bool ends_literal(char c) {
    return c == ',' || c == ']' || c == '}' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

std::expected<nlohmann::json, std::string> read_json(std::string_view text, repeats repeated) {
    return read<nlohmann::json>(text, repeated);
}

std::expected<nlohmann::ordered_json, std::string> read_ordered_json(std::string_view text, repeats repeated) {
    return read<nlohmann::ordered_json>(text, repeated);
}

std::size_t end_of_value(std::string_view text, std::size_t start) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (std::size_t i = start; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
                if (depth == 0) return i + 1;
            }
        } else if (depth == 0 && ends_literal(c)) {
            return i;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            if (--depth == 0) return i + 1;
        }
    }
    return text.size();
}

}  // namespace quorvix::base

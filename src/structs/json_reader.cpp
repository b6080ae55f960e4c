#include "structs/json_reader.hpp"

#include "base/utf8.hpp"

#include <deque>
#include <vector>

namespace quorvix::structs {

namespace {

constexpr const char* too_deep = "nesting deeper than 64 levels";
static_assert(max_depth == 64, "too_deep names the bound");

// Builds the document like the library's own reader, with two differences: a value nested deeper than max_depth
// stops the parse, and in strict mode a member named more than once keeps a discarded value in its place (a record
// that reads that member refuses it, while a member nobody reads stays ignored). Otherwise the last value counts.
class strict_builder : public nlohmann::json_sax<json> {
  public:
    explicit strict_builder(bool strict) : m_strict(strict) {}

    json root;

    bool null() override { return place(nullptr); }
    bool boolean(bool v) override { return place(v); }
    bool number_integer(number_integer_t v) override { return place(v); }
    bool number_unsigned(number_unsigned_t v) override { return place(v); }
    bool number_float(number_float_t v, const string_t&) override { return place(v); }
    bool string(string_t& v) override { return place(std::move(v)); }
    bool binary(binary_t& v) override { return place(json::binary(std::move(v))); }
    bool start_object(std::size_t) override { return open(json::object()); }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& name) override {
        json& object = *m_stack.back();
        auto earlier = object.find(name);
        if (earlier == object.end() || !m_strict) {
            m_slot = &object[name];
            return true;
        }
        *earlier = json(json::value_t::discarded);
        // The repeated value is still built, somewhere it cannot be seen; a deque keeps open containers in place.
        m_slot = &m_repeats.emplace_back();
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        m_error = e.what();
        return false;
    }

    [[nodiscard]] const std::string& error() const { return m_error; }

  private:
    bool m_strict;
    std::vector<json*> m_stack;
    json* m_slot = nullptr;
    std::deque<json> m_repeats;
    std::string m_error;

    json* slot_for(json value) {
        if (m_stack.empty()) {
            root = std::move(value);
            return &root;
        }
        json& parent = *m_stack.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        *m_slot = std::move(value);
        return m_slot;
    }
    bool place(json value) {
        slot_for(std::move(value));
        return true;
    }
    bool open(json value) {
        if (m_stack.size() >= max_depth) {
            m_error = too_deep;
            return false;
        }
        m_stack.push_back(slot_for(std::move(value)));
        return true;
    }
    bool close() {
        m_stack.pop_back();
        return true;
    }
};

// The library prefixes its messages with "[json.exception.parse_error.101] "; the reader's users want the words. The
// message quotes the text read last, which comes from outside: it is cut to a few hundred bytes and made UTF-8.
std::string without_tag(std::string text) {
    if (!text.empty() && text.front() == '[') {
        auto end = text.find("] ");
        if (end != std::string::npos) text.erase(0, end + 2);
    }
    constexpr std::size_t longest = 512;
    if (text.size() > longest) {
        text.resize(longest);
        text += " [\xE2\x80\xA6 cut]";
    }
    return base::sanitize_utf8(text);
}

const char* type_word(const json& v) {
    switch (v.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return "a boolean";
        case json::value_t::string:
            return "a string";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        case json::value_t::number_float:
            return "a number";
        case json::value_t::array:
            return "an array";
        case json::value_t::object:
            return "an object";
        default:
            return "an unknown value";
    }
}

std::string wrong_type(const char* name, const json& v, const char* expected) {
    return std::string("invalid type for field `") + name + "`: " + type_word(v) + ", expected " + expected;
}

std::expected<json, std::string> parse_with(std::string_view text, bool strict) {
    strict_builder builder(strict);
    bool ok = false;
    try {
        ok = json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
    } catch (const json::exception& e) {
        return std::unexpected(without_tag(e.what()));
    }
    if (!ok) return std::unexpected(without_tag(builder.error()));
    return std::move(builder.root);
}

}  // namespace

std::expected<json, std::string> parse_strict(std::string_view text) { return parse_with(text, true); }

std::expected<json, std::string> parse_value(std::string_view text) { return parse_with(text, false); }

std::expected<const json*, std::string> member(const json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end()) return std::unexpected(std::string("missing field `") + name + "`");
    if (it->is_discarded()) return std::unexpected(std::string("duplicate field `") + name + "`");
    return &*it;
}

std::expected<std::string, std::string> string_member(const json& object, const char* name) {
    auto v = member(object, name);
    if (!v) return std::unexpected(v.error());
    return string_value(**v, name);
}

std::expected<std::string, std::string> string_value(const json& value, const char* name) {
    if (!value.is_string()) return std::unexpected(wrong_type(name, value, "a string"));
    return value.get<std::string>();
}

std::expected<bool, std::string> bool_member(const json& object, const char* name) {
    auto v = member(object, name);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->is_boolean()) return std::unexpected(wrong_type(name, **v, "a boolean"));
    return (*v)->get<bool>();
}

std::expected<double, std::string> number_member(const json& object, const char* name) {
    auto v = member(object, name);
    if (!v) return std::unexpected(v.error());
    return number_value(**v, name);
}

std::expected<double, std::string> number_value(const json& value, const char* name) {
    if (!value.is_number()) return std::unexpected(wrong_type(name, value, "a number"));
    return value.get<double>();
}

}  // namespace quorvix::structs

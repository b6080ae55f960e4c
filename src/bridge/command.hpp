#pragma once
// The command table: a command is a name, how it runs, and a function that takes its arguments out of the JSON object
// sent by the page. `define` turns an ordinary C++ function into such an entry, so adding a command is one line.
// The commands themselves never see the bridge: what the table requires of an argument beyond its type is said in the
// table, with the argument's key.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace quorvix::bridge {

// Objects keep their members in insertion order, so records reach the page with their fields in declaration order.
using json = nlohmann::ordered_json;
// What a command answers: its result as JSON, or the command error that rejects the page's promise.
using reply = std::expected<json, std::string>;

enum class runs { sync, async };

struct command {
    std::string name;
    runs mode = runs::async;
    // Takes the arguments from the object and runs the command; called on the main thread for sync commands and on a
    // worker for async ones.
    std::function<reply(const json& args)> run;
};

// One argument of a command: its key in the message and, for a signed integer parameter, whether the page must send
// zero or more. Written in the table as a plain string, or as non_negative("amount").
struct key {
    std::string_view name;
    bool non_negative = false;

    constexpr key(const char* key_name) : name(key_name) {}
    constexpr key(std::string_view key_name, bool zero_or_more) : name(key_name), non_negative(zero_or_more) {}
};

// A signed integer argument below zero is refused, before the command runs, with "<key> must not be negative".
[[nodiscard]] constexpr key non_negative(std::string_view name) { return key(name, true); }

// "invalid args `key` for command `name`: " followed by the reason.
[[nodiscard]] std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);
// Short description of a JSON value for type-mismatch reasons, such as `string "5"` or `floating point 5.5`.
[[nodiscard]] std::string describe(const json& value);

// How one parameter type is read from a JSON value. Records are read by their own `from_json` factory.
template <class T>
struct argument;

template <>
struct argument<std::string> {
    static std::expected<std::string, std::string> read(const json& v) {
        if (!v.is_string()) return std::unexpected("invalid type: " + describe(v) + ", expected a string");
        return v.get<std::string>();
    }
};

template <>
struct argument<bool> {
    static std::expected<bool, std::string> read(const json& v) {
        if (!v.is_boolean()) return std::unexpected("invalid type: " + describe(v) + ", expected a boolean");
        return v.get<bool>();
    }
};

template <>
struct argument<std::uint64_t> {
    static std::expected<std::uint64_t, std::string> read(const json& v) {
        if (v.is_number_unsigned()) return v.get<std::uint64_t>();
        if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
            return static_cast<std::uint64_t>(v.get<std::int64_t>());
        if (v.is_number_integer())
            return std::unexpected("invalid value: " + describe(v) + ", expected an unsigned 64-bit integer");
        return std::unexpected("invalid type: " + describe(v) + ", expected an unsigned 64-bit integer");
    }
};

template <>
struct argument<std::int64_t> {
    static std::expected<std::int64_t, std::string> read(const json& v) {
        if (!v.is_number_integer()) return std::unexpected("invalid type: " + describe(v) + ", expected an integer");
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return std::unexpected("invalid value: " + describe(v) + ", expected a signed 64-bit integer");
        return v.get<std::int64_t>();
    }
};

template <>
struct argument<std::int32_t> {
    static std::expected<std::int32_t, std::string> read(const json& v) {
        if (!v.is_number_integer())
            return std::unexpected("invalid type: " + describe(v) + ", expected a signed 32-bit integer");
        constexpr auto lo = std::numeric_limits<std::int32_t>::min();
        constexpr auto hi = std::numeric_limits<std::int32_t>::max();
        bool fits = v.is_number_unsigned() ? v.get<std::uint64_t>() <= static_cast<std::uint64_t>(hi)
                                           : v.get<std::int64_t>() >= lo && v.get<std::int64_t>() <= hi;
        if (!fits) return std::unexpected("invalid value: " + describe(v) + ", expected a signed 32-bit integer");
        return static_cast<std::int32_t>(v.get<std::int64_t>());
    }
};

// An argument the page may leave out: absent, it is none; present, it must have T's type.
template <class T>
struct argument<std::optional<T>> {
    static std::expected<std::optional<T>, std::string> read(const json& v) {
        auto value = argument<T>::read(v);
        if (!value) return std::unexpected(std::move(value.error()));
        return std::optional<T>(std::move(*value));
    }
};

template <class R>
struct argument<std::vector<R>> {
    static std::expected<std::vector<R>, std::string> read(const json& v) {
        if (!v.is_array()) return std::unexpected("invalid type: " + describe(v) + ", expected an array");
        std::vector<R> out;
        out.reserve(v.size());
        for (std::size_t i = 0; i < v.size(); ++i) {
            auto item = R::from_json(nlohmann::json(v[i]));
            if (!item) return std::unexpected("element " + std::to_string(i) + ": " + item.error());
            out.push_back(std::move(*item));
        }
        return out;
    }
};

namespace detail {

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <class F>
struct signature;
template <class R, class... A>
struct signature<R (*)(A...)> {
    using result = R;
    using params = std::tuple<std::remove_cvref_t<A>...>;
};

// The parameters after the first `Skip` ones, which the table binds itself.
template <std::size_t Skip, class Tuple, class Seq = std::make_index_sequence<std::tuple_size_v<Tuple> - Skip>>
struct tail;
template <std::size_t Skip, class Tuple, std::size_t... I>
struct tail<Skip, Tuple, std::index_sequence<I...>> {
    using type = std::tuple<std::tuple_element_t<Skip + I, Tuple>...>;
};

// Takes the arguments in parameter order; the first missing or mistyped one stops with its message.
template <std::size_t I = 0, class Tuple, std::size_t N>
std::optional<std::string> take(const json& args, std::string_view name, const std::array<key, N>& keys, Tuple& out) {
    if constexpr (I == std::tuple_size_v<Tuple>) {
        return std::nullopt;
    } else {
        using T = std::tuple_element_t<I, Tuple>;
        const std::string_view k = keys[I].name;
        auto member = args.is_object() ? args.find(k) : args.end();
        if constexpr (is_optional<T>) {
            if (args.is_object() && member == args.end()) {
                std::get<I>(out) = std::nullopt;
                return take<I + 1>(args, name, keys, out);
            }
        }
        if (!args.is_object() || member == args.end()) {
            return invalid_args(k, name, "command " + std::string(name) + " missing required key " + std::string(k));
        }
        auto value = argument<T>::read(*member);
        if (!value) return invalid_args(k, name, value.error());
        if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
            if (keys[I].non_negative && *value < 0)
                return invalid_args(k, name, std::string(k) + " must not be negative");
        }
        std::get<I>(out) = std::move(*value);
        return take<I + 1>(args, name, keys, out);
    }
}

template <class T>
json to_reply(T&& value) {
    return json(std::forward<T>(value));
}

}  // namespace detail

// Makes a table entry for `Fn`. `bound` are passed first to every call (for example the service settings); the
// remaining parameters are taken from the message under `keys`, in order. `Fn` returns std::expected<T, std::string>;
// T is serialised with its to_json, and void becomes null.
template <auto Fn, std::size_t N, class... Bound>
[[nodiscard]] command define(std::string name, runs mode, const std::array<key, N>& keys, Bound... bound) {
    using sig = detail::signature<decltype(Fn)>;
    using params = typename detail::tail<sizeof...(Bound), typename sig::params>::type;
    static_assert(std::tuple_size_v<params> == N, "one key per parameter");
    auto run = [name, keys, bound...](const json& args) -> reply {
        params values;
        if (auto error = detail::take(args, name, keys, values)) return std::unexpected(std::move(*error));
        auto result = std::apply([&](auto&... v) { return Fn(bound..., std::move(v)...); }, values);
        if (!result) return std::unexpected(std::move(result.error()));
        if constexpr (std::is_void_v<typename sig::result::value_type>) {
            return json(nullptr);
        } else {
            return detail::to_reply(std::move(*result));
        }
    };
    return command{std::move(name), mode, std::move(run)};
}

// The same, with the keys written as a list in the table: define<&f>("name", runs::sync, {"app_data_dir"}).
template <auto Fn, std::size_t N, class... Bound>
[[nodiscard]] command define(std::string name, runs mode, const key (&key_list)[N], Bound... bound) {
    return define<Fn>(std::move(name), mode, std::to_array(key_list), std::move(bound)...);
}

}  // namespace quorvix::bridge

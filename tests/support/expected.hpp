#pragma once
// GoogleTest matchers for std::expected results. A failing check prints the error (or the value) it found, so a
// test needs no `<< r.error()` of its own:
//   ASSERT_THAT(token, HasValue());
//   EXPECT_THAT(login, ErrorStartsWith("Post error: Failed to signin: "));
//   EXPECT_THAT(parsed, HasError(HasSubstr("line 2, column 2")));
// The error's text is the string itself, else its text(), else its message member.

#include <gmock/gmock.h>

#include <concepts>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace quorvix::test {

template <class E>
concept error_with_text = requires(const E& error) {
    { error.text() } -> std::convertible_to<std::string>;
};

template <class E>
[[nodiscard]] std::string error_text(const E& error) {
    if constexpr (std::convertible_to<const E&, std::string_view>) {
        return std::string(std::string_view(error));
    } else if constexpr (error_with_text<E>) {
        return error.text();
    } else {
        return error.message;  // a struct with the text in `message`, e.g. services::http_error
    }
}

namespace detail {

template <class T, class E>
void describe_value(const std::expected<T, E>& result, ::testing::MatchResultListener* listener) {
    if constexpr (std::is_void_v<T>) {
        *listener << "which has a value";
    } else {
        *listener << "which has the value " << ::testing::PrintToString(*result);
    }
}

template <class T>
struct expected_parts;
template <class T, class E>
struct expected_parts<std::expected<T, E>> {
    using value_type = T;
    using error_type = E;
};

template <class Result>
using expected_of = expected_parts<std::remove_cvref_t<Result>>;

// What both matchers share: the matcher for a given result type, made when a check needs it, keeps `inner`
// (std::nullptr_t: no further check).
template <template <class, class> class Impl, class Inner>
class result_matcher {
  public:
    explicit result_matcher(Inner inner) : m_inner(std::move(inner)) {}

    template <class Result>
    operator ::testing::Matcher<const Result&>() const {  // NOLINT(google-explicit-constructor)
        return ::testing::Matcher<const Result&>(new Impl<Inner, Result>(m_inner));
    }

  private:
    Inner m_inner;
};

template <class Inner>
inline constexpr bool no_inner = std::is_same_v<Inner, std::nullptr_t>;

// A result holding a value; `inner` further matches the value (not for std::expected<void, E>).
template <class Inner, class Result>
class has_value_impl : public ::testing::MatcherInterface<const Result&> {
  public:
    using value_type = typename expected_of<Result>::value_type;
    explicit has_value_impl(const Inner& inner) : m_inner(inner) {}

    bool MatchAndExplain(const Result& result, ::testing::MatchResultListener* listener) const override {
        if (!result.has_value()) {
            *listener << "which has the error " << ::testing::PrintToString(error_text(result.error()));
            return false;
        }
        describe_value(result, listener);
        if constexpr (no_inner<Inner>) {
            return true;
        } else {
            ::testing::StringMatchResultListener inner_listener;
            const bool matched =
                ::testing::SafeMatcherCast<const value_type&>(m_inner).MatchAndExplain(*result, &inner_listener);
            if (!inner_listener.str().empty()) *listener << ", " << inner_listener.str();
            return matched;
        }
    }
    void DescribeTo(std::ostream* os) const override {
        *os << "has a value";
        if constexpr (!no_inner<Inner>) {
            *os << " that ";
            ::testing::SafeMatcherCast<const value_type&>(m_inner).DescribeTo(os);
        }
    }
    void DescribeNegationTo(std::ostream* os) const override { *os << "has an error"; }

  private:
    Inner m_inner;
};

// A result holding an error; `inner` further matches the error's text.
template <class Inner, class Result>
class has_error_impl : public ::testing::MatcherInterface<const Result&> {
  public:
    explicit has_error_impl(const Inner& inner) : m_inner(inner) {}

    bool MatchAndExplain(const Result& result, ::testing::MatchResultListener* listener) const override {
        if (result.has_value()) {
            describe_value(result, listener);
            return false;
        }
        const std::string text = error_text(result.error());
        *listener << "which has the error " << ::testing::PrintToString(text);
        if constexpr (no_inner<Inner>) {
            return true;
        } else {
            return ::testing::SafeMatcherCast<const std::string&>(m_inner).Matches(text);
        }
    }
    void DescribeTo(std::ostream* os) const override {
        *os << "has an error";
        if constexpr (!no_inner<Inner>) {
            *os << " whose text ";
            ::testing::SafeMatcherCast<const std::string&>(m_inner).DescribeTo(os);
        }
    }
    void DescribeNegationTo(std::ostream* os) const override { *os << "has a value"; }

  private:
    Inner m_inner;
};

}  // namespace detail

// A result that holds a value.
[[nodiscard]] inline auto HasValue() { return detail::result_matcher<detail::has_value_impl, std::nullptr_t>(nullptr); }
// A result that holds a value matching `inner`, e.g. HasValue(Eq(3)).
template <class Inner>
[[nodiscard]] auto HasValue(Inner inner) {
    return detail::result_matcher<detail::has_value_impl, Inner>(std::move(inner));
}

// A result that holds an error.
[[nodiscard]] inline auto HasError() { return detail::result_matcher<detail::has_error_impl, std::nullptr_t>(nullptr); }
// A result whose error's text matches `inner`, e.g. HasError(HasSubstr("line 2")).
template <class Inner>
[[nodiscard]] auto HasError(Inner inner) {
    return detail::result_matcher<detail::has_error_impl, Inner>(std::move(inner));
}

// A result whose error's text starts with `prefix`.
[[nodiscard]] inline auto ErrorStartsWith(const std::string& prefix) { return HasError(::testing::StartsWith(prefix)); }

// What a test file of results uses, in one line: `using namespace test::matchers;`.
namespace matchers {
using test::ErrorStartsWith;
using test::HasError;
using test::HasValue;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
}  // namespace matchers

}  // namespace quorvix::test

#pragma once
// The pure half of reading an HTTP answer, kept apart from libcurl so that it can be tested and fuzzed alone: which
// header lines belong to the final answer, the bound on a body's size, the text of a body in its charset, and how
// much of a body an error message quotes.

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvix::services {

// A larger answer is refused: no service of this program sends anything near it.
inline constexpr std::size_t max_body_size = std::size_t{16} * 1024 * 1024;
inline constexpr const char* body_too_large = "the answer is larger than 16 MiB";
// Error texts quote at most this many bytes of a body.
inline constexpr std::size_t max_quoted_body = 4096;

// Follows the header lines of one exchange: every response of a redirect chain and every interim answer pass
// through, and only the last head counts. The status code is libcurl's reading of the status line, never a guess
// from the lines themselves, so a header line that looks like a status line is just a header line.
class head_reader {
  public:
    // One line as libcurl hands it over, line end included. `status` is the code of the head this line belongs to.
    void line(std::string_view text, long status);

    // True once the head of the final answer has ended; later lines (trailers) change nothing.
    [[nodiscard]] bool done() const { return m_done; }
    [[nodiscard]] long status() const { return m_status; }
    // Content-Type of the final answer, trimmed; empty when it had none.
    [[nodiscard]] const std::string& content_type() const { return m_content_type; }

  private:
    bool m_in_head = false;
    bool m_done = false;
    bool m_has_location = false;
    long m_status = 0;
    std::string m_content_type;
};

// Collects a body up to max_body_size; `append` refuses the piece that would go past it, and everything after.
class body_reader {
  public:
    [[nodiscard]] bool append(std::string_view piece);
    [[nodiscard]] bool too_large() const { return m_too_large; }
    [[nodiscard]] std::string& bytes() { return m_bytes; }

  private:
    std::string m_bytes;
    bool m_too_large = false;
};

// The charset parameter of a Content-Type value, unquoted; empty when there is none.
[[nodiscard]] std::string charset_of(std::string_view content_type);

// `body` decoded in `charset` (UTF-8 when empty or unknown), malformed sequences replaced by U+FFFD. The result is
// well-formed UTF-8 whatever the charset's name claims.
[[nodiscard]] std::string decode_text(std::string_view body, const std::string& charset);

// `text` whole when it is at most max_quoted_body bytes, else its first bytes up to a character boundary followed by
// " [… cut: <n> bytes in all]".
[[nodiscard]] std::string quoted_body(std::string_view text);

}  // namespace quorvix::services

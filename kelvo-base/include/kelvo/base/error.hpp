#pragma once
// The error type of every fallible call: a message with an optional chain of
// causes, and an error code where callers must tell kinds apart (the
// operating system's code of an I/O failure, so "not found" differs from the
// rest; a decoder's kind of refusal).
//
// This header is in nearly every file, so it keeps to fmt's core: it needs no
// shared pointer (a copy copies the short cause chain) and no full formatter.

#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "kelvo/base/fmt_core.hpp"

namespace kelvo {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  // An error of a kind callers tell apart by its code; the text is the
  // code's own unless one is given.
  explicit Error(std::error_code code, std::string text = {})
      : message_(text.empty() ? code.message() : std::move(text)), code_(code) {}
  Error(std::string message, Error cause) : message_(std::move(message)), cause_(new Error(std::move(cause))) {}

  Error(const Error& other);
  Error(Error&& other) noexcept
      : message_(std::move(other.message_)), code_(other.code_), cause_(std::exchange(other.cause_, nullptr)) {}
  Error& operator=(const Error& other);
  Error& operator=(Error&& other) noexcept;
  ~Error() { delete cause_; }

  // An I/O error: its message is the given text, or the system's text for the code.
  static Error io(std::error_code code, std::string text = {}) { return Error(code, std::move(text)); }
  static Error from_errno(int err, std::string text = {});

  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_; }
  std::error_code code() const { return code_; }
  bool is_not_found() const { return code_ == std::errc::no_such_file_or_directory; }

  // Wraps this error as the cause of a new one with the given message.
  Error context(std::string message) const& { return Error(std::move(message), *this); }
  Error context(std::string message) && { return Error(std::move(message), std::move(*this)); }

  // The message followed by each cause, each preceded by ": ".
  std::string chain() const;

 private:
  std::string message_;
  std::error_code code_{};
  Error* cause_ = nullptr;  // owned
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

template <class... Args>
std::unexpected<Error> failf(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected(Error(fmt::format(f, std::forward<Args>(args)...)));
}

}  // namespace kelvo

// Displays the error's own message only; use chain() for the causes too.
template <>
struct fmt::formatter<kelvo::Error> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const kelvo::Error& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};

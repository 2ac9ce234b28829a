#pragma once
// The error type of every fallible call: a message with an optional chain of
// causes, and for I/O failures the operating system's error code so callers
// can tell "not found" from the rest.

#include <expected>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace kelvo {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  // An error of a kind callers tell apart by its code; the text is the
  // code's own unless one is given.
  explicit Error(std::error_code code, std::string text = {})
      : message_(text.empty() ? code.message() : std::move(text)), code_(code) {}
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

  // An I/O error: its message is the given text, or the system's text for the code.
  static Error io(std::error_code code, std::string text = {}) { return Error(code, std::move(text)); }
  static Error from_errno(int err, std::string text = {});

  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }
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
  std::shared_ptr<const Error> cause_;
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

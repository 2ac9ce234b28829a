/*
 * Copying, moving and printing of an error that owns its cause, and through it a whole chain: a
 * copy duplicates the chain, a move takes it over.
 */
#include "kelvo/base/error.hpp"

#include <cerrno>

namespace kelvo {

Error::Error(const Error& other)
    : message_(other.message_), code_(other.code_), cause_(other.cause_ ? new Error(*other.cause_) : nullptr) {}

Error& Error::operator=(const Error& other) {
  // The copy is complete before anything here changes, so a failed allocation leaves this error as
  // it was.
  if (this != &other) *this = Error(other);
  return *this;
}

Error& Error::operator=(Error&& other) noexcept {
  if (this != &other) {
    delete cause_;
    message_ = std::move(other.message_);
    code_ = other.code_;
    cause_ = std::exchange(other.cause_, nullptr);
  }
  return *this;
}

Error Error::from_errno(int err, std::string text) {
  return io(std::error_code(err, std::generic_category()), std::move(text));
}

std::string Error::chain() const {
  // Outermost message first, as in "a: b: c".
  std::string out = message_;
  for (const Error* c = cause(); c != nullptr; c = c->cause()) {
    out += ": ";
    out += c->message();
  }
  return out;
}

}  // namespace kelvo

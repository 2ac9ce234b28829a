#include "kelvo/base/error.hpp"

#include <cerrno>

namespace kelvo {

Error Error::from_errno(int err, std::string text) {
  return io(std::error_code(err, std::generic_category()), std::move(text));
}

std::string Error::chain() const {
  std::string out = message_;
  for (const Error* c = cause(); c != nullptr; c = c->cause()) {
    out += ": ";
    out += c->message();
  }
  return out;
}

}  // namespace kelvo

#include "kelvo/base/thread.hpp"

#include <pthread.h>

namespace kelvo {

namespace {
thread_local std::string t_name;
}

void set_current_thread_name(std::string_view name) {
  t_name.assign(name);
  std::string os_name(name.substr(0, 15));
  ::pthread_setname_np(::pthread_self(), os_name.c_str());
}

const std::string& current_thread_name() { return t_name; }

}  // namespace kelvo

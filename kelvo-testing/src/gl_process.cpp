#include "kelvo/testing/gl_process.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <initializer_list>

namespace gl_test {

void prepare_process() {
  // Keep the GL libraries mapped after SDL closes them: leak reports then name
  // them (the suppressions apply), and LeakSanitizer never scans the
  // thread-local storage of an unloaded dispatch library.
  for (const char* lib : {"libEGL.so.1", "libGLdispatch.so.0", "libEGL_mesa.so.0", "libglapi.so.0", "libGLX_mesa.so.0",
                          "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"}) {
    dlopen(lib, RTLD_NOW | RTLD_NODELETE);
  }
  // No driver threads (rasteriser, shader-cache writer) left running when
  // LeakSanitizer stops the process at exit.
  setenv("LP_NUM_THREADS", "0", 0);
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
}

}  // namespace gl_test

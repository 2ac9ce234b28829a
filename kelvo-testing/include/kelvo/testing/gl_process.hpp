#pragma once
// What a test process that creates GL contexts on Mesa does first, so that
// LeakSanitizer's exit-time scan neither crashes nor reports the driver.

namespace gl_test {

// Call before the first GL context of the process.
void prepare_process();

}  // namespace gl_test

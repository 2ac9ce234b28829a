#pragma once
// The game clock's frame set. The clock itself (`game::GameClock`) follows
// the server's clock notices through the network pump; systems that sample
// it order themselves after this set, so they see the frame's time once the
// clock also advances between notices.

namespace sky {

enum class ClockSystems { Advance };

}  // namespace sky

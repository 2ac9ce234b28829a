#pragma once
// The unit selection is nothing but this marker on the selected entities
// (normally unit entities); everything that acts on the selection queries it.

namespace game::units {

struct Selected {};

}  // namespace game::units

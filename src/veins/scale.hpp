#pragma once
// Model scale factors that the environment can override for a whole run
// without touching the settings file: units (KELVO_UNIT_SCALE, 0.5), the
// objects they hold (KELVO_EQUIP_SCALE, 1.0) and vein rocks
// (KELVO_VEIN_ROCK_SCALE, 1.0). Each is read on its first use, from any
// thread, and kept for the rest of the process; a value that is not a number
// gives the default, and a number is used as it is (zero, negative, infinite
// or not a number included).

#include <optional>
#include <string_view>

namespace game::veins {

float unit_scale();
float equip_scale();
float vein_rock_scale();

// A decimal number as typed: an optional sign, digits with an optional
// fraction and exponent, or the words "inf", "infinity" and "nan" (any case).
// Nothing else: no blank around it, no hexadecimal form.
std::optional<float> parse_scale(std::string_view text);
// The variable parsed now (the accessors above keep their first answer).
float scale_from_env(const char* name, float fallback);

}  // namespace game::veins

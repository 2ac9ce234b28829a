#pragma once
// The sky's four materials, each stand-alone with bindings from 0:
// - the dome around the camera (`sky.vert`, `sky.frag`), opaque: the gradient
//   from the horizon to the zenith, the sun, and at sky detail above 0 the
//   weather field of the whole visible sky;
// - the cloud shell around the planet (`clouds.vert`, `clouds.frag`),
//   blended: a ray march through the cloud layer where the weather field
//   (evaluated at the shell's corners) says;
// - the atmosphere's limb shell (`sky.vert`, `atmo_limb.frag`), added to
//   what lies behind it: the sunlit rim seen from orbit;
// - the rain volume around the eye (`rain.vert`, `rain.frag`), blended:
//   one streak per quad, slanted by the wind.
// The dome and the clouds share the weather's `cells` and `climate` blocks
// (the sky systems write both with the same values), so both evaluate the
// weather field of the camera's own computation per pixel.

#include <array>

#include <glm/vec4.hpp>

#include "materials/declare.hpp"

namespace materials {

// The server's weather zones as the shaders read them: xyz the unit
// direction of a zone's centre, w its signed strength; slots the server sent
// no zone for are zero and add nothing.
using WeatherCells = std::array<glm::vec4, 4>;

struct SkyMaterial {
  glm::vec4 zenith{0.09f, 0.28f, 0.62f, 0.0f};   // rgb straight up
  glm::vec4 horizon{0.5f, 0.68f, 0.88f, 0.0f};   // rgb at the horizon
  glm::vec4 sun_dir{0.0f, 1.0f, 0.0f, 0.0f};     // xyz towards the sun
  glm::vec4 sun_col{1.0f, 0.96f, 0.88f, 0.0f};   // rgb × daylight (≥ 0.05), w the lightning flash
  WeatherCells cells{};
  // x drift clock of the field's noise, y the season's shift of the weather
  // belts (radians), z the season, w the field's slow phase.
  glm::vec4 climate{0.0f};
  glm::vec4 quality{0.0f};  // x: the per-pixel weather field on (1) or not (0)

  static constexpr MaterialType type{.module = "sky",
                                     .name = "SkyMaterial",
                                     .kind = MaterialKind::StandAlone,
                                     .vertex = "sky.vert",
                                     .fragment = "sky.frag",
                                     .distance_fog = false};
  static constexpr auto members() {
    return std::tuple{
        uniform("zenith", &SkyMaterial::zenith, 0),
        uniform("horizon", &SkyMaterial::horizon, 1),
        uniform("sun_dir", &SkyMaterial::sun_dir, 2),
        uniform("sun_col", &SkyMaterial::sun_col, 3),
        uniform("cells", &SkyMaterial::cells, 4),
        uniform("climate", &SkyMaterial::climate, 5),
        knob("quality", &SkyMaterial::quality, 6, {&GraphicsConfig::sky_detail, graphics::sky_quality},
             "x: dettaglio del campo meteo per pixel; a 0 lo shader disegna solo il gradiente e il sole, perché due "
             "campi di rumore FBM advettati per pixel su tutto lo schermo non sono gratis. I valori seguono le "
             "impostazioni grafiche: 0, 0, 1, 1, 1 per `sky_detail` da 0 a 4. y, z, w liberi (0)."),
    };
  }
};

struct CloudMaterial {
  glm::vec4 sun{0.0f, 1.0f, 0.0f, 0.0f};  // xyz towards the sun, w the lightning flash
  WeatherCells cells{};
  glm::vec4 climate{0.0f};
  // x: ray-march steps, y: 1 when the steps' jitter moves every frame.
  glm::vec4 quality{0.0f};

  static constexpr MaterialType type{.module = "sky",
                                     .name = "CloudMaterial",
                                     .kind = MaterialKind::StandAlone,
                                     .vertex = "clouds.vert",
                                     .fragment = "clouds.frag",
                                     .alpha_mode = AlphaMode::Blend,
                                     .distance_fog = false};
  static constexpr auto members() {
    return std::tuple{
        uniform("sun", &CloudMaterial::sun, 0),
        uniform("cells", &CloudMaterial::cells, 1),
        uniform("climate", &CloudMaterial::climate, 2),
        knob("quality", &CloudMaterial::quality, 3,
             {&GraphicsConfig::clouds, graphics::cloud_quality, graphics::cloud_jitter},
             "x: numero di passi del raymarch; il valore 0 non arriva mai allo shader, perché a quel punto il guscio "
             "è nascosto. y: 1 se il jitter è animato per fotogramma, cosa che avviene solo con l'antialiasing "
             "temporale. I valori seguono le impostazioni grafiche: x 0, 6, 9, 12, 16 per `clouds` da 0 a 4. z, w "
             "liberi (0)."),
    };
  }
};

struct LimbMaterial {
  glm::vec4 sun{0.0f, 1.0f, 0.0f, 0.0f};  // xyz towards the sun

  static constexpr MaterialType type{.module = "sky",
                                     .name = "LimbMaterial",
                                     .kind = MaterialKind::StandAlone,
                                     .vertex = "sky.vert",
                                     .fragment = "atmo_limb.frag",
                                     .alpha_mode = AlphaMode::Add,
                                     .distance_fog = false};
  static constexpr auto members() { return std::tuple{uniform("sun", &LimbMaterial::sun, 0)}; }
};

struct RainMaterial {
  // x the rain amount, y the wind factor of the weather's look; z the fall
  // speed (units a second), w a streak's length (units).
  glm::vec4 rain{0.0f, 0.0f, 26.0f, 0.55f};
  // xyz the unit wind direction (zero when there is none); the first update
  // replaces this creation value, which is not of unit length.
  glm::vec4 wind{1.0f, 0.0f, 0.35f, 0.0f};

  static constexpr MaterialType type{.module = "sky",
                                     .name = "RainMaterial",
                                     .kind = MaterialKind::StandAlone,
                                     .vertex = "rain.vert",
                                     .fragment = "rain.frag",
                                     .alpha_mode = AlphaMode::Blend,
                                     .distance_fog = false};
  static constexpr auto members() {
    return std::tuple{uniform("rain", &RainMaterial::rain, 0), uniform("wind", &RainMaterial::wind, 1)};
  }
};

}  // namespace materials

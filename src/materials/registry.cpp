#include "materials/registry.hpp"

namespace materials {

namespace {

constexpr std::string_view VEC3 = "glm::vec3";
constexpr std::string_view VEC4 = "glm::vec4";
constexpr std::string_view F32 = "float";
constexpr std::string_view U32 = "std::uint32_t";
constexpr std::string_view IMAGE = "engine::Handle<engine::render::Image>";
constexpr std::string_view FOG_UNIFORM = "kelvo_game::plugins::fog::FogUniform";
constexpr std::string_view FIELDS_UNIFORM = "kelvo_game::plugins::farm::FieldsUniform";

constexpr std::string_view FOG_DOC =
    "Nebbia di guerra: i dischi di visibilità; fuori da essi la superficie è velata. Il binding 100 non è libero: "
    "il modulo condiviso \"fog.glsl\" dichiara il blocco lì per tutti i materiali che lo usano, così il blocco "
    "da 1 KB si legge sul posto e non si copia per ogni frammento.";

constexpr FieldInfo FOG_DISC_FIELDS[] = {
    {"center", VEC3, ""},
    {"cos_outer", F32,
     "Coseno di raggio + sfumatura: un punto più lontano è in piena nebbia. Sempre <= cos_inner."},
    {"cos_inner", F32,
     "Coseno di max(raggio - sfumatura, 0): un punto più vicino è del tutto visibile. Soglie già come coseni, "
     "calcolate sulla CPU da archi: vicino al centro il coseno cambia appena (1 - θ²/2), una banda scelta in "
     "spazio coseno sarebbe molto più larga del disco."},
};

constexpr FieldInfo FOG_UNIFORM_FIELDS[] = {
    {"count", U32, "Dischi validi all'inizio di `discs`, da 0 a 32."},
    {"enabled", U32,
     "1 = nebbia attiva; 0 = lo shader esce subito senza nebbia (giocatore senza insediamento, spettatori)."},
    {"noise_octaves", U32,
     "Ottave del rumore che dà forma ai banchi di foschia, da 0 (velo uniforme, una moltiplicazione) a 3 "
     "(banchi in movimento): l'unica leva di costo della nebbia; segue il preset grafico."},
    {"_pad", U32, "Riempimento dichiarato: i quattro scalari occupano una riga di 16 byte. Sempre 0."},
    {"discs", FOG_DISC_ARRAY_PATH, "I dischi di visibilità; dalla posizione `count` in poi sono inerti."},
};

constexpr FieldInfo FOG_EXTENSION_FIELDS[] = {{"fog", FOG_UNIFORM, FOG_DOC}};

constexpr FieldInfo FIELD_RECT_FIELDS[] = {
    {"center", VEC3, "Centro del campo, in unità del mondo."},
    {"half_x", F32, "Metà della lunghezza lungo `tangent`; negativa: campo vuoto."},
    {"tangent", VEC3, "Asse X locale del campo nel mondo (vettore unitario); i solchi corrono lungo di esso."},
    {"half_z", F32, "Metà della larghezza lungo `bitangent`; negativa: campo vuoto."},
    {"bitangent", VEC3, "Asse Z locale del campo nel mondo (vettore unitario)."},
    {"edge_fade", F32, "Morbidezza del bordo: la fascia in cui il campo sfuma nel terreno intorno."},
    {"soil_lo", VEC3, "Estremo scuro del colore del suolo, RGB da 0 a 1."},
    {"furrow_pitch", F32, "Distanza tra solchi vicini; 0 per una superficie senza solchi."},
    {"soil_hi", VEC3, "Estremo chiaro del colore del suolo, RGB da 0 a 1."},
    {"furrow_depth", F32, "Forza del rilievo dei solchi; 0 senza solchi."},
    {"grain", F32, "Frequenza spaziale della grana fine del suolo."},
    {"roughness", F32, "Rugosità della superficie del suolo per l'illuminazione."},
};

constexpr FieldInfo FIELDS_UNIFORM_FIELDS[] = {
    {"count", U32, "Rettangoli validi, da 0 a 64; con 0 il ciclo dei campi dello shader non gira."},
    {"rects", FIELD_RECT_ARRAY_PATH, "I campi; le voci da 0 a `count` - 1 sono valide."},
};

constexpr FieldInfo GRASS_FIELDS[] = {
    {"fog", FOG_UNIFORM, FOG_DOC},
    {"fields", FIELDS_UNIFORM,
     "I campi da dipingere sul terreno, presi dalle parti `Ground` dei modelli compositi. Con `count` 0 il ciclo "
     "dei campi dello shader non gira."},
    {"quality", VEC4,
     "x: fattore sulla distanza entro cui si disegna il dettaglio procedurale del suolo (erba, sabbia, roccia); 0 "
     "lo spegne. Segue le impostazioni grafiche: 0, 0.5, 1.0, 1.4 o 1.8 per il livello `ground_detail` da 0 a 4. "
     "y, z, w liberi."},
    {"sun_dir", VEC4,
     "Direzione del sole, dal suolo verso il sole, vettore unitario nel mondo in xyz; serve alla tinta notturna "
     "lungo il terminatore. w libero, scritto 0."},
    {"noise", IMAGE,
     "Volume di rumore di valore precalcolato (128 x 128 x 128, un canale a 8 bit normalizzato) al posto delle "
     "circa 25 valutazioni analitiche per pixel che dominavano il costo dello shader. Tridimensionale, float "
     "filtrabile; il campionatore legato è quello dell'immagine."},
};

constexpr FieldInfo WATER_FIELDS[] = {
    {"sun_dir", VEC4, ""},
    {"quality", VEC4,
     "x: qualità della superficie; 1 = onde e schiuma complete, 0 = solo colore per profondità e termine di "
     "Fresnel. Dallo spazio l'oceano copre mezzo schermo: qui si gioca molto fill rate. Segue le impostazioni "
     "grafiche: 0.0, 0.55, 1.0, 1.0, 1.0 per i livelli dell'acqua da 0 a 4."},
};

constexpr FieldInfo RIVER_FIELDS[] = {
    {"sun_dir", VEC4, ""},
    {"fog", FOG_UNIFORM,
     "Nebbia di guerra: un fiume nella nebbia è velato come il resto. Il binding è fissato dal modulo condiviso "
     "\"fog.glsl\", che dichiara il blocco per tutti i materiali che lo usano."},
    {"quality", VEC4,
     "x: qualità della superficie; 1 = increspature lungo le rive, schiuma e rapide; 0 = solo colore per "
     "profondità, Fresnel e riva. Segue la stessa impostazione dell'oceano, perché è la stessa acqua."},
};

constexpr FieldInfo TREE_FIELDS[] = {
    {"wind", VEC4, "xyz: direzione del vento nel mondo; w: forza del vento."},
    {"sun", VEC4, "xyz: direzione del sole, dal suolo verso il sole, nel mondo; w: livello della luce ambiente."},
    {"lod", VEC4,
     "x: inizio della dissolvenza; y: fine della dissolvenza (distanze in unità del mondo); z: ampiezza del vento; "
     "w libero."},
    {"season", VEC4,
     "x: `winter_north` in [-1, 1], da cui lo shader prende autunno e inverno per ciascun emisfero: +1 è il cuore "
     "dell'inverno boreale, -1 il cuore dell'estate boreale. y, z, w liberi."},
    {"atlas", IMAGE, "L'atlante delle texture dei modelli di albero: foglie verdi e corteccia."},
    {"impostor", IMAGE,
     "Le carte precalcolate degli alberi lontani: un layer per modello, con la catena completa di mip (senza, le "
     "carte sfarfallerebbero a quelle distanze)."},
    {"fog", FOG_UNIFORM,
     "Nebbia di guerra: gli alberi nella nebbia sono velati come il suolo sotto di loro. Il binding è fissato dal "
     "modulo condiviso \"fog.glsl\", che dichiara il blocco per tutti i materiali che lo usano."},
};

constexpr TypeInfo TYPES[] = {
    {"kelvo_game::plugins::fog::FogDisc", "FogDisc", "kelvo_game::plugins::fog", "kelvo_game",
     "Un disco di visibilità sulla sfera, come serve allo shader.", FOG_DISC_FIELDS},
    {"kelvo_game::plugins::fog::FogUniform", "FogUniform", "kelvo_game::plugins::fog", "kelvo_game",
     "Il blocco della nebbia di guerra (1.040 byte), condiviso al binding 100 da ogni materiale che la usa.",
     FOG_UNIFORM_FIELDS},
    {"kelvo_game::plugins::farm::FieldRect", "FieldRect", "kelvo_game::plugins::farm", "kelvo_game",
     "Un campo come lo vede la GPU: ogni vettore di tre seguito da un float occupa un solo blocco di 16 byte, "
     "esattamente come `FarmRect` in \"farm.glsl\".",
     FIELD_RECT_FIELDS},
    {"kelvo_game::plugins::farm::FieldsUniform", "FieldsUniform", "kelvo_game::plugins::farm", "kelvo_game",
     "Il blocco fisso dei campi del terreno (64 campi, 6.160 byte).", FIELDS_UNIFORM_FIELDS},
    {"kelvo_game::plugins::grass::GrassExtension", "GrassExtension", "kelvo_game::plugins::grass", "kelvo_game", "",
     GRASS_FIELDS},
    {"kelvo_game::plugins::rivers::RiverExtension", "RiverExtension", "kelvo_game::plugins::rivers", "kelvo_game",
     "", RIVER_FIELDS},
    {"kelvo_game::plugins::trees::TreeMaterial", "TreeMaterial", "kelvo_game::plugins::trees", "kelvo_game", "",
     TREE_FIELDS},
    {"kelvo_game::plugins::ocean::WaterExtension", "WaterExtension", "kelvo_game::plugins::ocean", "kelvo_game", "",
     WATER_FIELDS},
    {"kelvo_game::plugins::fog::FogExtension", "FogExtension", "kelvo_game::plugins::fog", "kelvo_game", "",
     FOG_EXTENSION_FIELDS},
};

}  // namespace

const FieldInfo* TypeInfo::field(std::string_view name) const {
  for (const FieldInfo& f : fields) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

const FieldInfo* TypeInfo::field_at(std::size_t index) const {
  return index < fields.size() ? &fields[index] : nullptr;
}

std::optional<std::size_t> TypeInfo::index_of(std::string_view name) const {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].name == name) return i;
  }
  return std::nullopt;
}

std::span<const TypeInfo> own_types() { return TYPES; }

const TypeInfo* find_type(std::string_view path_or_name) {
  for (const TypeInfo& t : TYPES) {
    if (t.full_path == path_or_name || t.short_name == path_or_name) return &t;
  }
  return nullptr;
}

}  // namespace materials

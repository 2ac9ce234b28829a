/*
 * Holds the fixed display data of the building kinds and hands it out by reference. The table is a
 * compile-time constant and a lookup is a plain index by the numeric value of the kind, so the
 * order of the rows and the values of the enum form one contract. Nothing writes to the rows, so
 * callers can share them and keep the references.
 */
#include "kelvo/protocol/kinds.hpp"

namespace protocol {

namespace {
// Rows must stand in the order of the BuildingKind values: a misplaced row still compiles and
// gives one kind the text of another. More rows than BUILDING_KIND_COUNT fail to compile, while
// fewer leave the last entries value-initialised.
constexpr std::array<BuildingInfo, BUILDING_KIND_COUNT> CATALOGUE = {{
    {"Warehouse",
     "Resource depot. Villagers bring wood, stone and ore\nhere, and building sites draw materials from it.", true},
    // Builders fetch from the town hall as from a warehouse, and a new
    // player has no warehouse yet.
    {"House", "Villager housing. Builders raise it with wood and\nstone taken from the town hall or a warehouse.",
     false},
    {"Town Hall",
     "Heart of the settlement. Anchors the zone of influence,\nstores resources and marks out your territory.", true},
    {"Palisade",
     "A stretch of the palisade. Starts as a building site:\nvillagers raise it with wood from the warehouse.", false},
    {"Watchtower",
     "Watchtower of the ring wall. Alternates with the\npalisade stretches and strengthens the perimeter.", false},
    {"Cereal Field",
     "Wheat, rice or maize depending on the site, plus straw.\nBest in the temperate band; in winter the field "
     "lies\nfallow and yields nothing.",
     false},
    {"Pasture",
     "Grazing livestock: meat, cheese and hide. Thrives on\nhills and grassland at any latitude; in winter "
     "the\ngrass is gone and the yield collapses.",
     false},
    {"Orchard",
     "Apple and pear trees: fruit and wax. Loves sheltered\nwoods and hills; fears frost, and bears nothing "
     "at\nhigh latitudes.",
     false},
    {"Olive Grove",
     "Olive trees. Thrive on dry southern hills where little\nelse takes root, and are harvested across the "
     "turn of\nwinter; in cold damp ground they give nothing.",
     false},
    {"Vegetable Garden",
     "Cabbages and root crops: vegetables and fertilizer.\nA modest yield, but it grows anywhere and YIELDS "
     "MORE\nUP NORTH \u2014 the garden that keeps an arctic town alive.",
     false},
    {"Vineyard",
     "Vines: grapes for the harvest (wine will come from a\nwinery). Wants sunny hills at middling latitudes; "
     "in\ndamp or frost it gives nothing.",
     false},
    {"Fishing Pier",
     "Fishing pier: fish and fish oil. It must stand on the\nwater, but it PRODUCES ALL YEAR at every "
     "latitude:\nwinter never stops it.",
     false},
}};
}  // namespace

// The kind is used as an index without a range check, so callers must pass a value below
// BUILDING_KIND_COUNT.
const BuildingInfo& building_info(BuildingKind kind) { return CATALOGUE[static_cast<std::size_t>(kind)]; }

}  // namespace protocol

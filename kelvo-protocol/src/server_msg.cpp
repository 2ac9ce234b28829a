/*
 * Turns server messages into length-prefixed frames and back, and cuts long lists into messages
 * that fit the protocol limits. The batch functions share one template, which takes items in order
 * and starts a new message before a limit would be passed. The join sequence uses those functions
 * to lay a whole snapshot out as an ordered list, in which each reset goes ahead of the items that
 * fill the list again. Framing comes last and refuses a body above the frame limit.
 */
#include "kelvo/protocol/server_msg.hpp"

#include <algorithm>
#include <array>

#include "kelvo/protocol/stream.hpp"

namespace protocol {

codec::Result<ServerMsg> ServerMsg::decode(codec::Reader& r) {
  auto v = r.read<Variant>();
  if (!v) return std::unexpected(v.error());
  return ServerMsg(std::move(*v));
}

// The names are looked up by variant index, so their order must follow the alternatives of
// Variant. Adding or moving an alternative means changing this list in the same place.
std::string_view ServerMsg::kind_name() const {
  static constexpr std::array<std::string_view, SERVER_MSG_VARIANTS> names = {
      "Clock",         "PlayerList",     "GameStarted",  "Pong",         "UnitsReset",    "Units",
      "UnitsGone",     "VeinsReset",     "VeinAmounts",  "VeinsDepleted", "BuildingsReset", "Buildings",
      "BuildingsGone", "TreesReset",     "TreesFelled",  "TreesRegrown", "OrderRefused",  "TerritoryAssigned",
      "Territories",   "TerritoriesGone", "Settlements", "SettlementsGone", "NavRegion",   "ServerLoading",
      "Kicked",        "GuildStatus",    "GuildInvite",  "GuildFeedback", "Chat",         "ChatHistory",
      "SocialList",    "Notice",         "Balance",      "ConsoleReply", "CameraTo",      "Weather"};
  return names[msg.index()];
}

namespace {

// A close guess of the encoded size of the large list messages, so that the
// frame buffer is allocated once instead of growing through many copies.
std::size_t size_hint(const ServerMsg& m) {
  // This only sizes the buffer, so a wrong guess costs a reallocation or some spare memory and not
  // a wrong frame. A unit with three path points adds 96 + 72 = 168 bytes.
  std::size_t n = 64;
  if (auto* u = std::get_if<ServerMsg::Units>(&m.msg)) {
    for (const auto& unit : u->units) n += 96 + 24 * unit.path.points.size();
  } else if (auto* b = std::get_if<ServerMsg::Buildings>(&m.msg)) {
    for (const auto& building : b->buildings) n += 128 + 24 * building.points.size();
  } else if (auto* r = std::get_if<ServerMsg::NavRegion>(&m.msg)) {
    n += 97 * r->cells.size();
  }
  // The cap leaves room for the largest legal body and its four length bytes, so a huge list does
  // not reserve more than a frame can use.
  return std::min(n, codec::MAX_FRAME_LEN + 4);
}

}  // namespace

kelvo::Result<codec::Bytes> ServerMsg::encode_frame() const {
  // The body is written behind room for its length, which is filled in last:
  // one buffer, no copy.
  codec::Writer w(size_hint(*this));
  for (int i = 0; i < 4; ++i) w.u8(0);
  encode(w);
  // The length counts the body alone, without the four bytes that hold it.
  std::size_t body = w.size() - 4;
  if (body > codec::MAX_FRAME_LEN) {
    return kelvo::fail(kelvo::Error(fmt::format("messaggio troppo grande per un frame: {} byte (massimo {})", body,
                                                codec::MAX_FRAME_LEN))
                           .context(fmt::format("messaggio server {}", tag())));
  }
  codec::Bytes frame = std::move(w).take();
  // The length goes out with its low byte first: a body of 300 bytes starts with 44, 1, 0, 0.
  for (int i = 0; i < 4; ++i) frame[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(body >> (8 * i));
  return frame;
}

namespace {

// Room for the items of one list message: the frame body less the tag and the
// longest count varint.
constexpr std::size_t ITEM_BYTES_PER_MSG = codec::MAX_FRAME_LEN - 1 - 10;

// Encodes the item into a throwaway writer, so the size is exact, at the price of encoding each
// measured item once more when its frame is built.
template <class Item>
std::size_t encoded_size(const Item& item) {
  codec::Writer w;
  w.write(item);
  return w.size();
}

// Cuts a list into messages: a new message starts when the current one holds
// `max_items`, when `weight` would pass `max_weight`, or when the encoded
// items would pass the frame limit. An item is never split, so one that alone
// passes a limit goes alone.
template <class Msg, class Item, class Weight>
std::vector<ServerMsg> batch(std::vector<Item> items, std::size_t max_items, std::size_t max_weight, Weight weight,
                             bool measure) {
  std::vector<ServerMsg> out;
  std::vector<Item> current;
  std::size_t current_weight = 0;
  std::size_t current_bytes = 0;
  // Picks the list member of the message type at compile time by asking which name exists, and
  // falls back to ids. A new message type with another list name needs its own branch here.
  auto flush = [&] {
    // Without this check an empty input would yield one empty message, as the last flush runs in
    // every case.
    if (current.empty()) return;
    Msg m{};
    if constexpr (requires { m.units; }) {
      m.units = std::move(current);
    } else if constexpr (requires { m.buildings; }) {
      m.buildings = std::move(current);
    } else if constexpr (requires { m.veins; }) {
      m.veins = std::move(current);
    } else {
      m.ids = std::move(current);
    }
    out.emplace_back(std::move(m));
    current = {};
    current_weight = 0;
    current_bytes = 0;
  };
  for (auto& item : items) {
    std::size_t w = weight(item);
    std::size_t bytes = measure ? encoded_size(item) : 0;
    // The test for a non-empty batch lets an oversized item through alone. With a weight limit of
    // 10, items of 6, 5 and 12 end up in three messages.
    if (!current.empty() && (current.size() >= max_items || current_weight + w > max_weight ||
                             current_bytes + bytes > ITEM_BYTES_PER_MSG)) {
      flush();
    }
    current.push_back(std::move(item));
    current_weight += w;
    current_bytes += bytes;
  }
  flush();
  return out;
}

// Weighs everything as zero, so the limit of 0 passed along with it is not exceeded and plays no
// part.
constexpr auto no_weight = [](const auto&) { return std::size_t{0}; };

}  // namespace

// Units are bounded in three ways, by count, by total path points and by encoded bytes, because
// the length of a path varies from unit to unit.
std::vector<ServerMsg> batch_units(std::vector<UnitRecord> units) {
  return batch<ServerMsg::Units>(
      std::move(units), MAX_UNITS_PER_MSG, MAX_UNIT_POINTS_PER_MSG,
      [](const UnitRecord& u) { return u.path.points.size(); }, true);
}

// The items are not measured, so the count limit alone must keep the message within a frame. The
// same holds for the other id lists and the vein amounts.
std::vector<ServerMsg> batch_units_gone(std::vector<std::uint64_t> ids) {
  return batch<ServerMsg::UnitsGone>(std::move(ids), MAX_UNITS_GONE_PER_MSG, 0, no_weight, false);
}

std::vector<ServerMsg> batch_vein_amounts(std::vector<VeinAmount> veins) {
  return batch<ServerMsg::VeinAmounts>(std::move(veins), MAX_VEINS_PER_MSG, 0, no_weight, false);
}

std::vector<ServerMsg> batch_veins_depleted(std::vector<std::uint64_t> ids) {
  return batch<ServerMsg::VeinsDepleted>(std::move(ids), MAX_VEINS_PER_MSG, 0, no_weight, false);
}

// Buildings carry point lists of varying length, so their encoded size is measured, though no
// separate limit is put on the points.
std::vector<ServerMsg> batch_buildings(std::vector<BuildingRecord> buildings) {
  return batch<ServerMsg::Buildings>(std::move(buildings), MAX_BUILDINGS_PER_MSG, 0, no_weight, true);
}

std::vector<ServerMsg> batch_buildings_gone(std::vector<std::uint64_t> ids) {
  return batch<ServerMsg::BuildingsGone>(std::move(ids), MAX_BUILDINGS_GONE_PER_MSG, 0, no_weight, false);
}

std::vector<ServerMsg> batch_trees_felled(std::vector<std::uint64_t> ids) {
  return batch<ServerMsg::TreesFelled>(std::move(ids), MAX_TREES_PER_MSG, 0, no_weight, false);
}

std::vector<ServerMsg> batch_trees_regrown(std::vector<std::uint64_t> ids) {
  return batch<ServerMsg::TreesRegrown>(std::move(ids), MAX_TREES_PER_MSG, 0, no_weight, false);
}

// The order is part of the contract, because a client applies the messages as they come. Takes the
// snapshot by value and moves its lists out, so a caller that no longer needs it should move it
// in.
std::vector<ServerMsg> join_sequence(JoinSnapshot s) {
  std::vector<ServerMsg> out;
  auto append = [&](std::vector<ServerMsg> msgs) {
    for (auto& m : msgs) out.push_back(std::move(m));
  };
  if (!s.chat_backlog.empty()) {
    if (s.chat_backlog.size() > MAX_CHAT_HISTORY) {
      // Drops entries from the front, so the last MAX_CHAT_HISTORY of the backlog remain.
      s.chat_backlog.erase(s.chat_backlog.begin(),
                           s.chat_backlog.end() - static_cast<std::ptrdiff_t>(MAX_CHAT_HISTORY));
    }
    out.emplace_back(ServerMsg::ChatHistory{std::move(s.chat_backlog)});
  }
  out.emplace_back(ServerMsg::Balance{std::move(s.balance_json)});
  out.emplace_back(ServerMsg::Clock{s.time, s.time_scale});
  if (!s.weather.empty()) out.emplace_back(ServerMsg::Weather{std::move(s.weather)});
  out.emplace_back(std::move(s.players));
  if (s.started) out.emplace_back(ServerMsg::GameStarted{s.time});
  if (!s.territories.empty()) out.emplace_back(ServerMsg::Territories{std::move(s.territories)});
  if (s.own_territory) out.emplace_back(ServerMsg::TerritoryAssigned{s.own_territory->centre, s.own_territory->radius});
  // The reset is sent even when there are no units, so a client that still holds old ones ends up
  // with an empty list. Veins, trees and buildings follow the same pattern.
  out.emplace_back(ServerMsg::UnitsReset{});
  append(batch_units(std::move(s.units)));
  out.emplace_back(ServerMsg::VeinsReset{});
  append(batch_veins_depleted(std::move(s.depleted_veins)));
  append(batch_vein_amounts(std::move(s.vein_amounts)));
  out.emplace_back(ServerMsg::TreesReset{});
  append(batch_trees_felled(std::move(s.felled_trees)));
  out.emplace_back(ServerMsg::BuildingsReset{});
  append(batch_buildings(std::move(s.buildings)));
  return out;
}

}  // namespace protocol

/*
 * Checks the byte format of client and server messages, the splitting of long lists into batches,
 * and the order of the messages sent on joining. Small builders produce filled-in records and one
 * sample per variant; the round-trip tests walk those samples by index, so list position, tag and
 * first body byte must agree. The byte tests depend on the exact values the builders set, such as
 * activity 7 or level 3, so changing a builder can break an offset or a hex string further down.
 * The batching and join tests reduce message lists to sizes or tags and compare those.
 */
#include <gtest/gtest.h>

#include <set>

#include "kelvo/core/calendar.hpp"
#include "kelvo/protocol/client_msg.hpp"
#include "kelvo/protocol/server_msg.hpp"
#include "test_util.hpp"

using namespace protocol;
using protocol_test::expect_round_trip;
using protocol_test::hex;
using protocol_test::hex_bytes;

namespace {

PlayerId pid(std::uint8_t b) {
  PlayerId id;
  id.fill(b);
  return id;
}

// Fills a unit with a path of the requested length. The x values run 1.0, 2.0, 3.0 and so on, so a
// lost or swapped point shows in a comparison. The owner is the id cut to one byte, so ids 256
// apart share an owner. EdgeBytes expects to find activity 7 at a computed offset.
UnitRecord unit(std::uint64_t id, std::size_t points) {
  UnitRecord u;
  u.id = id;
  u.owner = pid(static_cast<std::uint8_t>(id));
  u.kind = UnitKind::Scout;
  for (std::size_t i = 0; i < points; ++i) u.path.points.push_back({1.0 + static_cast<double>(i), -2.5, 3.25});
  u.path.depart = 1234.5;
  u.path.speed = 1.75;
  u.activity = UnitActivity{7};
  u.carried = Stock{{Resource::Wood, 12}, {Resource::IronOre, 3}};
  u.task = JobTarget{JobTarget::Staff{99, 2}};
  return u;
}

// EdgeBytes compares the last encoded bytes literally, so crop, yield_scale, level and capital
// must keep these values unless the hex strings there change too.
BuildingRecord building(std::uint64_t id) {
  BuildingRecord b;
  b.id = id;
  b.owner = pid(9);
  b.kind = BuildingKind::CerealField;
  b.position = {6371.0, -12.5, 0.25};
  b.heading = 1.5f;
  b.points = {{1, 2, 3}, {4, 5, 6}};
  b.health = 480;
  b.stock = Stock{{Resource::Wheat, 40}};
  b.completed = true;
  b.missing = Stock{{Resource::Stone, 5}};
  b.crop = Resource::Rice;
  b.yield_scale = 1.25f;
  b.level = 3;
  b.capital = true;
  return b;
}

// The sequence number also shifts the third field, so two lines differ in more than seq.
ChatRecord chat_line(std::uint64_t seq) {
  return ChatRecord{seq, calendar::DAY_SECS + 0.5, 1'700'000'000 + seq, ChatChannel::Zone, pid(4), "Ada",
                    std::nullopt, "ciao"};
}

// The order here is the tag order: the round-trip test requires element i to have tag i, and the
// list to be CLIENT_MSG_VARIANTS long. A new variant therefore needs a sample at its own position.
// Several values are chosen to be awkward to encode, such as an id of 300 billion, a ping of 300
// that takes two bytes, and text outside ASCII.
std::vector<ClientMsg> every_client_msg() {
  using C = ClientMsg;
  return {
      C::FoundCapital{{0.5, 0.6, -0.7}, 2.25f},
      C::MoveUnits{{1, 2, 300'000'000'000ull}, {-1.0, 0.0, 1e6}},
      C::AssignUnits{{5, 6}, JobTarget{JobTarget::WoodCutting{0x0003'0000'1234'5678ull}}},
      C::StopUnits{{1, 2}},
      C::MineVein{77, 40},
      C::PlaceBuilding{BuildingKind::FishingPier, {1, 2, 3}, -0.5f, {{0, 1, 0}, {0, 0, 1}}, {11, 12}},
      C::Demolish{42},
      C::Admin{AdminCommand{AdminCommand::Kick{"Bruno", "spam"}}},
      C::Chat{ChatChannel::Whisper, "ciao ☺", "Carla"},
      C::SocialList{},
      C::Ping{300},
      C::RequestRegion{{0, 0, 1}, 0.01f, true},
      C::LoadingProgress{250},
      C::Leave{},
      C::View{{0.6, 0.8, 0}, 1200.5f},
      C::GuildCreate{"Lupi"},
      C::GuildInvite{"Bruno"},
      C::GuildAccept{"Lupi"},
      C::GuildLeave{},
  };
}

// Follows the same rule as the client list: position equals tag, from Clock at 0 to Weather at 35.
std::vector<ServerMsg> every_server_msg() {
  using S = ServerMsg;
  PlayerEntry entry{pid(1), "Ada", true, Territory{{0, 1, 0}, 140.0}, Vec3{0, 1, 0}, 100};
  // A settlement view has two forms, and both go into the one Settlements sample so that its round
  // trip covers each of them.
  SettlementView remote{SettlementView::Remote{5, pid(2), {1, 0, 0}, 40.0f, 140.0f}};
  SettlementView visible{SettlementView::Visible{6, pid(3), {0, 0, 1}, 120, 150, 0.75f, true,
                                                 Stock{{Resource::Apples, 4}, {Resource::Wood, 9}}, 2, 3,
                                                 {{Resource::Wheat, 12.5f}, {Resource::Fish, 2.0f}}, 40, 2, 1}};
  NavCell cell{{Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}, Vec3{-1, 0, 0}}, true};
  return {
      S::Clock{1'000'000.25, 60.0},
      S::PlayerList{GamePhase::Started, {entry}, 2, 8},
      S::GameStarted{4321.0},
      S::Pong{300},
      S::UnitsReset{},
      S::Units{{unit(1, 3), unit(2, 1)}},
      S::UnitsGone{{3, 4, 5}},
      S::VeinsReset{},
      S::VeinAmounts{{{0x0002'0000'0100'0200ull, 500}, {7, 1}}},
      S::VeinsDepleted{{8, 9}},
      S::BuildingsReset{},
      S::Buildings{{building(10), building(11)}},
      S::BuildingsGone{{12}},
      S::TreesReset{},
      S::TreesFelled{{0x0001'0000'2000'3000ull}},
      S::TreesRegrown{{0x0005'00FF'FFFF'0001ull}},
      S::OrderRefused{"Terrain too rough: the walls would not close"},
      S::TerritoryAssigned{{0, 0, 1}, 140.0},
      S::Territories{{make_territory_entry(pid(1), {0, 1, 0})}},
      S::TerritoriesGone{{pid(1), pid(2)}},
      S::Settlements{{remote, visible}},
      S::SettlementsGone{{5, 6}},
      S::NavRegion{{cell, cell}},
      S::ServerLoading{{true, 12, 0}, {false, 300, 0}, {false, 4, 6}, {false, 0, 0}},
      S::Kicked{"spam"},
      S::GuildStatus{GuildInfo{7, "Lupi", pid(1), {{pid(1), "Ada"}}, {"Bruno"}}},
      S::GuildInvite{"Lupi", "Ada"},
      S::GuildFeedback{"gilda: piena"},
      S::Chat{chat_line(1)},
      S::ChatHistory{{chat_line(1), chat_line(2)}},
      S::SocialList{{SocialEntry{pid(4), "Ada", true, LastSeen::Online, "Lupi",
                                 {{"Adaia", {1, 0, 0}, 80, 2, true}}, 80, 1.5}}},
      S::Notice{"Ada è entrato nel mondo"},
      S::Balance{"{\n  \"work\": {}\n}"},
      S::ConsoleReply{"a\r\nb"},
      S::CameraTo{"Ada", {0, 1, 0}},
      S::Weather{{WeatherZone{0, 1, 0, 0.5f}, WeatherZone{1, 0, 0, 1.0f}}},
  };
}

TEST(ClientMessages, EveryVariantRoundTrips) {
  auto all = every_client_msg();
  // This has to be an ASSERT: with a wrong count, the index comparisons below would only repeat
  // the same mistake for many elements.
  ASSERT_EQ(all.size(), CLIENT_MSG_VARIANTS);
  for (std::size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(all[i].tag(), i);
    expect_round_trip(all[i]);
    auto frame = all[i].encode();
    ASSERT_TRUE(frame.has_value());
    // encode() puts a four-byte length in front, while decode() takes the body alone, so the
    // prefix is cut off before decoding.
    auto body = std::span<const std::uint8_t>(*frame).subspan(4);
    EXPECT_EQ(body[0], i);  // the tag is one byte
    auto back = ClientMsg::decode(body);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, all[i]);
  }
}

TEST(ClientMessages, ExactFramesAndRefusals) {
  // The length is little-endian and counts the body without itself: SocialList is a lone tag,
  // hence 1. In the Ping frame, 300 is written seven bits at a time, low part first: 300 = 2 * 128
  // + 44, giving AC (44 with the continuation bit) and 02. StopUnits shows a list as its count
  // followed by its elements.
  EXPECT_EQ(hex(*ClientMsg(ClientMsg::SocialList{}).encode()), "01 00 00 00 09");
  EXPECT_EQ(hex(*ClientMsg(ClientMsg::Ping{300}).encode()), "03 00 00 00 0A AC 02");
  EXPECT_EQ(hex(*ClientMsg(ClientMsg::StopUnits{{1, 2}}).encode()), "04 00 00 00 03 02 01 02");

  // RequestRegion: 24 bytes of centre, 4 of half-width, then a bool byte of 2.
  static const std::string kBadBool = [] {
    std::string h = "0B";
    for (int i = 0; i < 28; ++i) h += " 00";
    return h + " 02";
  }();
  struct Bad {
    const char* what;
    const char* body;
    codec::ErrorKind kind;
  };
  // Each body is valid up to the one fault it is meant to show, so the error kind identifies the
  // check that fired. For example, 08 00 00 02 reads as Chat, channel 0, empty text, and then an
  // option marker that is neither 0 nor 1. In 0F 02 C3 28 the string length is right, but C3 must
  // be followed by a continuation byte and 28 is not one.
  const Bad bad[] = {
      {"tag 19", "13", codec::ErrorKind::BadValue},
      {"job target tag 4", "02 01 05 04 00", codec::ErrorKind::BadValue},
      {"chat channel 4", "08 04 00 00", codec::ErrorKind::BadValue},
      {"building kind 12", "05 0C", codec::ErrorKind::BadValue},
      {"bad option marker", "08 00 00 02", codec::ErrorKind::BadOption},
      {"bad bool", kBadBool.c_str(), codec::ErrorKind::BadBool},
      {"invalid UTF-8", "0F 02 C3 28", codec::ErrorKind::BadUtf8},
      {"truncated", "04 01", codec::ErrorKind::UnexpectedEnd},
      {"empty body", "", codec::ErrorKind::UnexpectedEnd},
  };
  for (const auto& b : bad) {
    auto r = ClientMsg::decode(hex_bytes(b.body));
    ASSERT_FALSE(r.has_value()) << b.what;
    EXPECT_EQ(r.error().code(), b.kind) << b.what;
  }
  // Extra bytes after a whole message are ignored.
  auto extra = ClientMsg::decode(hex_bytes("0A AC 02 FF FF"));
  // The tag and the two bytes of 300 make the whole message, so the trailing FF FF must not affect
  // the result.
  ASSERT_TRUE(extra.has_value());
  EXPECT_EQ(*extra, ClientMsg(ClientMsg::Ping{300}));

  // A message whose body would pass the frame limit is refused, not framed.
  ClientMsg huge = ClientMsg::PlaceBuilding{BuildingKind::House, {}, 0, std::vector<Vec3>(50'000), {}};
  auto refused = huge.encode();
  ASSERT_FALSE(refused.has_value());
  // The number is the full body size: 50,000 points of 24 bytes give 1,200,000, and the other 34
  // are tag 1, kind 1, position 24, heading 4, the point count 3 and the empty list's count 1.
  EXPECT_NE(refused.error().message().find("1200034"), std::string::npos) << refused.error().message();
}

TEST(ServerMessages, EveryVariantRoundTrips) {
  auto all = every_server_msg();
  ASSERT_EQ(all.size(), SERVER_MSG_VARIANTS);
  for (std::size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(all[i].tag(), i);
    expect_round_trip(all[i]);
    auto frame = all[i].encode_frame();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ((*frame)[4], i);
  }
  // Hex 24 is 36, one past the last tag.
  EXPECT_EQ(codec::from_bytes<ServerMsg>(hex_bytes("24")).error().code(), codec::ErrorKind::BadValue);
  // Chat carries the record's fields directly after the tag.
  auto chat = codec::to_bytes(ServerMsg(ServerMsg::Chat{chat_line(1)}));
  // The comparison skips one tag byte; a length or second tag around the record would make it
  // fail.
  auto record = codec::to_bytes(chat_line(1));
  EXPECT_EQ(codec::Bytes(chat.begin() + 1, chat.end()), record);
}

TEST(WorldRecords, EdgeBytes) {
  // activity 9 decodes, 10 does not.
  auto bytes = codec::to_bytes(unit(1, 1));
  // Adds up what precedes the activity: id 1, owner 32, kind 1, point count 1, one point 24,
  // depart 8, speed 8, so offset 75. The sum holds only while the id and the point count each fit
  // in one byte, which is why the unit has id 1 and one point. The next check confirms the offset
  // before the byte is overwritten.
  std::size_t activity_at = 1 + 32 + 1 + 1 + 24 + 8 + 8;
  ASSERT_EQ(bytes[activity_at], 7);
  bytes[activity_at] = 9;
  EXPECT_TRUE(codec::from_bytes<UnitRecord>(bytes).has_value());
  bytes[activity_at] = 10;
  EXPECT_EQ(codec::from_bytes<UnitRecord>(bytes).error().code(), codec::ErrorKind::BadValue);

  // The crop: absent 00, Rice 01 09; it sits before yield_scale, level and capital.
  BuildingRecord b = building(1);
  auto with_crop = codec::to_bytes(b);
  // The last eight bytes are the crop in two, then 1.25 as a little-endian float (00 00 A0 3F),
  // level 3 and capital 1. Without a crop the marker alone remains, so the tail below is seven
  // bytes.
  EXPECT_EQ(hex(std::span<const std::uint8_t>(with_crop).last(4 + 1 + 1 + 2)), "01 09 00 00 A0 3F 03 01");
  b.crop.reset();
  auto without = codec::to_bytes(b);
  EXPECT_EQ(hex(std::span<const std::uint8_t>(without).last(4 + 1 + 1 + 1)), "00 00 00 A0 3F 03 01");

  // Both results agree with adding the 32 id bytes modulo 256: 32 * 1 = 32, and 32 * 255 = 8160,
  // which leaves 224.
  EXPECT_EQ(make_territory_entry(pid(0x01), {0, 1, 0}).tint_seed, 32);
  EXPECT_EQ(make_territory_entry(pid(0xFF), {0, 1, 0}).tint_seed, 224);
  EXPECT_EQ(codec::from_bytes<SettlementView>(hex_bytes("02")).error().code(), codec::ErrorKind::BadValue);
  // Four corners of 24 bytes plus one byte for the walkable flag.
  EXPECT_EQ(codec::to_bytes(NavCell{}).size(), 97u);
  expect_round_trip(unit(3, 0));
  expect_round_trip(UnitRecord{});
}

// std::get throws if a message is not a Units message, so a wrong variant fails the test instead
// of being counted.
std::vector<std::size_t> unit_counts(const std::vector<ServerMsg>& msgs) {
  std::vector<std::size_t> out;
  for (const auto& m : msgs) out.push_back(std::get<ServerMsg::Units>(m.msg).units.size());
  return out;
}

TEST(Batching, UnitsByCountAndPoints) {
  std::vector<UnitRecord> many;
  for (std::uint64_t i = 0; i < 3'001; ++i) many.push_back(unit(i, 2));
  // With two points each, 1,500 units hold just 3,000 points, so here the unit count closes the
  // batch.
  EXPECT_EQ(unit_counts(batch_units(many)), (std::vector<std::size_t>{1'500, 1'500, 1}));

  std::vector<UnitRecord> long_paths;
  for (std::uint64_t i = 0; i < 1'500; ++i) long_paths.push_back(unit(i, 20));
  // With 20 points each, 1,000 units reach 20,000 points, so the point limit closes the batch
  // before the count does.
  EXPECT_EQ(unit_counts(batch_units(long_paths)), (std::vector<std::size_t>{1'000, 500}));

  // A unit with more points than the limit goes alone; order is kept.
  std::vector<UnitRecord> mixed = {unit(1, 5), unit(2, 25'000), unit(3, 5)};
  auto msgs = batch_units(mixed);
  // The oversized unit splits its neighbours as well: adding it to the first batch, or the third
  // unit to its own, would pass the point limit. No empty batch appears around it.
  EXPECT_EQ(unit_counts(msgs), (std::vector<std::size_t>{1, 1, 1}));
  EXPECT_EQ(std::get<ServerMsg::Units>(msgs[1].msg).units[0].id, 2u);
  EXPECT_TRUE(batch_units({}).empty());
}

TEST(Batching, NoBatchPassesTheFrameLimit) {
  // Buildings carry the placing player's points: 300 buildings of 300 points
  // would make a 2 MiB message by count alone.
  std::vector<BuildingRecord> heavy;
  // Each building has 300 * 24 = 7,200 bytes of points, so all of them together come to 2,160,000
  // bytes before any other field.
  for (std::uint64_t i = 0; i < 300; ++i) {
    BuildingRecord b = building(i);
    b.points.assign(300, Vec3{1, 2, 3});
    heavy.push_back(b);
  }
  auto msgs = batch_buildings(heavy);
  ASSERT_GT(msgs.size(), 1u);
  std::size_t total = 0;
  for (const auto& m : msgs) {
    auto frame = m.encode_frame();
    ASSERT_TRUE(frame.has_value()) << frame.error().chain();
    // The four bytes taken off are the length prefix, which does not count towards the limit.
    EXPECT_LE(frame->size() - 4, codec::MAX_FRAME_LEN);
    total += std::get<ServerMsg::Buildings>(m.msg).buildings.size();
  }
  EXPECT_EQ(total, 300u);

  // One record too large for any frame is refused when encoded, with an error to log.
  BuildingRecord giant = building(1);
  giant.points.assign(50'000, Vec3{});
  // The giant sits between two ordinary buildings to show that it is isolated: its message fails
  // to encode, while those before and after it still go out.
  auto alone = batch_buildings({building(0), giant, building(2)});
  ASSERT_EQ(alone.size(), 3u);
  EXPECT_TRUE(alone[0].encode_frame().has_value());
  auto refused = alone[1].encode_frame();
  ASSERT_FALSE(refused.has_value());
  // The outer message names the failing message by its tag, 11 for Buildings.
  EXPECT_EQ(refused.error().message(), "messaggio server 11");
  EXPECT_EQ(alone[1].kind_name(), "Buildings");
  EXPECT_TRUE(alone[2].encode_frame().has_value());
}

// Log lines name a message by its variant: the name table follows the
// variant order to its end.
TEST(ServerMessages, KindNamesFollowTheVariants) {
  const std::pair<ServerMsg, std::string_view> cases[] = {
      {ServerMsg::Clock{}, "Clock"},       {ServerMsg::Units{}, "Units"},
      {ServerMsg::Buildings{}, "Buildings"}, {ServerMsg::Kicked{}, "Kicked"},
      {ServerMsg::ConsoleReply{}, "ConsoleReply"}, {ServerMsg::Weather{}, "Weather"},
  };
  // Weather is the last variant, so a name missing or added anywhere in the table would shift it
  // and fail here.
  for (const auto& [msg, name] : cases) EXPECT_EQ(msg.kind_name(), name);
}

TEST(Batching, IdListsByCount) {
  auto ids = [](std::size_t n) {
    std::vector<std::uint64_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = i + 1;
    return v;
  };
  struct Case {
    std::vector<ServerMsg> (*fn)(std::vector<std::uint64_t>);
    std::size_t limit;
    std::uint32_t tag;
  };
  for (auto c : {Case{batch_units_gone, 1'500, 6}, Case{batch_veins_depleted, 4'000, 9},
                 Case{batch_buildings_gone, 2'000, 12}, Case{batch_trees_felled, 4'000, 14},
                 Case{batch_trees_regrown, 4'000, 15}}) {
    // One id more than two full batches must give three messages; for 1,500 that is 3,001 ids. A
    // limit raised by even one would fit them into two.
    auto msgs = c.fn(ids(2 * c.limit + 1));
    ASSERT_EQ(msgs.size(), 3u);
    for (const auto& m : msgs) EXPECT_EQ(m.tag(), c.tag);
    // No ids means no message at all, not a message with an empty list.
    EXPECT_TRUE(c.fn({}).empty());
  }
  std::vector<VeinAmount> veins(8'001, VeinAmount{1, 2});
  EXPECT_EQ(batch_vein_amounts(veins).size(), 3u);
}

std::vector<std::uint32_t> tags(const std::vector<ServerMsg>& msgs) {
  std::vector<std::uint32_t> out;
  for (const auto& m : msgs) out.push_back(m.tag());
  return out;
}

TEST(JoinSequence, EmptyWorldAndFullWorld) {
  JoinSnapshot empty;
  empty.balance_json = "{}";
  // Balance, Clock, PlayerList, then the four resets.
  EXPECT_EQ(tags(join_sequence(empty)), (std::vector<std::uint32_t>{32, 0, 1, 4, 7, 13, 10}));

  JoinSnapshot full;
  for (std::uint64_t i = 0; i < 70; ++i) full.chat_backlog.push_back(chat_line(i));
  full.balance_json = "{}";
  full.time = 500;
  full.weather = {WeatherZone{0, 1, 0, 1}};
  full.started = true;
  full.territories = {make_territory_entry(pid(1), {0, 1, 0})};
  full.own_territory = Territory{{0, 1, 0}, 140.0};
  for (std::uint64_t i = 0; i < 1'501; ++i) full.units.push_back(unit(i, 1));
  full.depleted_veins = {4};
  full.vein_amounts = {{5, 6}};
  full.felled_trees = {7};
  full.buildings = {building(8)};
  auto seq = join_sequence(full);
  // Each reset comes directly before the records of its kind. Tag 5 appears twice because 1,501
  // units need a batch of 1,500 and one of 1. Depleted veins (9) precede vein amounts (8), so this
  // order is not simply ascending by tag.
  EXPECT_EQ(tags(seq), (std::vector<std::uint32_t>{29, 32, 0, 35, 1, 2, 18, 17, 4, 5, 5, 7, 9, 8, 13, 14, 10, 11}));
  auto& history = std::get<ServerMsg::ChatHistory>(seq[0].msg).lines;
  // The backlog is cut to its newest 60 lines, still oldest first: of 0 to 69, the first ten are
  // dropped.
  ASSERT_EQ(history.size(), 60u);
  EXPECT_EQ(history.front().seq, 10u);
  EXPECT_EQ(history.back().seq, 69u);
}

}  // namespace

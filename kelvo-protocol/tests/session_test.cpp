/*
 * Pins down the session vocabulary: the exact bytes of its records, and the pure functions that
 * bucket, sort, label and parse what players see. Records go through expect_round_trip, which
 * encodes, decodes, compares and then tries each truncated encoding. A few encodings are also
 * checked byte by byte, since a round trip alone would still pass if both directions changed
 * together. The remaining tests feed hand-made lists and boundary values to the helpers and
 * compare the results with literals. No state is shared between tests.
 */
#include <gtest/gtest.h>

#include "kelvo/core/calendar.hpp"
#include "kelvo/protocol/chat.hpp"
#include "kelvo/protocol/session.hpp"
#include "test_util.hpp"

using namespace protocol;
using protocol_test::expect_round_trip;
using protocol_test::hex;

namespace {

// Ids differ only in the repeated byte, so equal arguments give equal ids and a mix-up between two
// records shows up in a comparison.
PlayerId pid(std::uint8_t b) {
  PlayerId id;
  id.fill(b);
  return id;
}

TEST(SessionRecords, RoundTripWithEveryOptionalBothWays) {
  PlayerEntry ready{pid(1), "Ada", true, Territory{{0.0, 1.0, 0.0}, 140.0}, Vec3{0.1, 0.9, 0.2}, 100};
  PlayerEntry waiting{pid(2), "Bruno", false, std::nullopt, std::nullopt, 37};
  expect_round_trip(ready);
  expect_round_trip(waiting);
  expect_round_trip(LoadRow{true, 6, 6});
  expect_round_trip(ChatRecord{42, 1234.5, 1'700'000'000, ChatChannel::Whisper, pid(3), "Ada", "Bruno", "ciao ☺"});
  expect_round_trip(GuildInfo{7, "Lupi", pid(1), {{pid(1), "Ada"}, {pid(2), "0a1b2c3d"}}, {"Carla", "Dino"}});
  expect_round_trip(SocialEntry{pid(4), "Ada", false, LastSeen::WithinMonth, "Lupi",
                                {{"Adaia", {1, 2, 3}, 120, 3, true}, {"Colonia 5", {3, 2, 1}, 8, 1, false}}, 128, 2.5});
  expect_round_trip(WeatherZone{0.0f, 1.0f, 0.0f, 0.75f});
}

TEST(SessionRecords, ExactBytes) {
  // A Guild line: channel byte 02, absent addressee 00.
  ChatRecord line{1, 0.0, 2, ChatChannel::Guild, pid(0xAB), "a", std::nullopt, "b"};
  auto bytes = codec::to_bytes(line);
  // Sequence 1 takes one byte, the double 0.0 takes eight zero bytes, time 2 takes one byte, and
  // the last 02 is the channel. That makes 11 bytes before the sender's id.
  EXPECT_EQ(hex(std::span<const std::uint8_t>(bytes).first(11)), "01 00 00 00 00 00 00 00 00 02 02");
  // After those 11 bytes come the 32-byte id, "a" as length plus character, one byte for the
  // absent addressee, and "b" in two bytes: 48 in all. The addressee flag therefore sits at index
  // 45.
  EXPECT_EQ(bytes.size(), 1u + 8 + 1 + 1 + 32 + 2 + 1 + 2);
  EXPECT_EQ(bytes[11 + 32 + 2], 0x00);  // to_name absent

  // Four 4-byte floats with no header or padding.
  EXPECT_EQ(codec::to_bytes(WeatherZone{1.0f, 0.0f, 0.0f, 1.0f}).size(), 16u);
  EXPECT_EQ(hex(codec::to_bytes(GamePhase::Started)), "01");
  EXPECT_EQ(codec::from_bytes<GamePhase>(protocol_test::hex_bytes("02")).error().code(), codec::ErrorKind::BadValue);
  EXPECT_EQ(codec::from_bytes<LastSeen>(protocol_test::hex_bytes("07")).error().code(), codec::ErrorKind::BadValue);
  // The social list's recency is one byte each peer reads by number.
  const std::pair<LastSeen, const char*> seen_bytes[] = {
      {LastSeen::Online, "00"},      {LastSeen::Within24Hours, "01"}, {LastSeen::Within7Days, "02"},
      {LastSeen::Within14Days, "03"}, {LastSeen::WithinMonth, "04"},   {LastSeen::WithinYear, "05"},
      {LastSeen::OverYear, "06"}};
  for (const auto& [value, byte] : seen_bytes) EXPECT_EQ(hex(codec::to_bytes(value)), byte) << byte;
  EXPECT_EQ(codec::from_bytes<ChatChannel>(protocol_test::hex_bytes("04")).error().code(), codec::ErrorKind::BadValue);
}

TEST(SessionRecords, LastSeenBuckets) {
  const std::uint64_t now = 100'000'000;
  constexpr std::uint64_t DAY = calendar::CIVIL_DAY_SECS;
  struct Case {
    std::uint64_t age;
    LastSeen want;
  };
  // Each bucket includes its lower edge and excludes its upper one: an age of DAY - 1 is still
  // Within24Hours, while exactly DAY is already Within7Days. The value of now must stay above 365
  // * DAY, or the unsigned now - c.age would wrap.
  for (auto c : {Case{0, LastSeen::Within24Hours}, Case{DAY - 1, LastSeen::Within24Hours},
                 Case{DAY, LastSeen::Within7Days}, Case{7 * DAY - 1, LastSeen::Within7Days},
                 Case{7 * DAY, LastSeen::Within14Days}, Case{14 * DAY, LastSeen::WithinMonth},
                 Case{30 * DAY, LastSeen::WithinYear}, Case{365 * DAY - 1, LastSeen::WithinYear},
                 Case{365 * DAY, LastSeen::OverYear}}) {
    EXPECT_EQ(last_seen(false, now - c.age, now), c.want) << c.age;
  }
  // The timestamp lies 500 seconds after now, so a plain unsigned subtraction would wrap to a huge
  // age and report OverYear. The youngest bucket is expected instead.
  EXPECT_EQ(last_seen(false, now + 500, now), LastSeen::Within24Hours);  // a clock that went back
  EXPECT_EQ(last_seen(true, std::nullopt, now), LastSeen::Online);
  // Someone offline with no timestamp falls in the oldest bucket, whereas the online flag above
  // needs no timestamp at all.
  EXPECT_EQ(last_seen(false, std::nullopt, now), LastSeen::OverYear);
  EXPECT_EQ(last_seen_label(LastSeen::OverYear), "più di un anno");
  EXPECT_EQ(last_seen_label(LastSeen::Within24Hours), "ultime 24h");
}

TEST(SessionRecords, SocialOrderAndFigures) {
  std::vector<SocialEntry> list = {
      {pid(1), "Bruno", false, LastSeen::Within24Hours, {}, {}, 50, 0},
      {pid(2), "Zed", false, LastSeen::Within24Hours, {}, {}, 80, 0},
      {pid(3), "alba", false, LastSeen::Within24Hours, {}, {}, 50, 0},
      {pid(4), "Yves", true, LastSeen::Online, {}, {}, 1, 0},
  };
  // Yves comes first for being online, despite the lowest figure, 1. Zed follows with 80, and the
  // tie at 50 is broken by name without regard to case: by bytes, "Bruno" would precede "alba".
  sort_social_entries(list);
  std::vector<std::string> names;
  for (auto& e : list) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Yves", "Zed", "alba", "Bruno"}));

  EXPECT_EQ(social_years(calendar::YEAR_SECS * 3, 0.0), 3.0);
  // A second time later than the first gives 0, not a negative number of years, and so does an
  // absent one.
  EXPECT_EQ(social_years(10.0, 20.0), 0.0);
  EXPECT_EQ(social_years(10.0, std::nullopt), 0.0);
  EXPECT_EQ(village_name("Ada", true, 7), "Adaia");
  // Only the last three digits of the number appear, so 12'345 gives 345. With the flag true, as
  // above, the number is not shown.
  EXPECT_EQ(village_name("Ada", false, 12'345), "Colonia 345");
}

TEST(SessionRecords, PlayerListOrderAndLobbyLine) {
  std::vector<PlayerEntry> players = {{pid(1), "ab", true, {}, Vec3{1, 0, 0}, 100},
                                      {pid(2), "a", false, {}, {}, 0},
                                      {pid(3), "B", false, {}, {}, 0}};
  sort_player_entries(players);
  EXPECT_EQ(players[0].name, "B");  // bytes: 'B' < 'a'
  EXPECT_EQ(players[1].name, "a");  // a prefix comes first
  EXPECT_EQ(players[2].name, "ab");
  // 3 is the length of the list and 1 counts the entries whose ready flag is true; 8 and 2 are
  // passed in.
  EXPECT_EQ(lobby_line(players, 8, 2), "Giocatori 3/8 — pronti 1/2");
}

TEST(SessionRecords, WeatherKeepsTheNewestFour) {
  std::vector<WeatherZone> zones;
  // Levels 0 to 4 go in. The fifth push drops the oldest, level 0, which leaves 1 at the front and
  // 4 at the back.
  for (int i = 0; i < 5; ++i) push_weather_zone(zones, WeatherZone{0, 0, 1, static_cast<float>(i)});
  ASSERT_EQ(zones.size(), 4u);
  EXPECT_EQ(zones.front().level, 1.0f);
  EXPECT_EQ(zones.back().level, 4.0f);
  // The position is scaled to unit length before it is stored as floats, so (0, 0, 12742) becomes
  // (0, 0, 1).
  auto z = weather_zone_at({0.0, 0.0, 12742.0}, 0.5f);
  EXPECT_EQ(z, (WeatherZone{0.0f, 0.0f, 1.0f, 0.5f}));
}

TEST(ChatPrefix, Table) {
  struct Case {
    const char* line;
    std::optional<ChatChannel> channel;
    const char* rest;
  };
  // A prefix may be a letter, a digit or a word in either case. The run of blanks after it is
  // dropped, including tabs and the ideographic space U+3000, but trailing blanks of the message
  // stay. An unknown or empty word after the slash gives no channel.
  const Case cases[] = {
      {"/z hello there", ChatChannel::Zone, "hello there"},
      {"/G", ChatChannel::Global, ""},
      {"/gilda  ciao a tutti  ", ChatChannel::Guild, "ciao a tutti  "},
      {"/Sussurra\u3000Bruno hi", ChatChannel::Whisper, "Bruno hi"},
      {"/3\tx", ChatChannel::Guild, "x"},
      {"/mondo", ChatChannel::Global, ""},
      {"/ hi", std::nullopt, ""},
      {"/x hi", std::nullopt, ""},
      {"/", std::nullopt, ""},
      {"z hi", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto got = chat::parse_channel_prefix(c.line);
    // Stops the test on a mismatch, so *c.channel below is read only when both sides hold a value.
    ASSERT_EQ(got.has_value(), c.channel.has_value()) << c.line;
    if (got) {
      EXPECT_EQ(got->first, *c.channel) << c.line;
      EXPECT_EQ(got->second, c.rest) << c.line;
    }
  }
  EXPECT_EQ(chat_channel_name(ChatChannel::Whisper), "Whisper");
}

}  // namespace

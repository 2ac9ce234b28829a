// The chat step: cleaning, mutes, the rate limit, the four channels, the
// history for joining players and the day log.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <future>
#include <iostream>
#include <optional>

#include "kelvo/base/file.hpp"
#include "kelvo/base/unicode.hpp"
#include "kelvo/base/utf8.hpp"
#include "kelvo/server/chat/chat.hpp"
#include "kelvo/server/net/newcomers.hpp"
#include "kelvo/testing/log_capture.hpp"
#include "kelvo/testing/temp_dir.hpp"

#include "persist_fixture.hpp"

using namespace server;
using namespace server::testing;
using protocol::ChatChannel;
using protocol::ChatRecord;
namespace fs = std::filesystem;

namespace {

// 2025-03-07 12:00:00 UTC.
constexpr std::uint64_t MARCH_7_NOON = 1'741'348'800;

struct ChatWorld {
  World w{WorldSettings{}};
  std::uint64_t now = MARCH_7_NOON;

  ChatWorld() {
    w.wall_clock = [this] { return now; };
  }

  PlayerSession& join(std::uint8_t id, std::string name, std::optional<Vec3> centre = std::nullopt) {
    auto& s = w.sessions.contains(pid(id)) ? w.sessions.at(pid(id)) : w.sessions.add(pid(id));
    s.id = pid(id);
    s.name = std::move(name);
    s.reported_center = centre;
    return s;
  }
  void say(std::uint8_t from, ChatChannel channel, std::string_view text, std::optional<std::string> to = {}) {
    chat::handle_chat(w, pid(from), channel, text, to);
  }
  // The chat lines and notices one player received since the last look.
  std::vector<ChatRecord> lines(std::uint8_t id) {
    std::vector<ChatRecord> out;
    for (auto& m : drain(w.sessions.at(pid(id)))) {
      if (auto* c = std::get_if<ServerMsg::Chat>(&m.msg)) out.push_back(c->line);
    }
    return out;
  }
  std::vector<std::string> notices(std::uint8_t id) {
    std::vector<std::string> out;
    for (auto& m : drain(w.sessions.at(pid(id)))) {
      if (auto* n = std::get_if<ServerMsg::Notice>(&m.msg)) out.push_back(n->text);
    }
    return out;
  }
};

std::string repeat(std::string_view unit, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

TEST(ChatText, CleaningAndTheCut) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {repeat("x", 401), repeat("x", 400)},
      {" " + repeat("y", 400), repeat("y", 399)},  // cut first, then trimmed
      {"a\tb", "ab"},
      {"\x01\x1f\x7f  \n ", ""},
      {repeat("\xc3\xa9", 401), repeat("\xc3\xa9", 400)},  // characters, not bytes
      {"a\xc2\x85z\xc2\x9f", "az"},                         // C1 controls
      {"\xe2\x80\x83hi\xe2\x80\x83", "hi"},                 // Unicode white space trimmed
      // Direction controls: overrides, embeddings, isolates and marks.
      {"evil\xe2\x80\xaetxt.exe", "eviltxt.exe"},              // U+202E
      {"\xe2\x80\xaa" "a" "\xe2\x80\xab" "b" "\xe2\x80\xac" "c" "\xe2\x80\xad" "d", "abcd"},  // U+202A-U+202D
      {"\xe2\x81\xa6x\xe2\x81\xa7y\xe2\x81\xa8z\xe2\x81\xa9", "xyz"},   // U+2066-U+2069
      {"\xe2\x80\x8el\xe2\x80\x8fr\xd8\x9c", "lr"},                       // U+200E, U+200F, U+061C
      {repeat("\xe2\x80\xae", 500) + repeat("z", 401), repeat("z", 400)},  // not counted
      {"\xe2\x80\xae \xe2\x80\xae", ""},
      // Zero-width and other format characters, fillers that draw as
      // blanks, line and paragraph separators.
      {"Ma\u200brio", "Mario"},
      {"a\u00adb\u2060c\ufeffd\u200c\u200de", "abcde"},
      {"riga\u2028falsa\u2029", "rigafalsa"},
      {"\u3164\u200b \u115f", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(chat::clean_text(c.in), c.out) << c.in;
}

// What one player writes reaches the others without a direction control, on
// every channel and in a whisper's target, and the log holds none either;
// nor any other invisible character: a zero-width or format character would
// make a line or a whisper's name look like another, a line separator would
// break the line on the others' screens and in the log.
TEST(ChatText, NoDirectionControlReachesAnotherPlayer) {
  kelvo::testing::TempDir dir("kelvo-chat");
  ChatWorld cw;
  chat::set_log_dir(cw.w, dir / "chat");
  cw.join(1, "ada", at(0, 0));
  cw.join(2, "bob", at(10, 0));
  cw.w.guilds.restore(Guild{GuildId{1}, "lupi", pid(1), {pid(1), pid(2)}, {}});
  const std::string hidden[] = {"\xe2\x80\xae", "\u200b", "\u200d", "\u00ad", "\ufeff", "\u2060", "\u2028", "\u3164"};
  for (const std::string& h : hidden) {
    for (const ChatChannel channel : {ChatChannel::Global, ChatChannel::Zone, ChatChannel::Guild, ChatChannel::Whisper}) {
      SCOPED_TRACE(fmt::format("{} U+{:04x}", protocol::chat_channel_name(channel),
                               static_cast<std::uint32_t>(kelvo::utf8_code_point(h, 0))));
      const std::optional<std::string> to =
          channel == ChatChannel::Whisper ? std::optional(h + "b" + h + "ob") : std::nullopt;
      cw.say(1, channel, "ciao " + h + "gnp.exe", to);
      const auto got = cw.lines(2);
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].text, "ciao gnp.exe");
      EXPECT_EQ(kelvo::drop_invisible(got[0].to_name.value_or("")), got[0].to_name.value_or(""));
      if (to) {
        EXPECT_EQ(got[0].to_name, "bob");
      }
    }
    // A minute later each time: the chat's pace would drop the later lines.
    cw.now += 60;
  }
  std::ifstream log(dir / "chat" / "2025-03-07.jsonl");
  std::string all(std::istreambuf_iterator<char>(log), {});
  for (const std::string& h : hidden) EXPECT_EQ(all.find(h), std::string::npos) << h;
  EXPECT_EQ(all.find("\\u202e"), std::string::npos);
}

TEST(ChatChannels, Recipients) {
  ChatWorld cw;
  cw.join(1, "ada", at(0, 0));
  cw.join(2, "Bob", at(1300, 0));  // within 700/6371 rad (1400 units)
  cw.join(3, "carla", at(2000, 0));  // beyond 700/6371 rad
  cw.join(4, "dino");               // never reported a view
  auto everybody = [&] { for (int i = 1; i <= 4; ++i) cw.lines(static_cast<std::uint8_t>(i)); };

  cw.say(1, ChatChannel::Global, "ciao");
  for (std::uint8_t i = 1; i <= 4; ++i) EXPECT_EQ(cw.lines(i).size(), 1u) << int(i);

  cw.say(1, ChatChannel::Zone, "vicini?");
  EXPECT_EQ(cw.lines(1).size(), 1u);
  EXPECT_EQ(cw.lines(2).size(), 1u);
  EXPECT_TRUE(cw.lines(3).empty());
  EXPECT_TRUE(cw.lines(4).empty());
  cw.say(4, ChatChannel::Zone, "nessuno?");  // no focus: only itself
  EXPECT_EQ(cw.lines(4).size(), 1u);
  EXPECT_TRUE(cw.lines(1).empty());

  // Whispers: the name trimmed and lower-cased, to_name as typed.
  cw.say(1, ChatChannel::Whisper, "psst", "  bOB ");
  auto got = cw.lines(2);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].to_name, "  bOB ");
  EXPECT_EQ(cw.lines(1).size(), 1u);
  EXPECT_TRUE(cw.lines(3).empty());
  cw.say(1, ChatChannel::Whisper, "me", "ada");
  EXPECT_EQ(cw.lines(1).size(), 1u);
  cw.say(1, ChatChannel::Whisper, "chi?", "zeno");
  cw.say(1, ChatChannel::Whisper, "a chi?");
  EXPECT_EQ(cw.notices(1), (std::vector<std::string>{"nessun giocatore con quel nome è collegato",
                                                     "nessun giocatore con quel nome è collegato"}));

  // Guilds: no guild is a notice; members and the sender get the line.
  cw.say(3, ChatChannel::Guild, "gilda?");
  EXPECT_EQ(cw.notices(3), std::vector<std::string>{"non sei in nessuna gilda"});
  cw.w.guilds.restore(Guild{GuildId{1}, "lupi", pid(1), {pid(1), pid(2), pid(9)}, {}});
  everybody();
  cw.say(2, ChatChannel::Guild, "lupi!");
  EXPECT_EQ(cw.lines(1).size(), 1u);
  EXPECT_EQ(cw.lines(2).size(), 1u);
  EXPECT_TRUE(cw.lines(3).empty());

  // Sequence numbers follow one another whatever the channel; the records
  // carry sender, time and channel.
  const auto& h = cw.w.chat_state.history;
  for (std::size_t i = 1; i < h.size(); ++i) EXPECT_EQ(h[i].record.seq, h[i - 1].record.seq + 1);
  EXPECT_EQ(h.back().record.from_name, "Bob");
  EXPECT_EQ(h.back().record.unix, MARCH_7_NOON);
  EXPECT_EQ(h.back().record.channel, ChatChannel::Guild);
  EXPECT_FALSE(h.back().record.to_name);
}

TEST(ChatLimits, MutesAndTheRate) {
  ChatWorld cw;
  cw.join(1, "ada");
  // Muted until 2025-03-07 14:05:59 UTC.
  const std::uint64_t until = MARCH_7_NOON + 2 * 3600 + 5 * 60 + 59;
  cw.w.chat_mutes.mute(pid(1), until);
  cw.say(1, ChatChannel::Global, "zitto?");
  EXPECT_EQ(cw.notices(1), std::vector<std::string>{"non puoi scrivere in chat fino a 2025-03-07 14:05 UTC"});
  EXPECT_EQ(cw.w.chat_state.rate.count(pid(1), cw.now, chat::RATE_WINDOW), 0u);
  cw.now = until;
  cw.say(1, ChatChannel::Global, "eccomi");
  EXPECT_EQ(cw.lines(1).size(), 1u);
  EXPECT_FALSE(cw.w.chat_mutes.contains(pid(1)));

  // Twenty a minute; an empty text does not count; a refused whisper does.
  cw.now = MARCH_7_NOON + 10'000;
  const std::uint64_t first = cw.now;
  cw.say(1, ChatChannel::Whisper, "a chi?", "zeno");
  for (int i = 0; i < 25; ++i) {
    cw.say(1, ChatChannel::Global, "  ");
    cw.say(1, ChatChannel::Global, "spam");
    cw.now += 1;
  }
  EXPECT_EQ(cw.lines(1).size(), 19u);
  cw.now = first + 59;
  cw.say(1, ChatChannel::Global, "ancora?");
  EXPECT_TRUE(cw.lines(1).empty());
  cw.now = first + 60;  // the oldest counted one is a minute old
  cw.say(1, ChatChannel::Global, "ora sì");
  EXPECT_EQ(cw.lines(1).size(), 1u);
}

// A player id of any number (pid has 255).
PlayerId key(std::uint32_t n) {
  PlayerId id{};
  for (int i = 0; i < 4; ++i) id[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
  id[31] = 0xee;
  return id;
}

AddressGroup ip(const char* text) { return asio::ip::make_address(text); }

// What one bystander reads in a minute from the keys of one address: a key
// costs nothing, so five fresh ones put no more on its screen than one, on
// every channel that reaches it; keys of other addresses and the staff have
// their own figures.
TEST(ChatLimits, FreshKeysOfOneAddressShareOneRate) {
  struct Case {
    const char* what;
    ChatChannel channel;
    std::vector<const char*> addresses;  // one key each
    bool spectators;
    protocol::Role role;
    std::size_t read;  // by the bystander, of 5 × 20 lines
  };
  using R = protocol::Role;
  const Case cases[] = {
      {"five spectators of one address, global", ChatChannel::Global, {"10.0.0.7", "10.0.0.7", "10.0.0.7", "10.0.0.7", "10.0.0.7"}, true, R::User, 20},
      {"five of one address, whispers", ChatChannel::Whisper, {"10.0.0.7", "10.0.0.7", "10.0.0.7", "10.0.0.7", "10.0.0.7"}, true, R::User, 20},
      {"five of one address, zone", ChatChannel::Zone, {"10.0.0.7", "10.0.0.7", "10.0.0.7", "10.0.0.7", "10.0.0.7"}, true, R::User, 20},
      {"five players of one address, guild", ChatChannel::Guild, {"10.0.0.7", "10.0.0.7", "10.0.0.7", "10.0.0.7", "10.0.0.7"}, false, R::User, 20},
      {"five of one IPv6 /64", ChatChannel::Global, {"2001:db8::1", "2001:db8::2", "2001:db8::3", "2001:db8::4", "2001:db8::5"}, true, R::User, 20},
      {"five addresses", ChatChannel::Global, {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"}, true, R::User, 100},
      {"five gm of one address", ChatChannel::Global, {"10.0.0.7", "10.0.0.7", "10.0.0.7", "10.0.0.7", "10.0.0.7"}, false, R::Gm, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChatWorld cw;
    cw.join(1, "bystander", at(0, 0)).address_group = ip("192.0.2.1");
    std::vector<PlayerId> members{pid(1)};
    for (std::size_t k = 0; k < c.addresses.size(); ++k) {
      const std::uint8_t id = static_cast<std::uint8_t>(10 + k);
      PlayerSession& s = cw.join(id, fmt::format("k{}", k), at(10, 0));
      s.address_group = server::net::address_group(ip(c.addresses[k]));
      s.spectator = c.spectators;
      s.role = c.role;
      members.push_back(pid(id));
    }
    cw.w.guilds.restore(Guild{GuildId{1}, "tutti", pid(1), members, {}});
    for (int line = 0; line < 20; ++line) {
      for (std::size_t k = 0; k < c.addresses.size(); ++k) {
        cw.say(static_cast<std::uint8_t>(10 + k), c.channel, fmt::format("riga {}", line), "bystander");
      }
      cw.now += 2;
    }
    EXPECT_EQ(cw.lines(1).size(), c.read);
    // A minute on, the address has its figure again.
    cw.now += 60;
    cw.say(10, c.channel, "di nuovo", "bystander");
    EXPECT_EQ(cw.lines(1).size(), 1u);
  }
}

// A muted griefer who comes back under a fresh key of the same address stays
// quiet: the mute holds the address group too, for at most an hour of it.
// The staff of the group, a key the staff spare and other addresses speak;
// unmuting the griefer lifts the group's mute.
TEST(ChatLimits, AMuteHoldsTheAddressForAWhile) {
  const std::uint64_t hour = chat::GROUP_MUTE_SECS;
  struct Case {
    const char* what;
    double mute_minutes;
    const char* fresh_address;  // the fresh key's
    protocol::Role fresh_role;
    std::uint64_t later;         // seconds after the mute
    bool spare_fresh;            // the staff unmute the fresh key
    bool unmute_griefer;
    bool heard;                  // the fresh key's line reaches the bystander
  };
  using R = protocol::Role;
  const Case cases[] = {
      {"a fresh key of the address", 60, "10.0.0.7", R::User, 10, false, false, false},
      {"a fresh key of another address", 60, "10.0.0.8", R::User, 10, false, false, true},
      {"a fresh gm of the address", 60, "10.0.0.7", R::Gm, 10, false, false, true},
      {"a key the staff unmuted", 60, "10.0.0.7", R::User, 10, true, false, true},
      {"after the griefer's unmute", 60, "10.0.0.7", R::User, 10, false, true, true},
      {"a day's mute, after an hour", 24 * 60, "10.0.0.7", R::User, hour, false, false, true},
      {"a day's mute, just before the hour", 24 * 60, "10.0.0.7", R::User, hour - 1, false, false, false},
      {"a 5 minute mute, after 5 minutes", 5, "10.0.0.7", R::User, 300, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChatWorld cw;
    cw.join(1, "bystander").address_group = ip("192.0.2.1");
    PlayerSession& griefer = cw.join(2, "griefer");
    griefer.address_group = ip("10.0.0.7");
    griefer.spectator = true;
    const std::uint64_t until = cw.now + static_cast<std::uint64_t>(c.mute_minutes * 60);
    chat::mute_player(cw.w, pid(2), until);
    // Back under a fresh key.
    cw.w.sessions.remove(pid(2));
    PlayerSession& fresh = cw.join(3, "innocente");
    fresh.address_group = ip(c.fresh_address);
    fresh.spectator = true;
    fresh.role = c.fresh_role;
    if (c.spare_fresh) EXPECT_TRUE(chat::unmute_player(cw.w, pid(3)));
    if (c.unmute_griefer) EXPECT_TRUE(chat::unmute_player(cw.w, pid(2)));
    cw.now += c.later;
    cw.say(3, ChatChannel::Global, "sono nuovo");
    EXPECT_EQ(cw.lines(1).size(), c.heard ? 1u : 0u);
    const auto told = cw.notices(3);
    if (c.heard) {
      EXPECT_TRUE(told.empty());
    } else {
      EXPECT_EQ(told, std::vector<std::string>{fmt::format("non puoi scrivere in chat fino a {}",
                                                          protocol::format_unix_time(std::min(until, MARCH_7_NOON + hour)))});
    }
  }
}

// The rate tables forget the senders whose minute is over: keys that each
// say one line and go leave no trace a minute on, whatever their number.
TEST(ChatLimits, TheRateTablesForgetWhoIsGone) {
  ChatWorld cw;
  for (std::uint32_t n = 0; n < 10'000; ++n) {
    const PlayerId id = key(n);
    PlayerSession& s = cw.w.sessions.add(id);
    s.id = id;
    s.name = "passante";
    s.address_group = AddressGroup(asio::ip::address_v4(0x0a000000 + n));
    chat::handle_chat(cw.w, id, ChatChannel::Global, "ciao", {});
    cw.w.sessions.remove(id);
    if (n % 10 == 9) cw.now += 1;
  }
  // Ten keys a second: the last minute's 600 and what the sweeps let wait.
  EXPECT_LE(cw.w.chat_state.rate.sources(), 2 * 600u + 64u);
  EXPECT_LE(cw.w.chat_state.group_rate.sources(), 2 * 600u + 64u);
}

TEST(ChatHistory, KeptAndGivenToJoiningPlayers) {
  ChatWorld cw;
  cw.join(1, "ada");
  cw.join(2, "bob");
  cw.join(3, "carla");
  cw.w.guilds.restore(Guild{GuildId{1}, "lupi", pid(1), {pid(1), pid(2)}, {}});
  cw.w.guilds.restore(Guild{GuildId{2}, "orsi", pid(3), {pid(3)}, {}});
  auto say_each_minute = [&](std::uint8_t from, ChatChannel c, std::string text, std::optional<std::string> to = {}) {
    cw.say(from, c, text, std::move(to));
    cw.now += 60;
  };
  say_each_minute(2, ChatChannel::Guild, "lupi");
  say_each_minute(3, ChatChannel::Guild, "orsi");  // its only member: still a line to itself
  say_each_minute(2, ChatChannel::Whisper, "per ada", "ada");
  say_each_minute(1, ChatChannel::Whisper, "per bob", "bob");
  say_each_minute(3, ChatChannel::Zone, "zona");
  std::vector<std::string> seen;
  for (const auto& r : chat::history_for(cw.w, pid(1))) seen.push_back(r.text);
  // Carla's zone line reached only herself (she reported no view).
  EXPECT_EQ(seen, (std::vector<std::string>{"lupi", "per bob"}));

  for (int i = 0; i < 300; ++i) say_each_minute(3, ChatChannel::Global, fmt::format("m{}", i));
  const auto& h = cw.w.chat_state.history;
  ASSERT_EQ(h.size(), 240u);
  EXPECT_EQ(h.front().record.text, "m60");
  const auto backlog = chat::history_for(cw.w, pid(1));
  ASSERT_EQ(backlog.size(), 60u);
  EXPECT_EQ(backlog.front().text, "m240");
  EXPECT_EQ(backlog.back().text, "m299");
}

// Whispers go to the one player of a name or to nobody, and what a sender
// types as the name is bounded before it is matched, kept or logged.
TEST(ChatWhisper, SharedNamesReachNobodyAndTargetsAreCapped) {
  kelvo::testing::TempDir dir("kelvo-chat");
  ChatWorld cw;
  chat::set_log_dir(cw.w, dir / "chat");
  cw.join(1, "ada");
  cw.join(2, "bob");
  cw.join(3, "Bob");  // an impersonator of bob, with another id
  cw.join(4, "carla");
  struct Case {
    const char* what;
    std::string to;
    std::vector<std::uint8_t> reached;  // besides the sender
    std::optional<std::string> kept;    // the record's to_name
  };
  const std::string padded = "carla" + std::string(1 << 20, ' ');
  const std::string tabs = "carla" + std::string(1 << 20, '\v');  // six bytes each as JSON
  const Case cases[] = {
      {"a name two players share", "BOB", {}, std::nullopt},
      {"a name followed by a mebibyte of blanks", padded, {4}, "carla" + std::string(24, ' ')},
      {"a name, blanks past the cap, and more", "carla" + std::string(60, ' ') + "x", {}, std::nullopt},
      {"controls dropped first", "car\x01\x0bla\x7f", {4}, "carla"},
      {"a mebibyte of vertical tabs after the name", tabs, {4}, "carla"},
      {"a name longer than any", "carla" + std::string(30, 'x'), {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (std::uint8_t i = 1; i <= 4; ++i) cw.lines(i);
    cw.notices(1);
    cw.say(1, ChatChannel::Whisper, "psst", c.to);
    for (std::uint8_t i = 2; i <= 4; ++i) {
      const bool reached = std::find(c.reached.begin(), c.reached.end(), i) != c.reached.end();
      EXPECT_EQ(cw.lines(i).size(), reached ? 1u : 0u) << int(i);
    }
    if (c.kept) {
      ASSERT_EQ(cw.w.chat_state.history.back().record.text, "psst");
      EXPECT_EQ(cw.w.chat_state.history.back().record.to_name, c.kept);
    } else {
      EXPECT_EQ(cw.notices(1), std::vector<std::string>{c.reached.empty() && c.to == "BOB"
                                                            ? std::string(chat::WHISPER_AMBIGUOUS)
                                                            : "nessun giocatore con quel nome è collegato"});
    }
  }
  // No line of the log holds more than a whole name's worth of target.
  std::ifstream log(dir / "chat" / "2025-03-07.jsonl");
  for (std::string line; std::getline(log, line);) EXPECT_LT(line.size(), 512u) << line.substr(0, 80);
}

// A joining player reads only what it could have heard: its guild's lines
// (not those of a guild it left), the zone lines said where it stands now,
// its own whispers and zone lines, and every global line.
TEST(ChatHistory, AJoinerReadsOnlyWhatItCouldHaveHeard) {
  ChatWorld cw;
  cw.join(1, "ada", at(0, 0));
  cw.join(2, "bob", at(1300, 0));
  cw.join(3, "carla", at(5000, 0));
  cw.join(4, "dino");
  cw.w.guilds.restore(Guild{GuildId{1}, "lupi", pid(1), {pid(1), pid(2)}, {}});
  cw.w.guilds.restore(Guild{GuildId{2}, "orsi", pid(3), {pid(3), pid(4)}, {}});
  cw.say(2, ChatChannel::Guild, "lupi");
  cw.say(3, ChatChannel::Guild, "orsi");
  cw.say(4, ChatChannel::Guild, "dino agli orsi");
  cw.say(1, ChatChannel::Zone, "qui da ada");
  cw.say(3, ChatChannel::Zone, "qui da carla");
  cw.say(4, ChatChannel::Zone, "dino da nessun posto");
  cw.say(3, ChatChannel::Whisper, "per dino", "dino");
  cw.say(2, ChatChannel::Global, "a tutti");
  // Dino moves from the bears to the wolves, and now stands next to ada.
  cw.w.guilds.leave(pid(4));
  cw.w.guilds.admit(GuildId{1}, pid(4));
  cw.join(4, "dino", at(200, 0));

  const struct {
    std::uint8_t joiner;
    std::vector<std::string> lines;
  } cases[] = {
      {1, {"lupi", "qui da ada", "a tutti"}},
      {3, {"orsi", "dino agli orsi", "qui da carla", "per dino", "a tutti"}},
      {4, {"lupi", "qui da ada", "dino da nessun posto", "a tutti"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> seen;
    for (const auto& r : chat::history_for(cw.w, pid(c.joiner))) seen.push_back(r.text);
    EXPECT_EQ(seen, c.lines) << int(c.joiner);
  }
}

TEST(ChatLog, DayFilesAndPruning) {
  kelvo::testing::TempDir dir("kelvo-chat");
  ChatWorld cw;
  cw.join(1, "ada \"la\"");
  // Without a folder nothing is written.
  cw.say(1, ChatChannel::Global, "niente log");

  // Ten days of files; at noon the seven days before today and today stay.
  const fs::path log = dir / "chat";
  fs::create_directories(log / "2025-02-25.jsonl");  // a folder: cannot go
  for (int day = 26; day <= 28; ++day) std::ofstream(log / fmt::format("2025-02-{}.jsonl", day)) << "x\n";
  for (int day = 1; day <= 7; ++day) std::ofstream(log / fmt::format("2025-03-0{}.jsonl", day)) << "x\n";
  for (const char* keep : {"2025-02-01.txt", "notes.jsonl", ".jsonl"}) std::ofstream(log / keep) << "x\n";
  kelvo::testing::LogCapture captured("kelvo_server::chat");
  chat::set_log_dir(cw.w, log);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(log)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".jsonl", "2025-02-01.txt", "2025-02-25.jsonl", "2025-02-28.jsonl",
                                            "2025-03-01.jsonl", "2025-03-02.jsonl", "2025-03-03.jsonl",
                                            "2025-03-04.jsonl", "2025-03-05.jsonl", "2025-03-06.jsonl",
                                            "2025-03-07.jsonl", "notes.jsonl"}));
  EXPECT_EQ(captured.count("chat: 2025-02-25.jsonl non cancellato: "), 1u);

  cw.say(1, ChatChannel::Whisper, "ciao\n", "Ada \"La\"");
  cw.now = MARCH_7_NOON + 12 * 3600;  // the first message after midnight
  cw.say(1, ChatChannel::Global, "buongiorno");
  auto text = [](const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  std::string from = "[1";
  for (int i = 1; i < 32; ++i) from += ",0";
  from += "]";
  EXPECT_EQ(text(log / "2025-03-07.jsonl"),
            "x\n{\"seq\":2,\"game_time\":0.0,\"unix\":1741348800,\"channel\":\"Whisper\",\"from\":" + from +
                ",\"from_name\":\"ada \\\"la\\\"\",\"to_name\":\"Ada \\\"La\\\"\",\"text\":\"ciao\"}\n");
  EXPECT_EQ(text(log / "2025-03-08.jsonl"),
            "{\"seq\":3,\"game_time\":0.0,\"unix\":1741392000,\"channel\":\"Global\",\"from\":" + from +
                ",\"from_name\":\"ada \\\"la\\\"\",\"to_name\":null,\"text\":\"buongiorno\"}\n");
  // The change of day pruned what had just expired.
  EXPECT_FALSE(fs::exists(log / "2025-02-28.jsonl"));
  EXPECT_TRUE(fs::exists(log / "2025-03-01.jsonl"));

  // A folder that cannot be made leaves the log off.
  ChatWorld off;
  std::ofstream(dir / "file") << "x";
  chat::set_log_dir(off.w, dir / "file" / "chat");
  EXPECT_FALSE(off.w.chat_state.log_dir);
  EXPECT_EQ(captured.count("chat: cartella log non creabile ("), 1u);
}

// A disk that fills up while the chat log is written: the writes through the
// file calls take `room` bytes more (the last of them a short write), then
// each one fails with ENOSPC, until the disk is let go.
class FillingDisk {
 public:
  explicit FillingDisk(long room) {
    room_ = room;
    calls_ = kelvo::system_file_calls();
    calls_.write = &write;
    previous_ = kelvo::set_file_calls(&calls_);
  }
  ~FillingDisk() { kelvo::set_file_calls(previous_); }
  FillingDisk(const FillingDisk&) = delete;
  FillingDisk& operator=(const FillingDisk&) = delete;

 private:
  static ssize_t write(int fd, const void* buf, std::size_t n) {
    const long room = room_.load();
    if (room == 0) {
      errno = ENOSPC;
      return -1;
    }
    const ssize_t w = kelvo::system_file_calls().write(fd, buf, std::min<std::size_t>(n, static_cast<std::size_t>(room)));
    if (w > 0) room_ -= w;
    return w;
  }
  static inline std::atomic<long> room_{0};
  kelvo::FileCalls calls_{};
  const kelvo::FileCalls* previous_ = nullptr;
};

// The sequence numbers of a day file's lines; -1 for a line that is no
// whole record, and a last -1 when the file does not end with a line end.
std::vector<long> logged_seqs(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  std::vector<long> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    constexpr std::string_view head = "{\"seq\":";
    const bool whole = end != std::string::npos && line.starts_with(head) && line.ends_with("}") &&
                       std::count(line.begin(), line.end(), '{') == 1;
    out.push_back(whole ? std::stol(line.substr(head.size())) : -1);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

// While one lives, a file may only grow (chattr +a): it cannot be cut, nor
// written but at its end. Nothing when the file system has no such flag.
class AppendOnly {
 public:
  explicit AppendOnly(const fs::path& p) : fd_(::open(p.c_str(), O_RDONLY | O_CLOEXEC)) {
    int flags = 0;
    if (fd_ >= 0 && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_APPEND_FL;
      set_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
    }
  }
  ~AppendOnly() {
    int flags = 0;
    if (set_ && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_APPEND_FL;
      ::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  AppendOnly(const AppendOnly&) = delete;
  AppendOnly& operator=(const AppendOnly&) = delete;
  bool set() const { return set_; }

 private:
  int fd_;
  bool set_ = false;
};

// A line of the chat log is there whole or not at all: a disk that fills up
// in the middle of one, or a server killed while writing one, never leaves a
// piece that the next record is glued onto; in a file that may only grow,
// where the piece cannot be cut, it is ended with a line end of its own.
TEST(ChatLog, ALineIsAppendedWholeOrNotAtAll) {
  struct Case {
    const char* what;
    std::string before;  // the day file's bytes before the first message
    long room;           // bytes the disk takes of the second message; -1: all
    bool append_only;
    std::vector<long> seqs;
  };
  const std::string whole_line = "{\"seq\":9,\"game_time\":0.0}\n";
  const Case cases[] = {
      {"the disk fills up in the middle of a line", "", 40, false, {1, 3}},
      {"the disk is full before the line starts", "", 0, false, {1, 3}},
      {"a line torn by a server killed while writing it", whole_line + "{\"seq\":8,\"game_ti", -1, false, {9, 1, 2, 3}},
      {"a file that is only a torn line", "{\"seq\":8,\"ga", -1, false, {1, 2, 3}},
      {"a torn line in a file that may only grow", whole_line + "{\"seq\":8,\"game_ti", -1, true, {9, -1, 1, 2, 3}},
      {"a disk that fills up under a file that may only grow", whole_line, 40, true, {9, 1, -1, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kelvo::testing::TempDir dir("kelvo-chat");
    const fs::path log = dir / "chat";
    fs::create_directories(log);
    const fs::path day = log / "2025-03-07.jsonl";
    if (!c.before.empty()) std::ofstream(day, std::ios::binary) << c.before;
    std::optional<AppendOnly> only_grows;
    if (c.append_only) {
      only_grows.emplace(day);
      if (!only_grows->set()) {
        std::cerr << "no append-only files here (" << day << "): case skipped\n";
        continue;
      }
    }
    ChatWorld cw;
    cw.join(1, "ada");
    chat::set_log_dir(cw.w, log);
    kelvo::testing::LogCapture captured("kelvo_server::chat");
    cw.say(1, ChatChannel::Global, "prima");
    if (c.room >= 0) {
      FillingDisk full(c.room);
      cw.say(1, ChatChannel::Global, std::string(200, 'z'));
    } else {
      cw.say(1, ChatChannel::Global, "seconda");
    }
    cw.say(1, ChatChannel::Global, "terza");
    EXPECT_EQ(logged_seqs(day), c.seqs);
    EXPECT_EQ(captured.count("chat: log non scritto su " + day.string() + ": "), c.room >= 0 ? 1u : 0u)
        << captured.text();
    const bool torn = (!c.before.empty() && !c.before.ends_with('\n')) || (c.append_only && c.room > 0);
    EXPECT_EQ(captured.count("chat: " + day.string() + " finiva con una riga a metà"), torn ? 1u : 0u)
        << captured.text();
  }
}

// A pipe in the place of the day file is no log: its lines would go to
// whoever reads it, or nowhere, and a writer that waited on a full one would
// hold the world lock and stop the server. The record is not written, and
// the log says why.
TEST(ChatLog, APipeInTheDayFilesPlaceIsNotWrittenTo) {
  kelvo::testing::TempDir dir("kelvo-chat");
  const fs::path log = dir / "chat";
  fs::create_directories(log);
  const fs::path day = log / "2025-03-07.jsonl";
  ASSERT_EQ(::mkfifo(day.c_str(), 0600), 0);
  // Someone holds it open and never reads; the pipe holds one page.
  const int reader = ::open(day.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ::fcntl(reader, F_SETPIPE_SZ, 4096);
  ChatWorld cw;
  cw.join(1, "ada");
  chat::set_log_dir(cw.w, log);
  kelvo::testing::LogCapture captured("kelvo_server::chat");
  auto said = std::async(std::launch::async, [&] {
    for (int i = 0; i < 12; ++i) cw.say(1, ChatChannel::Global, std::string(400, 'z'));
  });
  const bool returned = said.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  EXPECT_TRUE(returned) << "the chat waits on the pipe";
  // Let a waiting writer go.
  char buf[4096];
  while (said.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) (void)::read(reader, buf, sizeof buf);
  ::close(reader);
  EXPECT_EQ(captured.count("chat: log non scritto su " + day.string() + ": non è un file regolare"), 12u)
      << captured.text();
  struct stat st {};
  ASSERT_EQ(::lstat(day.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe stays as it is";
}

// Pruning deletes only day files, and those by their date alone: the folder
// is the log's, but not everything in it, and whispers older than a week go
// however long the server stood still. A clock set back keeps what is dated
// after its today.
TEST(ChatLog, PruningTakesOnlyOldDayFiles) {
  constexpr std::uint64_t DAY = 86'400;
  // Files besides the log's, all of them older than any cut-off by name.
  const std::vector<std::string> others = {"2025-export.jsonl", "0-pinned.jsonl", ".jsonl",     "2025-13-01.jsonl",
                                           "2025-02-30x.jsonl", "1999-1-01.jsonl", "2025-00-10.jsonl",
                                           "2025-02-00.jsonl",  "2025-02-01.jsonl.bak"};
  // Ten day files, 26 February to 7 March 2025.
  std::vector<std::string> days;
  for (int d = 26; d <= 28; ++d) days.push_back(fmt::format("2025-02-{}.jsonl", d));
  for (int d = 1; d <= 7; ++d) days.push_back(fmt::format("2025-03-0{}.jsonl", d));
  const std::vector<std::string> last_eight(days.begin() + 2, days.end());
  const std::vector<std::string> last_five(days.begin() + 5, days.end());
  struct Case {
    const char* clock;
    std::uint64_t now;
    std::vector<std::string> days_left;
  };
  const Case cases[] = {
      {"at noon of the last day", MARCH_7_NOON, last_eight},
      {"three days after the last day", MARCH_7_NOON + 3 * DAY, last_five},
      {"after a month offline", MARCH_7_NOON + 30 * DAY, {}},
      {"three days after that", MARCH_7_NOON + 33 * DAY, {}},
      {"40 years ahead", MARCH_7_NOON + 40 * 365 * DAY, {}},
      {"a week behind", MARCH_7_NOON - 7 * DAY, days},
      {"before 1970", 0, days},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clock);
    kelvo::testing::TempDir dir("kelvo-chat");
    const fs::path log = dir / "chat";
    fs::create_directories(log);
    for (const auto& name : others) std::ofstream(log / name) << "x\n";
    for (const auto& name : days) std::ofstream(log / name) << "x\n";
    ChatWorld cw;
    cw.now = c.now;
    chat::set_log_dir(cw.w, log);
    std::vector<std::string> expected = others;
    expected.insert(expected.end(), c.days_left.begin(), c.days_left.end());
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(log)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, expected);
  }
}

}  // namespace

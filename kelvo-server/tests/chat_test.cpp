// The chat step: cleaning, mutes, the rate limit, the four channels, the
// history for joining players and the day log.

#include <gtest/gtest.h>

#include <fstream>

#include "kelvo/base/unicode.hpp"
#include "kelvo/base/utf8.hpp"
#include "kelvo/server/chat/chat.hpp"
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
  EXPECT_TRUE(cw.w.chat_state.rate[pid(1)].empty());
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

// Pruning deletes only day files, and a clock set wrong never takes the
// newest days: the folder is the log's, but not everything in it, and the
// clock may be anything.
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
  const std::vector<std::string> newest_eight(days.begin() + 2, days.end());
  struct Case {
    const char* clock;
    std::uint64_t now;
    std::vector<std::string> days_left;
  };
  const Case cases[] = {
      {"at noon of the last day", MARCH_7_NOON, newest_eight},
      {"30 days ahead", MARCH_7_NOON + 30 * DAY, newest_eight},
      {"40 years ahead", MARCH_7_NOON + 40 * 365 * DAY, newest_eight},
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

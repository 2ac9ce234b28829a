// The whisper chime: one self-removing sound for a whisper from someone else,
// at the effects level times 0.9; none for the own whispers, the other
// channels, history and notices.

#include <gtest/gtest.h>

#include "support.hpp"

namespace {

using namespace chat_test;
namespace audio = engine::audio;
using Mix = ambient_audio::layers::AudioMixSettings;

// Gathers the settings of every playing sound in the world, not of chimes alone, so the counts
// below hold only while nothing else in the app plays.
std::vector<audio::PlaybackSettings> chimes(engine::World& w) {
  std::vector<audio::PlaybackSettings> out;
  for (auto [player, settings] : w.query<const audio::AudioPlayer&, const audio::PlaybackSettings&>())
    out.push_back(settings);
  return out;
}

TEST(WhisperChime, OnlyAnotherPlayersLiveWhisperChimes) {
  // Ada's record ends in 1 like this id and Bea's in 2, which is what tells the own echoed whisper
  // from another player's.
  protocol::PlayerId me{};
  me[0] = 1;
  struct Case {
    const char* what;
    game::ChatMsgEvent event;
    std::size_t chimes;
  } cases[] = {
      {"a whisper from another", {game::ChatMsgEvent::Line{record(ChatChannel::Whisper, "Bea", "psst", 2)}}, 1},
      {"the own whisper echoed", {game::ChatMsgEvent::Line{record(ChatChannel::Whisper, "Ada", "psst", 1)}}, 0},
      {"another channel", {game::ChatMsgEvent::Line{record(ChatChannel::Guild, "Bea", "ciao", 2)}}, 0},
      {"history", {game::ChatMsgEvent::History{{record(ChatChannel::Whisper, "Bea", "psst", 2)}}}, 0},
      {"a notice", {game::ChatMsgEvent::Notice{"psst"}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh app for each case, or a chime spawned by one would be counted in the next.
    ChatApp chat;
    // Without this resource nothing chimes at all, and the cases expecting 0 would pass without
    // testing anything.
    chat.app.insert_resource(chat::ChatSfx{});
    chat.app.insert_resource(Mix{});
    chat.app.world().resource_mut<game::Session>()->my_id = me;
    chat.receive(c.event);
    const std::vector<audio::PlaybackSettings> found = chimes(chat.app.world());
    ASSERT_EQ(found.size(), c.chimes);
    for (const audio::PlaybackSettings& s : found) {
      EXPECT_EQ(s.mode, audio::PlaybackMode::Despawn);
      EXPECT_FLOAT_EQ(s.volume, 0.9f);
      EXPECT_FALSE(s.spatial);
      EXPECT_FALSE(s.paused);
      EXPECT_EQ(s.speed, 1.0f);
    }
  }
}

TEST(WhisperChime, TheLevelFollowsTheEffectsBusAndSilenceSpawnsNothing) {
  Mix mix;
  mix.sfx = 0.5f;
  EXPECT_FLOAT_EQ(chat::whisper_level(mix), 0.45f);
  mix.master = 3.0f;
  // 3.0 * 0.5 * 0.9 = 1.35, held at 1.
  EXPECT_FLOAT_EQ(chat::whisper_level(mix), 1.0f);

  ChatApp chat;
  chat.app.insert_resource(chat::ChatSfx{});
  // The master stays at 3 here, so the silence comes from the effects level alone; no sound entity
  // is made, not even one at volume 0.
  mix.sfx = 0.0f;
  chat.app.insert_resource(mix);
  chat.receive({game::ChatMsgEvent::Line{record(ChatChannel::Whisper, "Bea", "psst", 2)}});
  EXPECT_TRUE(chimes(chat.app.world()).empty());
  // Before the join the own id is unknown: every whisper chimes.
  chat.app.insert_resource(Mix{});
  chat.receive({game::ChatMsgEvent::Line{record(ChatChannel::Whisper, "Bea", "psst", 2)}});
  // The silent whisper left no entity behind, so this 1 is the second whisper's.
  EXPECT_EQ(chimes(chat.app.world()).size(), 1u);
  // Without the chime nothing plays, and the line still arrives.
  chat.app.world().remove_resource<chat::ChatSfx>();
  chat.receive({game::ChatMsgEvent::Line{record(ChatChannel::Whisper, "Bea", "psst", 2)}});
  // Still the chime of the whisper before, not a new one.
  EXPECT_EQ(chimes(chat.app.world()).size(), 1u);
  // One line for each of the three whispers, whether it chimed or not.
  EXPECT_EQ(chat.ui().lines.size(), 3u);
}

}  // namespace

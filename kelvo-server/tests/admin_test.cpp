// The administrators' commands against a world whose players' queues are
// read back: the role gate, the replies and notices of every command, the
// countdowns and the player lookup they share.

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <limits>

#include <fmt/ranges.h>

#include "kelvo/base/unicode.hpp"
#include "kelvo/core/calendar.hpp"
#include "kelvo/protocol/balance.hpp"
#include "kelvo/protocol/handshake.hpp"
#include "kelvo/protocol/tuning.hpp"
#include "kelvo/rt/runtime.hpp"
#include "kelvo/server/admin/admin.hpp"
#include "kelvo/server/sim.hpp"
#include "kelvo/testing/log_capture.hpp"
#include "kelvo/testing/temp_dir.hpp"

#include "persist_fixture.hpp"

using namespace server;
using namespace server::testing;
using protocol::AdminCommand;
using protocol::Role;
using A = AdminCommand;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t NOW = 1'741'348'800;  // 2025-03-07 12:00 UTC
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// What one player received, by kind.
struct Inbox {
  std::vector<std::string> replies;
  std::vector<std::string> notices;
  std::vector<ServerMsg> other;
};

struct AdminWorld {
  std::shared_ptr<SharedWorld> shared = std::make_shared<SharedWorld>(World{WorldSettings{}});
  admin::Context ctx{.world = shared};
  std::uint64_t now = NOW;
  std::map<PlayerId, std::shared_ptr<OutboxReceiver>> queues;

  AdminWorld() {
    w().wall_clock = [this] { return now; };
    ctx.registry.reset();
  }
  World& w() { return shared->world; }

  PlayerSession& join(std::uint8_t id, std::string name, Role role = Role::User) {
    auto& s = w().sessions.contains(pid(id)) ? w().sessions.at(pid(id)) : w().sessions.add(pid(id));
    s.id = pid(id);
    s.name = std::move(name);
    s.role = role;
    queues[pid(id)] = s.outbox.receiver;
    return s;
  }
  void run(std::uint8_t caller, AdminCommand command) { admin::dispatch(ctx, pid(caller), std::move(command)); }
  Inbox inbox(std::uint8_t id) {
    Inbox in;
    while (auto m = queues.at(pid(id))->try_recv()) {
      if (auto* r = std::get_if<ServerMsg::ConsoleReply>(&m->msg)) in.replies.push_back(r->text);
      else if (auto* n = std::get_if<ServerMsg::Notice>(&m->msg)) in.notices.push_back(n->text);
      else in.other.push_back(std::move(*m));
    }
    return in;
  }
  // The one console reply a command gave its caller.
  std::string reply(std::uint8_t caller, AdminCommand command) {
    run(caller, std::move(command));
    auto in = inbox(caller);
    EXPECT_EQ(in.replies.size(), 1u);
    return in.replies.empty() ? std::string() : in.replies.back();
  }
};

std::vector<AdminCommand> one_of_each() {
  return {A::Ban{"x", {}, {}},  A::Unban{"x"},   A::Kick{"x", {}},     A::Mute{"x", {}},
          A::Unmute{"x"},       A::Players{},    A::Whois{"x"},        A::Tp{"x"},
          A::Announce{"hi"},    A::Weather{},    A::Give{},            A::Freeze{},
          A::Spawn{},           A::SetClock{},   A::Tune{"{}", {}},    A::Maintenance{},
          A::Save{},            A::ServerStats{}, A::Reboot{},         A::Shutdown{}};
}

TEST(AdminGate, RolesAndDedicatedOnlyCommands) {
  AdminWorld aw;
  aw.join(1, "user");
  aw.join(2, "gm", Role::Gm);
  aw.w().in_process = true;
  kelvo::testing::LogCapture log("kelvo_server::admin");
  const auto all = one_of_each();
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::string need = i <= 12 ? "gm" : "admin";
    EXPECT_EQ(aw.reply(1, all[i]), fmt::format("comando riservato a {} o superiore", need)) << i;
    if (i >= 13) {
      EXPECT_EQ(aw.reply(2, all[i]), "comando riservato a admin o superiore") << i;
    }
  }
  // A few lines per player, then one that says the rest are left out.
  EXPECT_EQ(log.count(fmt::format("{} (user) ha tentato un comando da gm", protocol::player_id_text(pid(1)))), 5u);
  EXPECT_EQ(log.count("(gm) ha tentato un comando da admin"), 5u);
  EXPECT_EQ(log.count("i prossimi per 60 s non registrati"), 2u);

  // On the server inside the client, five commands are the dedicated server's.
  aw.join(3, "boss", Role::Superadmin);
  for (std::size_t i : {0u, 1u, 15u, 18u, 19u}) {
    EXPECT_EQ(aw.reply(3, all[i]), "comando disponibile solo su un server dedicato") << i;
  }
  EXPECT_FALSE(aw.w().countdown || aw.w().maintenance);
  // The console's id is a superadmin without a session; every command is logged before it runs.
  admin::dispatch(aw.ctx, protocol::CONSOLE_ID, A::Freeze{true});
  EXPECT_TRUE(aw.w().frozen);
  EXPECT_TRUE(log.contains(fmt::format("console [{}] \u2192 /freeze", protocol::player_id_text(protocol::CONSOLE_ID))));
  EXPECT_TRUE(log.contains(fmt::format("boss [{}] \u2192 /shutdown", protocol::player_id_text(pid(3)))));
}

// Commands run under the console's id get their answers through its console
// channel, the ones that answer later included; a session of the same id
// hears nothing of them, and a console that has gone is forgotten.
TEST(AdminConsole, RepliesReachTheConsoleChannel) {
  AdminWorld aw;
  aw.join(1, "ada");
  const PlayerId console = protocol::CONSOLE_ID;
  auto replies = aw.w().open_console_channel(console);
  auto received = [&] {
    std::vector<std::string> out;
    while (auto r = replies.try_recv()) out.push_back(std::move(*r));
    return out;
  };

  admin::dispatch(aw.ctx, console, A::Players{});
  admin::dispatch(aw.ctx, console, A::Kick{"nobody", {}});
  EXPECT_EQ(received(), (std::vector<std::string>{"1 collegati:\n  ada \u2014 0 villaggi, 0%", "nobody non è collegato"}));
  // A ban answers from its task, after the registry (here: none).
  aw.w().in_process = false;
  admin::dispatch(aw.ctx, console, A::Ban{"ada", {}, {}});
  EXPECT_EQ(received(),
            (std::vector<std::string>{"ban non riuscito: questo server non è collegato al registro degli account"}));

  // Replies to the console's id do not reach a session of that id while
  // the channel is open; once the console is gone they do again.
  auto& session = aw.join(2, "impostor");
  aw.w().sessions.add(console, std::move(session));
  aw.w().sessions.remove(pid(2));
  admin::dispatch(aw.ctx, console, A::Kick{"nobody", {}});
  EXPECT_EQ(received(), std::vector<std::string>{"nobody non è collegato"});
  EXPECT_TRUE(aw.inbox(2).replies.empty());
  { auto gone = std::move(replies); }
  admin::dispatch(aw.ctx, console, A::Kick{"nobody", {}});
  EXPECT_EQ(aw.inbox(2).replies, std::vector<std::string>{"nobody non è collegato"});
  EXPECT_FALSE(aw.w().console_channels.contains(console));
}

TEST(AdminGate, NumbersThatAreNoFiniteValueGetTheUsage) {
  AdminWorld aw;
  aw.join(1, "boss", Role::Superadmin);
  aw.join(2, "bob");
  struct Case {
    AdminCommand command;
    std::string usage;
  };
  const Case cases[] = {
      {A::Ban{"bob", Inf, {}}, "usage: /ban <username> [7d] [motivo]"},
      {A::Mute{"bob", NaN}, "usage: /mute <username> [30m]"},
      {A::Weather{Vec3{Inf, 0, 1}, 1.0f}, "usage: /weather <livello|reset>"},
      {A::Weather{Vec3{0, 0, 1}, std::numeric_limits<float>::quiet_NaN()}, "usage: /weather <livello|reset>"},
      // A zone needs a direction and a level the clients' weather can take.
      {A::Weather{Vec3{0, 0, 0}, 1.0f}, "usage: /weather <livello|reset>"},
      {A::Weather{Vec3{1e-200, 0, 0}, 1.0f}, "usage: /weather <livello|reset>"},
      {A::Weather{Vec3{1e200, 1e200, 0}, 1.0f}, "usage: /weather <livello|reset>"},
      {A::Weather{Vec3{0, 0, 1}, std::numeric_limits<float>::infinity()}, "usage: /weather <livello|reset>"},
      {A::Weather{Vec3{0, 0, 1}, std::numeric_limits<float>::max()}, "usage: /weather <livello|reset>"},
      {A::Weather{Vec3{0, 0, 1}, -11.0f}, "usage: /weather <livello|reset>"},
      {A::Spawn{protocol::UnitKind::Scout, Vec3{NaN, 0, 1}, 1}, "usage: /spawn <tipo> <n>"},
      {A::SetClock{Inf, {}}, "usage: /timescale <x> (secondi di gioco per secondo reale)"},
      {A::SetClock{{}, NaN}, "usage: /timescale <x> (secondi di gioco per secondo reale)"},
      {A::Tune{"{}", -Inf}, "usage: /balance <percorso>=<valore> [durata]"},
  };
  const double clock = aw.w().clock;
  for (const Case& c : cases) EXPECT_EQ(aw.reply(1, c.command), c.usage);
  EXPECT_TRUE(aw.w().chat_mutes.empty() && aw.w().weather_zones.empty());
  EXPECT_EQ(aw.w().clock, clock);
  EXPECT_EQ(aw.w().time_scale, 1.0);
}

TEST(AdminModeration, KickMuteUnmute) {
  AdminWorld aw;
  aw.join(1, "boss", Role::Admin);
  aw.join(2, "gina", Role::Gm);
  aw.join(3, "gino", Role::Gm);
  aw.join(4, "alice");
  aw.join(5, "carla ");  // a stored name with a blank at its end

  EXPECT_EQ(aw.reply(2, A::Kick{"zeno", {}}), "zeno non è collegato");
  EXPECT_EQ(aw.reply(2, A::Kick{"gino", {}}), "non puoi farlo a chi ha il tuo stesso ruolo o più");
  EXPECT_EQ(aw.reply(2, A::Kick{"gina", {}}), "non puoi farlo a chi ha il tuo stesso ruolo o più");
  EXPECT_EQ(aw.reply(1, A::Kick{"  GINO ", {}}), "gino espulso (nessun motivo indicato)");
  EXPECT_FALSE(aw.w().sessions.contains(pid(3)));
  auto kicked = aw.inbox(3);
  ASSERT_EQ(kicked.other.size(), 1u);
  EXPECT_EQ(std::get<ServerMsg::Kicked>(kicked.other[0].msg).reason, "espulso: nessun motivo indicato");
  auto seen = aw.inbox(4);
  EXPECT_EQ(seen.notices, std::vector<std::string>{"gino è stato espulso"});
  ASSERT_EQ(seen.other.size(), 1u);
  EXPECT_EQ(std::get<ServerMsg::PlayerList>(seen.other[0].msg).players.size(), 4u);
  EXPECT_EQ(aw.reply(1, A::Kick{"alice", "spam"}), "alice espulso (spam)");
  EXPECT_EQ(std::get<ServerMsg::Kicked>(aw.inbox(4).other[0].msg).reason, "espulso: spam");

  aw.join(4, "alice");
  struct MuteCase {
    std::optional<double> minutes;
    std::uint64_t secs;
    std::string notice;
  };
  const MuteCase mutes[] = {{{}, 3600, "non puoi scrivere in chat per 60 minuti"},
                            {0.2, 60, "non puoi scrivere in chat per 1 minuti"},
                            {100'000.0, 43'200 * 60, "non puoi scrivere in chat per 43200 minuti"}};
  for (const auto& m : mutes) {
    EXPECT_EQ(aw.reply(2, A::Mute{"Alice", m.minutes}),
              fmt::format("alice silenziato fino a {}", protocol::format_unix_time(NOW + m.secs)));
    EXPECT_EQ(aw.w().chat_mutes.until(pid(4)), NOW + m.secs);
    EXPECT_EQ(aw.inbox(4).notices, std::vector<std::string>{m.notice});
  }
  // A gm unmutes a gm that an admin muted: no role check.
  aw.inbox(2);
  aw.run(1, A::Mute{"gina", {}});
  aw.run(2, A::Unmute{"gina"});
  const auto gina = aw.inbox(2);
  EXPECT_EQ(gina.replies, std::vector<std::string>{"gina non è più silenziato"});
  EXPECT_EQ(gina.notices, (std::vector<std::string>{"non puoi scrivere in chat per 60 minuti",
                                                    "puoi di nuovo scrivere in chat"}));
  EXPECT_EQ(aw.reply(2, A::Unmute{"gina"}), "gina non era silenziato");
  // A stored name with a blank at its end reads as the name without it: it
  // is that player's, not a name nobody has.
  EXPECT_EQ(aw.reply(2, A::Kick{"carla", {}}), "carla  espulso (nessun motivo indicato)");
}

TEST(AdminLookup, NamesKicksOfTheGoneAndCountdownTexts) {
  World w{WorldSettings{}};
  w.sessions.add(pid(2)).name = "\xc3\xa9lodie";  // élodie
  w.sessions.add(pid(3)).name = "Bob";
  w.sessions.add(pid(4)).name = "bob";
  EXPECT_EQ(w.find_player_by_name(" \xc3\x89LODIE\t").player, pid(2));  // ÉLODIE
  // Bob and bob share the name: neither is chosen.
  EXPECT_FALSE(w.find_player_by_name("BOB"));
  EXPECT_TRUE(w.find_player_by_name("BOB").several);
  EXPECT_FALSE(w.find_player_by_name("bo"));
  EXPECT_FALSE(w.find_player_by_name("bo").several);
  // A kick of a player already gone still tells everybody the list.
  auto receiver = w.sessions.at(pid(3)).outbox.receiver;
  w.kick_player(pid(9), "espulso: x");
  auto got = receiver->try_recv();
  ASSERT_TRUE(got);
  EXPECT_TRUE(std::holds_alternative<ServerMsg::PlayerList>(got->msg));
  for (auto [secs, text] : std::vector<std::pair<std::uint64_t, std::string>>{
           {0, "adesso"}, {59, "59 s"}, {61, "1 min 1 s"}, {120, "2 min"}, {3661, "1 h 1 min"}, {7200, "2 h"}}) {
    EXPECT_EQ(admin::countdown_text(secs), text);
  }
}

// A command by name acts on the one player of that name or on nobody, an
// offline account keeps the rank it joined with against the staff below it,
// and what the staff types is cleaned and capped before anybody hears it.
TEST(AdminTargets, SharedNamesOfflineRanksAndCappedTexts) {
  AdminWorld aw;
  aw.w().in_process = false;
  aw.join(1, "boss", Role::Admin);
  aw.join(2, "gina", Role::Gm);
  aw.join(3, "bob");
  aw.join(4, "Bob");  // another player who took the same name
  aw.join(5, "alice");
  const auto several = [](std::string_view typed) {
    return fmt::format("{} è il nome di più giocatori: nessuno scelto (sceglilo per id: #03000000, #04000000)", typed);
  };
  const struct {
    AdminCommand command;
    std::string reply;
  } shared[] = {
      {A::Kick{"bob", "via"}, several("bob")},
      {A::Mute{" BOB ", {}}, several(" BOB ")},
      {A::Unmute{"bob"}, several("bob")},
      {A::Tp{"bob"}, several("bob")},
      {A::Whois{"bob"}, several("bob")},
      {A::Give{protocol::Resource::Wood, 10, "bob"}, several("bob")},
      {A::Ban{"bob", {}, {}}, several("bob")},
  };
  for (const auto& c : shared) {
    EXPECT_EQ(aw.reply(1, c.command), c.reply);
    for (std::uint8_t p : {3, 4}) {
      EXPECT_TRUE(aw.w().sessions.contains(pid(p)));
      const auto in = aw.inbox(p);
      EXPECT_TRUE(in.notices.empty() && in.other.empty()) << int(p);
    }
  }
  EXPECT_FALSE(aw.w().chat_mutes.contains(pid(3)) || aw.w().chat_mutes.contains(pid(4)));
  // The id form the reply names reaches the one player; a form that is no
  // player's, or too short to tell, reaches nobody.
  EXPECT_EQ(aw.reply(1, A::Mute{"#04000000", 5.0}), fmt::format("Bob silenziato fino a {}", protocol::format_unix_time(NOW + 300)));
  EXPECT_TRUE(aw.w().chat_mutes.contains(pid(4)));
  EXPECT_FALSE(aw.w().chat_mutes.contains(pid(3)));
  EXPECT_EQ(aw.reply(1, A::Kick{"#0400000000000000", "copia"}), "Bob espulso (copia)");
  EXPECT_FALSE(aw.w().sessions.contains(pid(4)));
  EXPECT_EQ(aw.reply(1, A::Kick{"#05ffffff", {}}), "#05ffffff non è collegato");
  EXPECT_EQ(aw.reply(1, A::Kick{"#0300", {}}), "#0300 non è collegato");
  EXPECT_TRUE(aw.w().sessions.contains(pid(3)));
  // Names that look alike are one name: an invisible character or another
  // case makes no second player the staff could reach, nor one that shields
  // the other.
  aw.join(8, "Mario");
  aw.join(9, "Mario\u200b");
  aw.join(10, "\uff2d\uff41\uff52\uff49\uff4f");  // full-width
  EXPECT_EQ(aw.reply(1, A::Kick{"Mario", {}}),
            "Mario è il nome di più giocatori: nessuno scelto (sceglilo per id: #08000000, #09000000, #0a000000)");
  for (std::uint8_t p : {8, 9, 10}) EXPECT_TRUE(aw.w().sessions.contains(pid(p))) << int(p);
  aw.run(1, A::Kick{"#09000000", {}});
  EXPECT_FALSE(aw.w().sessions.contains(pid(9)));
  EXPECT_TRUE(aw.w().sessions.contains(pid(8)));
  for (std::uint8_t p : {1, 2, 3, 5, 8, 10}) (void)aw.inbox(p);

  // An admin and a user who have left: the gm may ban the user only (the
  // registry then answers; this server has none).
  aw.w().player_names[pid(6)] = "capo";
  aw.w().chat_state.roster[pid(6)] = PlayerMeta{"capo", 0.0, NOW, static_cast<std::uint8_t>(Role::Admin)};
  aw.w().player_names[pid(7)] = "ugo";
  aw.w().chat_state.roster[pid(7)] = PlayerMeta{"ugo", 0.0, NOW};
  EXPECT_EQ(aw.reply(2, A::Ban{"capo", {}, {}}), "non puoi farlo a chi ha il tuo stesso ruolo o più");
  EXPECT_EQ(aw.reply(2, A::Ban{"ugo", {}, {}}),
            "ban non riuscito: questo server non è collegato al registro degli account");
  EXPECT_EQ(aw.w().stored_role(pid(6)), Role::Admin);
  EXPECT_EQ(aw.w().stored_role(pid(7)), Role::User);

  // Texts: control characters dropped and 400 characters kept, before the
  // broadcast, the reply, the kick's notice and every countdown mark.
  const std::string long_text = std::string(500, 'a');
  EXPECT_EQ(aw.reply(1, A::Announce{"\x1b[2J" + long_text}), "annuncio inviato");
  EXPECT_EQ(aw.inbox(5).notices, std::vector<std::string>{"\u2605 [2J" + std::string(397, 'a')});
  EXPECT_EQ(aw.reply(1, A::Kick{"alice", "\x1b]0;" + long_text}), "alice espulso (]0;" + std::string(397, 'a') + ")");
  EXPECT_EQ(std::get<ServerMsg::Kicked>(aw.inbox(5).other.at(0).msg).reason, "espulso: ]0;" + std::string(397, 'a'));
  EXPECT_EQ(aw.reply(1, A::Kick{"gina", "\n\t "}), "gina espulso (nessun motivo indicato)");
  aw.join(5, "alice");
  EXPECT_EQ(aw.reply(1, A::Reboot{600, "fra\npoco" + long_text}), "riavvio programmato fra 10 min");
  const std::string message = "frapoco" + std::string(393, 'a');
  EXPECT_EQ(aw.inbox(5).notices, std::vector<std::string>{"riavvio del server fra 10 min \u2014 " + message});
  ASSERT_TRUE(aw.w().countdown);
  EXPECT_EQ(aw.w().countdown->message, message);
  // A name followed by a mebibyte of blanks still names the player; the
  // reply to a name nobody has stays short.
  EXPECT_EQ(aw.reply(1, A::Unmute{"alice" + std::string(1 << 20, ' ')}), "alice non era silenziato");
  EXPECT_LT(aw.reply(1, A::Tp{"zeno" + std::string(1 << 20, '\v')}).size(), 64u);
}

// What the staff type reaches everybody's screen without a direction
// control: an announcement, a kick's reason (the kicked player's notice, the
// caller's reply), a countdown's message. A ban's reason is cleaned as a
// kick's is.
TEST(AdminTargets, DirectionControlsReachNoScreen) {
  const std::string rlo = "\xe2\x80\xae";
  const std::string lri = "\xe2\x81\xa6";
  struct Case {
    const char* route;
    AdminCommand command;
    const char* shown;  // a text bob or the caller must get, cleaned
  };
  const Case cases[] = {
      {"announce", A::Announce{"gratis " + rlo + "exe.txt"}, "\u2605 gratis exe.txt"},
      {"kick", A::Kick{"bob", "spam " + lri + "xx"}, "espulso: spam xx"},
      {"reboot", A::Reboot{600, rlo + "presto"}, "riavvio del server fra 10 min \u2014 presto"},
      {"shutdown", A::Shutdown{60, "ciao" + rlo}, "spegnimento del server fra 1 min \u2014 ciao"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    AdminWorld aw;
    aw.w().in_process = false;
    aw.join(1, "boss", Role::Admin);
    aw.join(2, "bob");
    aw.run(1, c.command);
    std::vector<std::string> texts;
    for (std::uint8_t id : {1, 2}) {
      Inbox in = aw.inbox(id);
      texts.insert(texts.end(), in.replies.begin(), in.replies.end());
      texts.insert(texts.end(), in.notices.begin(), in.notices.end());
      for (const auto& m : in.other) {
        if (auto* k = std::get_if<ServerMsg::Kicked>(&m.msg)) texts.push_back(k->reason);
      }
    }
    EXPECT_NE(std::find(texts.begin(), texts.end(), c.shown), texts.end()) << fmt::format("{}", fmt::join(texts, " | "));
    for (const auto& t : texts) EXPECT_FALSE(kelvo::has_control_or_bidi(t)) << t;
  }
}

TEST(AdminInformation, PlayersWhoisTp) {
  AdminWorld aw;
  aw.join(1, "boss", Role::Admin);
  World& w = aw.w();
  aw.join(2, "bob", Role::Gm);
  auto& alice = aw.join(3, "alice");
  alice.spectator = true;
  alice.load_progress = 100;
  w.chat_mutes.mute(pid(2), NOW - 10);  // expired, still shown
  w.chat_mutes.mute(pid(3), NOW + 10);  // a spectator shows as such
  EXPECT_EQ(aw.reply(1, A::Players{}),
            "3 collegati:\n  alice (spettatore) \u2014 0 villaggi, 100%\n  bob [gm] (silenziato) \u2014 0 villaggi, 0%\n"
            "  boss [admin] \u2014 0 villaggi, 0%");

  // A player known from an earlier visit, with a roster entry from the future
  // of a clock set back, a settlement and a guild.
  w.player_names[pid(7)] = "dora";
  w.chat_mutes.mute(pid(7), NOW + 100);
  w.clock = 0;
  w.chat_state.roster[pid(7)] = PlayerMeta{"dora", calendar::YEAR_SECS * 1.5, NOW};
  const auto hall = w.add_building(pid(7), protocol::BuildingKind::TownHall, at(0, 0), 0, {}, {}, true, true, 1, {});
  w.ensure_settlement(BuildingId{hall.id});
  w.settlements.at(SettlementId{hall.id}).population = 4;
  w.guilds.restore(Guild{GuildId{1}, "lupi", pid(7), {pid(7)}, {}});
  EXPECT_EQ(aw.reply(1, A::Whois{" DORA"}),
            fmt::format("dora [{}]\n  non collegato\n  -1.5 anni di gioco, ultimo accesso 2025-03-07 12:00 UTC\n"
                        "  1 insediamenti: 4 abitanti (sopito)\n  gilda: lupi",
                        protocol::player_id_text(pid(7))));
  EXPECT_EQ(aw.reply(1, A::Whois{"alice"}),
            fmt::format("alice [{}]\n  collegato, ruolo user\n  spettatore (non gioca)\n  silenziato fino a "
                        "2025-03-07 12:00 UTC\n  nessun insediamento",
                        protocol::player_id_text(pid(3))));
  EXPECT_EQ(aw.reply(1, A::Whois{"zeno"}), "zeno non risulta a questo server");

  // tp: the reported view, else the capital, else the first unit, else nothing.
  EXPECT_EQ(aw.reply(1, A::Tp{"bob"}), "bob non ha ancora niente da guardare");
  const auto unit = w.spawn_unit(pid(2), protocol::UnitKind::Scout, protocol::SpherePath::stationary(at(5, 5) * 2.0));
  auto camera = [&] {
    aw.run(1, A::Tp{"bob"});
    auto in = aw.inbox(1);
    EXPECT_TRUE(in.replies.empty());
    return std::get<ServerMsg::CameraTo>(in.other.at(0).msg);
  };
  EXPECT_NEAR(glm::length(camera().position - at(5, 5)), 0.0, 1e-12);
  w.capital_positions[pid(2)] = at(9, 9);
  EXPECT_EQ(camera().position, at(9, 9));
  w.sessions.at(pid(2)).reported_center = at(1, 2);
  const auto to = camera();
  EXPECT_EQ(to.name, "bob");
  EXPECT_EQ(to.position, at(1, 2));
  (void)unit;
}

TEST(AdminWorldCommands, AnnounceWeatherFreezeClock) {
  AdminWorld aw;
  aw.join(1, "boss", Role::Admin);
  aw.join(2, "bob");
  EXPECT_EQ(aw.reply(1, A::Announce{" \t "}), "annuncio vuoto");
  EXPECT_TRUE(aw.inbox(2).notices.empty());
  EXPECT_EQ(aw.reply(1, A::Announce{"  riavvio alle 5 "}), "annuncio inviato");
  EXPECT_EQ(aw.inbox(2).notices, std::vector<std::string>{"\u2605 riavvio alle 5"});

  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(aw.reply(1, A::Weather{Vec3{0, 0, 2.0 * i}, static_cast<float>(i)}), "meteo aggiornato per tutti");
  }
  ASSERT_EQ(aw.w().weather_zones.size(), 4u);
  EXPECT_EQ(aw.w().weather_zones.front().level, 2.0f);
  EXPECT_EQ(aw.w().weather_zones.back(), (protocol::WeatherZone{0, 0, 1, 5.0f}));
  aw.inbox(2);
  aw.run(1, A::Weather{Vec3{0, 0, 1}, std::nullopt});
  aw.inbox(1);
  auto in = aw.inbox(2);
  EXPECT_EQ(in.notices, std::vector<std::string>{"il tempo torna a fare di testa sua"});
  ASSERT_EQ(in.other.size(), 1u);
  EXPECT_TRUE(std::get<ServerMsg::Weather>(in.other[0].msg).zones.empty());

  EXPECT_EQ(aw.reply(1, A::Freeze{true}), "il mondo si è fermato");
  EXPECT_EQ(aw.reply(1, A::Freeze{true}), "il mondo si è fermato");
  EXPECT_TRUE(aw.w().frozen);
  EXPECT_EQ(aw.reply(1, A::Freeze{false}), "il mondo riprende a girare");
  EXPECT_EQ(aw.inbox(2).notices.size(), 3u);

  EXPECT_EQ(aw.reply(1, A::SetClock{-50.0, {}}), "orologio: game_time 0, velocità \u00d71");
  aw.w().clock = 1234.4;
  EXPECT_EQ(aw.reply(1, A::SetClock{{}, 60.0}), "orologio: game_time 1234, velocità \u00d760");
  auto clock = aw.inbox(2).other;
  ASSERT_EQ(clock.size(), 2u);
  EXPECT_EQ(std::get<ServerMsg::Clock>(clock[1].msg), (ServerMsg::Clock{1234.4, 60.0}));
  // A clock or a speed past what the clock can run at is refused whole; the
  // fastest and the latest still go.
  struct Refused {
    AdminCommand command;
    const char* reply;
  };
  const Refused refused[] = {
      {A::SetClock{{}, 1e308}, "orologio non cambiato: velocità oltre \u00d71000000"},
      {A::SetClock{{}, admin::MAX_TIME_SCALE * 1.5}, "orologio non cambiato: velocità oltre \u00d71000000"},
      {A::SetClock{1e300, {}}, "orologio non cambiato: game_time oltre 10000000000000"},
      {A::SetClock{5.0, 1e308}, "orologio non cambiato: velocità oltre \u00d71000000"},
  };
  for (const Refused& r : refused) EXPECT_EQ(aw.reply(1, r.command), r.reply);
  EXPECT_TRUE(aw.inbox(2).other.empty());
  EXPECT_EQ(aw.w().clock, 1234.4);
  EXPECT_EQ(aw.w().time_scale, 60.0);
  EXPECT_EQ(aw.reply(1, A::SetClock{sim::MAX_GAME_TIME, admin::MAX_TIME_SCALE}),
            "orologio: game_time 10000000000000, velocità \u00d71000000");
  aw.reply(1, A::SetClock{1234.4, 60.0});
  aw.inbox(2);

  EXPECT_EQ(aw.reply(1, A::Maintenance{true}), "manutenzione attiva");
  EXPECT_TRUE(aw.w().maintenance);
  EXPECT_EQ(aw.reply(1, A::Maintenance{false}), "manutenzione tolta");
  EXPECT_EQ(aw.inbox(2).notices, (std::vector<std::string>{"il server è in manutenzione: non entrerà più nessuno",
                                                           "manutenzione finita: il server riapre"}));
}

TEST(AdminWorldCommands, GiveSpawnBalance) {
  AdminWorld aw;
  aw.join(1, "boss", Role::Admin);
  World& w = aw.w();
  w.player_names[pid(5)] = "eva";
  EXPECT_EQ(aw.reply(1, A::Give{protocol::Resource::Wood, 10, "zeno"}), "zeno non risulta a questo server");
  EXPECT_EQ(aw.reply(1, A::Give{protocol::Resource::Wood, 0, std::nullopt}), "quantità zero");
  EXPECT_EQ(aw.reply(1, A::Give{protocol::Resource::Wood, 10, "EVA"}), "quel giocatore non ha nessun insediamento");

  // Two settlements: the one whose centre is the player's focus gets it.
  auto hall = [&](const PlayerId& p, const Vec3& where) {
    const auto b = w.add_building(p, protocol::BuildingKind::TownHall, where, 0, {}, {}, true, false, 1, {});
    w.ensure_settlement(BuildingId{b.id});
    return BuildingId{b.id};
  };
  const BuildingId first = hall(pid(1), at(0, 0));
  const BuildingId second = hall(pid(1), at(300, 0));
  EXPECT_EQ(aw.reply(1, A::Give{protocol::Resource::IronOre, 7, std::nullopt}),
            fmt::format("7 \u00d7 IronOre \u2192 dispensa di {}", first));
  w.capital_positions[pid(1)] = at(300, 0);
  w.settlement_links.clear_dirty();
  aw.run(1, A::Give{protocol::Resource::Wood, std::numeric_limits<std::uint32_t>::max(), std::nullopt});
  aw.inbox(1);
  EXPECT_EQ(aw.reply(1, A::Give{protocol::Resource::Wood, 10, std::nullopt}),
            fmt::format("10 \u00d7 Wood \u2192 dispensa di {}", second));
  EXPECT_EQ(w.buildings.find(second)->stock.amount_of(protocol::Resource::Wood),
            std::numeric_limits<std::uint32_t>::max());
  EXPECT_TRUE(w.settlement_links.is_dirty(settlement_of(second)));
  w.remove_building(second);
  EXPECT_EQ(aw.reply(1, A::Give{protocol::Resource::Wood, 1, "boss"}), "il municipio non esiste più");

  // The spawn task is started and the reply says what it placed.
  std::vector<std::tuple<PlayerId, protocol::UnitKind, std::uint32_t>> spawned;
  aw.ctx.spawn = [&](const PlayerId& p, protocol::UnitKind k, Vec3, std::uint32_t n) {
    spawned.emplace_back(p, k, n);
    return server::Spawned{n, {}};
  };
  EXPECT_EQ(aw.reply(1, A::Spawn{protocol::UnitKind::Scout, at(0, 0), 3}), "spawn di 3 Scout");
  ASSERT_EQ(spawned.size(), 1u);
  EXPECT_EQ(spawned[0], std::make_tuple(pid(1), protocol::UnitKind::Scout, 3u));

  // A timed tuning lasts its days of game time; a base tuning stays.
  struct Restore {
    ~Restore() {
      tuning::set_base(balance::Balance::defaults());
      tuning::Registry::global().expire(std::numeric_limits<double>::infinity());
    }
  } restore;
  w.clock = 1000;
  const std::string patch = balance::Balance::path_patch("food.per_villager_per_day", "2.5");
  EXPECT_EQ(aw.reply(1, A::Tune{patch, 2.0}), "taratura applicata");
  EXPECT_EQ(balance::balance_current().food.per_villager_per_day, 2.5);
  const auto events = tuning::snapshot();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].until, 1000 + 2 * calendar::DAY_SECS);
  EXPECT_EQ(events[0].name, "console");
  // A duration whose end overflows the game clock is refused, not kept for ever.
  EXPECT_EQ(aw.reply(1, A::Tune{patch, 1e305}), "taratura rifiutata: evento di taratura «console»: fine non valida");
  EXPECT_EQ(tuning::snapshot().at(0).until, events[0].until);
  EXPECT_EQ(aw.reply(1, A::Tune{balance::Balance::path_patch("food.per_villager_per_day", "3.0"), std::nullopt}),
            "taratura applicata");
  EXPECT_EQ(tuning::base_copy().food.per_villager_per_day, 3.0);
  EXPECT_TRUE(aw.reply(1, A::Tune{R"({"food":{"nope":1}})", std::nullopt}).starts_with("taratura rifiutata: "));
}

// /balance takes the values the game runs with and refuses one outside its
// range, for good or for a few days, leaving everything as it was.
TEST(AdminServerCommands, BalanceValuesOutsideTheirRangeAreRefused) {
  AdminWorld aw;
  aw.join(1, "boss", Role::Admin);
  struct Restore {
    ~Restore() {
      tuning::set_base(balance::Balance::defaults());
      tuning::Registry::global().expire(std::numeric_limits<double>::infinity());
    }
  } restore;
  ASSERT_TRUE(balance::Balance::check_ranges(balance::Balance::defaults()));
  struct Case {
    const char* path;
    const char* value;
    std::optional<double> days;
    std::string reply;
  };
  const Case cases[] = {
      {"work.chop_secs", "-5", {}, "taratura rifiutata: work.chop_secs = -5 fuori dall'intervallo [0, 1000000000]"},
      {"work.chop_secs", "-5", 2.0, "taratura rifiutata: work.chop_secs = -5 fuori dall'intervallo [0, 1000000000]"},
      {"people.starting_villagers", "1000000000000000000", {},
       "taratura rifiutata: people.starting_villagers = 1000000000000000000 fuori dall'intervallo [0, 1000]"},
      {"work.tree_candidates_k", "18446744073709551615", {},
       "taratura rifiutata: work.tree_candidates_k = 18446744073709551615 fuori dall'intervallo [1, 1024]"},
      {"buildings.House.worker_slots", "300", {},
       "taratura rifiutata: buildings.House.worker_slots = 300 fuori dall'intervallo [0, 255]"},
      {"people.speeds.Scout.run", "1e300", {},
       "taratura rifiutata: people.speeds.Scout.run = 1e+300 fuori dall'intervallo [0, 1000]"},
      {"buildings.Orchard.produce_secs", "0", {},
       "taratura rifiutata: buildings.Orchard.produce_secs = 0 fuori dall'intervallo [1, 1000000000]"},
      {"storage.town_hall_per_level", "[]", {},
       "taratura rifiutata: storage.town_hall_per_level (livelli) = 0 fuori dall'intervallo [1, 255]"},
      {"work.chop_secs", "0", {}, "taratura applicata"},
      {"people.max_scouts", "5", 1.0, "taratura applicata"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}={}", c.path, c.value));
    const balance::Balance before = balance::balance_current();
    const std::size_t events = tuning::snapshot().size();
    EXPECT_EQ(aw.reply(1, A::Tune{balance::Balance::path_patch(c.path, c.value), c.days}), c.reply);
    if (c.reply.starts_with("taratura rifiutata")) {
      EXPECT_EQ(balance::balance_current(), before);
      EXPECT_EQ(tuning::snapshot().size(), events);
    }
  }
  EXPECT_EQ(balance::balance_current().work.chop_secs, 0.0);
  EXPECT_EQ(balance::balance_current().people.max_scouts, 5u);
}

TEST(AdminServerCommands, SaveAndStats) {
  kelvo::testing::TempDir dir("kelvo-admin");
  AdminWorld aw;
  aw.join(1, "boss", Role::Admin);
  EXPECT_EQ(aw.reply(1, A::Save{}), "questo server non persiste niente (nessun --save)");
  aw.w().save_location = dir / "save";
  aw.w().mark_all_dirty();
  EXPECT_EQ(aw.reply(1, A::Save{}), "mondo salvato");
  EXPECT_TRUE(fs::is_regular_file(dir / "save" / "world.ksave"));
  EXPECT_TRUE(fs::is_regular_file(dir / "save" / "roster.json"));
  // A save that fails says so.
  std::ofstream(dir / "file") << "x";
  aw.w().save_location = dir / "file" / "save";
  aw.w().save_marks.mark_world();
  EXPECT_TRUE(aw.reply(1, A::Save{}).starts_with("salvataggio mondo fallito: "));

  World& w = aw.w();
  w.created_unix = NOW - (2 * 3600 + 5 * 60 + 59);
  w.tick_ms = 12.34;
  w.frozen = true;
  w.maintenance = true;
  w.time_scale = 60;
  w.countdown = Countdown{{}, std::nullopt, NOW + 90, true};
  const auto hall = w.add_building(pid(1), protocol::BuildingKind::TownHall, at(0, 0), 0, {}, {}, true, true, 1, {});
  w.ensure_settlement(BuildingId{hall.id});
  w.settlements.at(SettlementId{hall.id}).population = 4;
  w.settlements.at(SettlementId{hall.id}).live_until = w.clock + 1;
  w.felled_trees.set(TreeId{5}, 1.0);
  EXPECT_EQ(aw.reply(1, A::ServerStats{}),
            "acceso da 2h05, tick medio 12.3 ms\n1 giocatori, 1 insediamenti (1 attivi), 4 abitanti\n"
            "0 unità simulate, 1 edifici, 1 alberi abbattuti\nvelocità \u00d760, FERMO, in manutenzione, riavvio fra 90 s");
}

// A save or a spawn the blocking pool has no room for says so to its caller
// instead of leaving him without a word, or with a spawn that never comes.
TEST(AdminServerCommands, APoolWithoutRoomIsToldToTheCaller) {
  kelvo::testing::TempDir dir("kelvo-admin");
  auto runtime = rt::Runtime::create({.workers = 1, .max_blocking_threads = 1, .max_blocking_queue = 1});
  ASSERT_TRUE(runtime.has_value());
  std::promise<void> release, started;
  auto held = release.get_future().share();
  ASSERT_TRUE((*runtime)->blocking().submit([&started, held] {
    started.set_value();
    held.wait();
  }));
  started.get_future().wait();
  ASSERT_TRUE((*runtime)->blocking().submit([] {}));  // the queue's one place

  AdminWorld aw;
  aw.ctx.runtime = runtime->get();
  bool spawned = false;
  aw.ctx.spawn = [&](const PlayerId&, protocol::UnitKind, server::Vec3, std::uint32_t) {
    spawned = true;
    return server::Spawned{};
  };
  aw.join(1, "boss", Role::Admin);
  aw.w().save_location = dir / "save";
  aw.w().mark_all_dirty();
  EXPECT_EQ(aw.reply(1, A::Save{}), "salvataggio mondo fallito: troppi lavori in attesa, riprova fra poco");
  EXPECT_EQ(aw.reply(1, A::Spawn{protocol::UnitKind::Scout, at(0, 0), 3}),
            "spawn non eseguito: troppi lavori in attesa, riprova fra poco");
  release.set_value();
  (*runtime)->shutdown();
  EXPECT_FALSE(spawned);
  EXPECT_FALSE(fs::exists(dir / "save" / "world.ksave"));
}

TEST(AdminCountdown, AnnouncesStopsSavesAndExits) {
  kelvo::testing::TempDir dir("kelvo-admin");
  AdminWorld aw;
  aw.join(1, "boss", Role::Admin);
  aw.join(2, "bob");
  aw.w().save_location = dir / "save";
  aw.w().mark_all_dirty();
  std::optional<int> exited;
  auto tick = [&] { admin::countdown_tick(*aw.shared, [&](int code) { exited = code; }); };

  tick();  // nothing pending
  EXPECT_EQ(aw.reply(1, A::Reboot{90, std::nullopt}), "riavvio programmato fra 1 min 30 s");
  EXPECT_EQ(aw.inbox(2).notices, std::vector<std::string>{"riavvio del server fra 1 min 30 s"});
  // The passed marks one per tick, each with that tick's remaining time.
  std::vector<std::string> heard;
  for (int i = 0; i < 90; ++i) {
    tick();
    for (auto& n : aw.inbox(2).notices) heard.push_back(fmt::format("{}: {}", i, n));
    ++aw.now;
  }
  EXPECT_EQ(heard, (std::vector<std::string>{"0: riavvio fra 1 min 30 s", "1: riavvio fra 1 min 29 s",
                                             "2: riavvio fra 1 min 28 s", "3: riavvio fra 1 min 27 s",
                                             "4: riavvio fra 1 min 26 s", "30: riavvio fra 1 min",
                                             "60: riavvio fra 30 s", "80: riavvio fra 10 s"}));
  EXPECT_FALSE(exited);

  // A shutdown replaces it; the marks start again; a message follows each notice.
  EXPECT_EQ(aw.reply(1, A::Shutdown{600, "aggiornamento"}), "spegnimento programmato fra 10 min");
  EXPECT_EQ(aw.inbox(2).notices, (std::vector<std::string>{"il conto alla rovescia è cambiato",
                                                           "spegnimento del server fra 10 min \u2014 aggiornamento"}));
  tick();
  EXPECT_EQ(aw.inbox(2).notices, std::vector<std::string>{"spegnimento fra 10 min \u2014 aggiornamento"});

  aw.run(1, A::Shutdown{0, std::nullopt});
  aw.inbox(1);
  EXPECT_EQ(aw.inbox(2).notices.back(), "spegnimento del server fra adesso");
  kelvo::testing::LogCapture log("kelvo_server::admin");
  tick();
  EXPECT_EQ(exited, 17);
  EXPECT_TRUE(aw.w().frozen);
  EXPECT_TRUE(aw.w().sessions.empty());
  auto last = aw.inbox(2).other;
  ASSERT_FALSE(last.empty());
  EXPECT_EQ(std::get<ServerMsg::Kicked>(last.back().msg).reason, "spegnimento del server");
  EXPECT_TRUE(fs::is_regular_file(dir / "save" / "world.ksave"));
  EXPECT_TRUE(log.contains("spegnimento) richiesto da console: uscita con codice 17"));

  // A reboot ends with 0.
  aw.join(1, "boss", Role::Admin);
  aw.run(1, A::Reboot{0, std::nullopt});
  tick();
  EXPECT_EQ(exited, 0);
}

// A stop whose save fails would lose everything played since the last good
// save: the server stays up with its players, the world as frozen as it was
// before the deadline, the failure logged at ERROR and told to the issuer
// and the staff; a new countdown may follow, and stops once the save works.
TEST(AdminCountdown, AStopWhoseSaveFailsStaysUp) {
  kelvo::testing::TempDir dir("kelvo-admin");
  AdminWorld aw;
  aw.join(1, "boss", Role::Admin);
  aw.join(2, "bob");
  aw.join(3, "gemma", Role::Gm);
  std::ofstream(dir / "file") << "x";
  aw.w().save_location = dir / "file" / "save";  // a folder that cannot be made
  aw.w().mark_all_dirty();
  std::optional<int> exited;
  auto tick = [&] { admin::countdown_tick(*aw.shared, [&](int code) { exited = code; }); };
  auto read_all = [&] {
    for (std::uint8_t id : {1, 2, 3}) aw.inbox(id);
  };

  struct Case {
    AdminCommand command;
    bool frozen_before;
    const char* told;
  };
  const Case cases[] = {
      {A::Reboot{0, std::nullopt}, false,
       "riavvio annullato: il salvataggio non è riuscito (Not a directory); il server resta acceso"},
      {A::Shutdown{0, "manutenzione"}, true,
       "spegnimento annullato: il salvataggio non è riuscito (Not a directory); il server resta acceso"},
  };
  for (const Case& c : cases) {
    aw.w().frozen = c.frozen_before;
    aw.run(1, c.command);
    read_all();
    kelvo::testing::LogCapture log("kelvo_server::admin");
    tick();
    EXPECT_FALSE(exited) << c.told;
    EXPECT_EQ(aw.w().frozen, c.frozen_before) << c.told;
    EXPECT_EQ(aw.w().sessions.size(), 3u) << c.told;
    EXPECT_FALSE(aw.w().countdown) << c.told;
    EXPECT_TRUE(aw.w().save_marks.world_dirty()) << c.told;
    EXPECT_EQ(aw.inbox(1).notices, std::vector<std::string>{c.told});
    EXPECT_EQ(aw.inbox(3).notices, std::vector<std::string>{c.told});
    // The others heard the countdown: they hear that it is off.
    const std::string_view label = std::string_view(c.told).substr(0, std::string_view(c.told).find(' '));
    const Inbox bob = aw.inbox(2);
    EXPECT_EQ(bob.notices, std::vector<std::string>{fmt::format("{} annullato: il server resta acceso", label)});
    EXPECT_TRUE(bob.other.empty()) << c.told;
    EXPECT_EQ(log.count(fmt::format("error {} annullato: salvataggio fallito (Not a directory); il server resta acceso",
                                    label)),
              1u)
        << log.text();
  }

  // The server's console has no session: it hears of it on its channel.
  auto console = aw.w().open_console_channel(protocol::CONSOLE_ID);
  admin::dispatch(aw.ctx, protocol::CONSOLE_ID, A::Reboot{0, std::nullopt});
  read_all();
  while (console.try_recv()) {
  }
  tick();
  EXPECT_FALSE(exited);
  std::vector<std::string> heard;
  while (auto r = console.try_recv()) heard.push_back(std::move(*r));
  EXPECT_EQ(heard, std::vector<std::string>{
                       "riavvio annullato: il salvataggio non è riuscito (Not a directory); il server resta acceso"});
  EXPECT_EQ(aw.inbox(2).notices, std::vector<std::string>{"riavvio annullato: il server resta acceso"});

  aw.w().save_location = dir / "save";
  aw.run(1, A::Shutdown{0, std::nullopt});
  tick();
  EXPECT_EQ(exited, 17);
  EXPECT_TRUE(aw.w().sessions.empty());
  EXPECT_TRUE(fs::is_regular_file(dir / "save" / "world.ksave"));
}

// However a session ends, the roster records the leave as the player's last
// sighting; only the teardown of a connection whose session a newer login
// took over leaves the newer one alone.
void countdown_runs_out(AdminWorld& aw) { admin::countdown_tick(*aw.shared, [](int) {}); }

TEST(SessionEnd, EveryWayOutRecordsTheLeave) {
  using End = void (*)(AdminWorld&);
  struct Case {
    const char* how;
    End end;  // ends the session of player 2
    bool ended;
  };
  const Case cases[] = {
      {"kicked", [](AdminWorld& aw) { aw.run(1, A::Kick{"bob", std::nullopt}); }, true},
      {"shut down",
       [](AdminWorld& aw) {
         aw.run(1, A::Shutdown{0, std::nullopt});
         countdown_runs_out(aw);
       },
       true},
      {"rebooted",
       [](AdminWorld& aw) {
         aw.run(1, A::Reboot{0, std::nullopt});
         countdown_runs_out(aw);
       },
       true},
      {"left: its connection's teardown", [](AdminWorld& aw) { EXPECT_TRUE(aw.w().end_session(pid(2), 7)); }, true},
      {"taken over: the older connection's teardown",
       [](AdminWorld& aw) { EXPECT_FALSE(aw.w().end_session(pid(2), 6)); }, false},
  };
  for (const Case& c : cases) {
    AdminWorld aw;
    aw.join(1, "boss", Role::Admin);
    PlayerSession& bob = aw.join(2, "bob");
    bob.session_seq = 7;
    bob.capital = Vec3{0, 1, 0};
    aw.w().chat_state.roster[pid(2)] = PlayerMeta{"bob", 0.0, NOW - 1000};
    aw.now = NOW + 60;
    c.end(aw);
    EXPECT_EQ(aw.w().chat_state.roster.at(pid(2)).last_seen_unix, c.ended ? NOW + 60 : NOW - 1000) << c.how;
    EXPECT_EQ(aw.w().sessions.contains(pid(2)), !c.ended) << c.how;
    if (c.ended) {
      const auto capital = aw.w().capital_positions.find(pid(2));
      EXPECT_TRUE(capital != aw.w().capital_positions.end() && capital->second == Vec3(0, 1, 0)) << c.how;
      EXPECT_TRUE(aw.w().save_marks.world_dirty()) << c.how;
    }
  }
}

}  // namespace

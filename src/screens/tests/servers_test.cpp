// The server browser: its view key, which servers can be joined, their rows
// and region labels, the ping requests (an address asked recently is not
// asked again), and each button with the name, token and password rules.

#include <gtest/gtest.h>

#include "screens/menu.hpp"
#include "screens/servers.hpp"
#include "screens/tests/support.hpp"

namespace {

using namespace screens_test;
using namespace game::servers;
using net::ServerEntry;

ServerEntry server(std::string name, std::string host = "10.0.0.1", std::uint16_t port = 4000,
                   std::optional<std::uint32_t> protocol = std::nullopt, bool password = false) {
  ServerEntry e;
  e.name = std::move(name);
  e.region = "EU";
  e.host = std::move(host);
  e.port = port;
  e.players = 3;
  e.maxPlayers = 8;
  e.passwordRequired = password;
  e.protocolVersion = protocol;
  return e;
}

net::SocketAddr addr(const char* ip, std::uint16_t port) { return {asio::ip::make_address(ip), port}; }

TEST(ServerBrowser, TheViewKeyFollowsSelectionThenLoadingThenErrorThenTheList) {
  // The browser holds its fetch threads: each case is a fresh one.
  const auto browser = [](auto change) {
    auto b = std::make_unique<net::ServerBrowser>();
    b->servers = {server("Alpha"), server("Beta", "10.0.0.2")};
    b->pings[addr("10.0.0.1", 4000)] = 42;
    change(*b);
    return b;
  };
  const auto same = [](net::ServerBrowser&) {};
  const Selection none, picked{server("Gamma")};
  const ViewKey list{ViewKey::List{{{"Alpha", 42, 3}, {"Beta", std::nullopt, 3}}}};
  EXPECT_EQ(view_key(*browser(same), none), list);
  // maxPlayers (or region, host, port...) alone never redraws.
  EXPECT_EQ(view_key(*browser([](auto& b) {
              b.servers[0].maxPlayers = 64;
              b.servers[1].region = "APAC";
              b.servers[1].protocolVersion = 11;
            }),
                     none),
            list);
  // A player joining or a ping arriving does.
  EXPECT_NE(view_key(*browser([](auto& b) { b.servers[1].players = 4; }), none), list);
  EXPECT_NE(view_key(*browser([](auto& b) { b.pings[addr("10.0.0.2", 4000)] = 7; }), none), list);
  // A running fetch hides the older list; an error shows once it ended.
  const auto failed = [](auto& b) { b.error = "registro irraggiungibile"; };
  EXPECT_EQ(view_key(*browser([&](auto& b) { failed(b), b.loading = true; }), none), ViewKey{ViewKey::Loading{}});
  EXPECT_EQ(view_key(*browser(failed), none), ViewKey{ViewKey::Error{"registro irraggiungibile"}});
  // A selection hides everything.
  EXPECT_EQ(view_key(*browser([&](auto& b) { failed(b), b.loading = true; }), picked),
            ViewKey{ViewKey::Selected{"Gamma"}});
}

TEST(ServerBrowser, WhoCanBeJoinedAndHowRegionsRead) {
  struct Case {
    ServerEntry entry;
    bool joinable;
  };
  for (const Case& c : {
           Case{server("no version said"), true},
           Case{server("ours", "10.0.0.1", 4000, 10), true},
           Case{server("newer", "10.0.0.1", 4000, 11), false},
           Case{server("bracketed IPv6", "[2001:db8::1]", 4000), true},
           Case{server("bare IPv6", "2001:db8::1", 4000), false},
           Case{server("host name", "play.kelvo.invalid", 4000), false},
           Case{server("empty host", "", 4000), false},
       })
    EXPECT_EQ(joinable(c.entry), c.joinable) << c.entry.name;
  for (auto [code, label] : {std::pair{"EU", "Europe"}, {"NA_EAST", "N. America East"}, {"NA_WEST", "N. America West"},
                             {"APAC", "Asia Pacific"}, {"eu", "eu"}, {"SA", "SA"}, {"", ""}})
    EXPECT_EQ(region_label(code), label);
}

struct BrowserApp : ScreensApp {
  explicit BrowserApp(AppState initial = AppState::MainMenu) : ScreensApp(initial) {
    // The list fetch reaches no service here: its answer is put in by hand.
    app.add_plugins(menu::MenuPlugin{}, ServerListPlugin{});
  }
  // The fetch "answered" with this list.
  void answer(std::vector<ServerEntry> list) {
    net::ServerBrowser& b = res<net::ServerBrowser>();
    b.pending.reset();
    b.loading = false;
    b.servers = std::move(list);
    step();
  }
  void ping(const char* ip, std::uint16_t port, std::uint32_t ms) {
    res<engine::Messages<net::PingMsg>>().write({addr(ip, port), ms});
    step();
  }
  // The addresses of each ping request sent since the last look.
  std::vector<std::vector<net::SocketAddr>> ping_requests() {
    std::vector<std::vector<net::SocketAddr>> out;
    for (auto& c : sent())
      if (auto* p = std::get_if<net::NetCommand::PingServers>(&c.v)) out.push_back(p->addrs);
    return out;
  }
  std::vector<net::NetCommand::Connect> joins() {
    std::vector<net::NetCommand::Connect> out;
    for (auto& c : sent())
      if (auto* j = std::get_if<net::NetCommand::Connect>(&c.v)) out.push_back(*j);
    return out;
  }
  engine::Entity row(std::string_view name) {
    for (auto [e, t] : world().query<engine::Entity, const ui::Text&>())
      if (t.value.starts_with(std::string(name) + "\n")) return world().get<engine::Parent>(e)->entity;
    ADD_FAILURE() << "no row " << name;
    return {};
  }
  void press(engine::Entity e) {
    set_interaction(e, ui::Interaction::Pressed);
    step();
    if (world().is_alive(e)) set_interaction(e, ui::Interaction::None);
  }
};

TEST(ServerBrowser, RowsAsAPlayerSeesThem) {
  kelvo::testing::ScopedEnv api("KELVO_API_URL", "http://127.0.0.1:9");
  BrowserApp m;
  m.go(AppState::ServerList);
  EXPECT_EQ(m.lines(), (std::vector<std::string>{"Multiplayer", "Fetching the server list…", "[Refresh]", "[Back]"}));
  ServerEntry pinged = server("Alpha");
  ServerEntry waiting = server("Beta", "10.0.0.2");
  waiting.region = "NA_WEST";
  ServerEntry other = server("Gamma", "10.0.0.3", 4000, 11);
  other.region = "eu";
  m.answer({pinged, waiting, other});
  m.ping("10.0.0.1", 4000, 42);
  EXPECT_EQ(m.lines(),
            (std::vector<std::string>{"Multiplayer", "[Alpha\nEurope | 3/8\n42 ms]", "[Beta\nN. America West | 3/8\n…]",
                                      "(Gamma\neu | different\nversion)", "[Refresh]", "[Back]"}));
  engine::World& w = m.world();
  const engine::Entity dim = m.row("Gamma");
  EXPECT_TRUE(w.get<menu::Disabled>(dim));
  EXPECT_FALSE(w.get<Action>(dim));
  EXPECT_EQ(w.get<ui::ImageNode>(dim)->color, menu::DISABLED_TINT);
  const engine::Entity alpha = m.row("Alpha");
  EXPECT_TRUE(w.get<menu::ThemedButton>(alpha));
  EXPECT_EQ(*w.get<Action>(alpha), (Action{Action::Kind::Select, 0}));
  EXPECT_EQ(w.get<ui::Node>(alpha)->height, ui::px(52));
  // An empty list, and a failed fetch.
  m.answer({});
  EXPECT_EQ(m.lines(), (std::vector<std::string>{"Multiplayer", "No servers are up right now. Try again in a minute.",
                                                 "[Refresh]", "[Back]"}));
  m.res<net::ServerBrowser>().error = "registro irraggiungibile";
  m.step();
  EXPECT_EQ(m.lines(), (std::vector<std::string>{"Multiplayer", "⚠ registro irraggiungibile", "[Refresh]", "[Back]"}));
}

TEST(ServerBrowser, PingsAreAskedForOnceWhileAProbeCanStillAnswer) {
  kelvo::testing::ScopedEnv api("KELVO_API_URL", "http://127.0.0.1:9");
  BrowserApp m;
  m.go(AppState::ServerList);
  m.ping_requests();
  m.answer({server("A", "10.0.0.1"), server("B", "10.0.0.2"), server("name", "play.invalid"),
            server("C", "[2001:db8::1]", 5000)});
  // The first list asks for every IP address, in list order (no host names).
  EXPECT_EQ(m.ping_requests(), (std::vector<std::vector<net::SocketAddr>>{
                                   {addr("10.0.0.1", 4000), addr("10.0.0.2", 4000), addr("2001:db8::1", 5000)}}));
  // Each arriving ping redraws the list, but the others are still in flight:
  // nobody is probed twice.
  m.ping("10.0.0.1", 4000, 20);
  m.ping("2001:db8::1", 5000, 90);
  EXPECT_TRUE(m.ping_requests().empty());
  // Once a probe could have ended without an answer, the next redraw asks
  // again for what is still missing.
  m.step(3.1);
  m.res<net::ServerBrowser>().servers[0].players = 4;  // any change of the view
  m.step();
  EXPECT_EQ(m.ping_requests(), (std::vector<std::vector<net::SocketAddr>>{{addr("10.0.0.2", 4000)}}));
  // With every server pinged, a redraw sends nothing.
  m.ping("10.0.0.2", 4000, 33);
  m.step(3.1);
  m.res<net::ServerBrowser>().servers[0].players = 5;
  m.step();
  EXPECT_TRUE(m.ping_requests().empty());
  // Refresh forgets every ping: once the new list is in, all are asked for.
  m.press(m.button("Refresh"));
  EXPECT_TRUE(m.res<net::ServerBrowser>().pings.empty());
  EXPECT_EQ(m.lines().at(1), "Fetching the server list…");
  m.answer(m.res<net::ServerBrowser>().servers);
  EXPECT_EQ(m.ping_requests().at(0).size(), 3u);
}

TEST(ServerBrowser, JoiningWithTheAccountsNameAndTokenOrTheSettingsName) {
  kelvo::testing::ScopedEnv api("KELVO_API_URL", "http://127.0.0.1:9");
  for (bool signed_in : {true, false}) {
    SCOPED_TRACE(signed_in);
    BrowserApp m;
    m.res<net::Settings>().player_name = "Cid";
    if (signed_in) m.res<net::Account>().stored = net::StoredAccount{"tok-1", "ada"};
    m.go(AppState::ServerList);
    m.answer({server("Alpha")});
    m.joins();
    m.press(m.row("Alpha"));
    const auto joins = m.joins();
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_EQ(joins[0].name, signed_in ? "ada" : "Cid");
    EXPECT_EQ(joins[0].token, signed_in ? std::optional<std::string>("tok-1") : std::nullopt);
    EXPECT_EQ(joins[0].password, std::nullopt);
    EXPECT_EQ(joins[0].addr, addr("10.0.0.1", 4000));
    EXPECT_FALSE(joins[0].spectate);
    m.step();
    EXPECT_EQ(m.state(), AppState::Connecting);
    EXPECT_TRUE(m.roots().size() == 1 && m.lines().at(0) == "Connecting…") << "only the connecting screen";
  }
}

TEST(ServerBrowser, APasswordServerAsksFirstAndSendsThePasswordTrimmed) {
  kelvo::testing::ScopedEnv api("KELVO_API_URL", "http://127.0.0.1:9");
  struct Case {
    std::string typed;
    std::optional<std::string> sent;
  };
  for (const Case& c : {Case{"  s3cret \u00A0", "s3cret"}, Case{"\u3000 \t", std::nullopt}, Case{"a b", "a b"}}) {
    SCOPED_TRACE(c.typed);
    BrowserApp m;
    m.go(AppState::ServerList);
    m.answer({server("Open"), server("Locked", "10.0.0.9", 4000, 10, true)});
    m.res<menu::FormState>().password = "left over";
    m.press(m.row("Locked"));
    m.step();
    EXPECT_EQ(m.lines(), (std::vector<std::string>{"Locked", "This server is password protected.", "Password", "{_}",
                                                   "[Connect]", "[Back]"}));
    EXPECT_EQ(m.res<menu::FormState>().focus, menu::FieldId::Password);
    // Back goes to the list and drops the focus.
    m.press(m.button("Back"));
    m.step();
    EXPECT_EQ(m.lines().at(0), "Multiplayer");
    EXPECT_FALSE(m.res<menu::FormState>().focus);
    m.press(m.row("Locked"));
    m.step();
    m.res<menu::FormState>().password = c.typed;
    // A new list while the password is asked for does not redraw it, and the
    // join goes to the copied entry even when the list lost it.
    m.answer({server("Open")});
    EXPECT_EQ(m.lines().at(0), "Locked");
    m.joins();
    m.press(m.button("Connect"));
    const auto joins = m.joins();
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_EQ(joins[0].password, c.sent);
    EXPECT_EQ(joins[0].addr, addr("10.0.0.9", 4000));
  }
}

TEST(ServerBrowser, PressesThatDoNothing) {
  kelvo::testing::ScopedEnv api("KELVO_API_URL", "http://127.0.0.1:9");
  BrowserApp m;
  m.go(AppState::ServerList);
  m.answer({server("Alpha"), server("Gamma", "10.0.0.3", 4000, 11)});
  m.joins();
  // An index past the list (the list shrank since the row was drawn).
  const engine::Entity alpha = m.row("Alpha");
  m.world().insert(alpha, Action{Action::Kind::Select, 7});
  m.press(alpha);
  // A row that cannot be joined, pressed anyway.
  m.press(m.row("Gamma"));
  // Hovering.
  m.set_interaction(m.button("Back"), ui::Interaction::Hovered);
  m.step();
  EXPECT_TRUE(m.joins().empty());
  EXPECT_EQ(m.state(), AppState::ServerList);
  m.press(m.button("Back"));
  m.step();
  EXPECT_EQ(m.state(), AppState::MainMenu);
  EXPECT_EQ(m.roots().size(), 1u) << "only the main menu";
}

}  // namespace

/*
 * Tests the join handshake from both ends: wire bytes, refusal texts, name cleaning, the order of
 * the checks, ownership of the world and the account registry. The server speaks first with a
 * challenge, the client answers with a hello, and the server replies with a welcome or a refusal,
 * or with nothing when the name is taken. Most tests run the server in a thread against a client
 * on the other end of an in-memory stream, with fakes answering for the world and the registry;
 * some send a hand-made hello instead. Others call the two state machines directly, without a
 * stream. Fakes are read after the thread is joined, which is why they need no lock.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

#include "kelvo/base/blake3.hpp"
#include "kelvo/base/random.hpp"
#include "kelvo/protocol/handshake.hpp"
#include "kelvo/protocol/stream.hpp"
#include "test_util.hpp"

using namespace protocol;
using protocol_test::hex;
using protocol_test::hex_bytes;
using R = JoinRejection;

namespace {

// The same seed gives the same identity, so a test can rebuild a key such as key(99) wherever it
// needs it instead of passing it around.
kelvo::ed25519::KeyPair key(std::uint8_t seed) {
  kelvo::ed25519::SecretKey s;
  s.fill(seed);
  return kelvo::ed25519::KeyPair(s);
}

// A world whose answers are plain fields: a test sets them before the handshake and reads the
// records afterwards. It keeps the claim and release rules, so ownership can be followed over
// several joins.
class FakeWorld : public JoinWorld {
 public:
  // Empty means that the world has no owner yet, so a player who joins may claim it.
  std::optional<PlayerId> owner;
  // The template for the answers of join_state. Its known, connected and watching flags are
  // overwritten there from the lists below, so a test must fill the lists, not the flags.
  JoinState state;
  std::vector<PlayerId> known;
  std::vector<PlayerId> connected;
  std::vector<PlayerId> watching;
  // The id that join_state was last asked about; it shows which identity the server judged, the
  // hello's key or the one derived from an account.
  PlayerId asked{};

  // Distinct values, so that a mixed-up field in the welcome shows. The refusal tests rely on
  // max_players being 4: they set sessions to 4 to fill the server.
  FakeWorld() {
    state.settings.max_players = 4;
    state.settings.players_needed = 2;
    state.settings.world_seed = 0xDEADBEEFCAFEull;
    state.settings.time_scale = 60.0;
    state.settings.start_day = 12;
    state.settings.start_month = 4;
  }
  std::optional<PlayerId> owner_id() override { return owner; }
  // Claims are recorded; a world whose owner was claimed by a concurrent join
  // answers with `claim_lost`.
  bool claim_lost = false;
  std::vector<PlayerId> claims;
  // The claim is recorded before it is decided, so a lost one counts too. Without an owner the
  // caller becomes it; with one, the answer is true just for that same player, and the owner stays
  // as it was.
  bool claim_owner(const PlayerId& p) override {
    claims.push_back(p);
    if (claim_lost) return false;
    if (!owner) owner = p;
    return *owner == p;
  }
  std::vector<PlayerId> released;
  // The call is recorded in any case, but the owner is cleared only when it is the player given,
  // so a release by someone else leaves the owner in place.
  void release_owner(const PlayerId& p) override {
    released.push_back(p);
    if (owner == p) owner.reset();
  }
  // Works on a copy, so the flags of one player do not carry over to the next question.
  JoinState join_state(const PlayerId& p) override {
    asked = p;
    JoinState s = state;
    s.known = std::find(known.begin(), known.end(), p) != known.end();
    s.connected = std::find(connected.begin(), connected.end(), p) != connected.end();
    s.watching = std::find(watching.begin(), watching.end(), p) != watching.end();
    return s;
  }
  StartSettings start_settings() override { return state.settings; }
};

// The account registry as the tests see it: a fixed verdict, the token asked about.
struct FakeRegistry {
  TokenVerdict verdict = RegistryAccount{"  user-42", "Giulia", Role::Gm};
  std::string seen_token;
};

using Verifier = std::function<TokenVerdict(const std::string&)>;

// The lambda shares ownership of the registry, so it stays alive as long as the verifier does,
// while the test keeps its own pointer to set the verdict and read the token.
Verifier verifier_of(const std::shared_ptr<FakeRegistry>& registry) {
  return [registry](const std::string& token) {
    registry->seen_token = token;
    return registry->verdict;
  };
}

// Blocking drivers of the two machines over the in-memory stream.
kelvo::Result<ClientJoin> client_handshake(ByteStream& stream, const kelvo::ed25519::KeyPair& identity,
                                           std::string_view name, std::optional<std::string> password,
                                           bool spectator, std::optional<std::string> token) {
  ClientHandshake hs(identity, std::string(name), std::move(password), spectator, std::move(token));
  // A normal join takes two rounds: the challenge yields a hello to send and no verdict, then the
  // reply yields a verdict and nothing to send. A failed read, step or write ends the loop with
  // its error.
  for (;;) {
    auto body = read_frame(stream);
    if (!body) return std::unexpected(std::move(body.error()));
    auto step = hs.on_frame(*body);
    if (!step) return std::unexpected(std::move(step.error()));
    if (!step->send.empty()) {
      if (auto w = stream.write_all(step->send); !w) return std::unexpected(std::move(w.error()));
    }
    if (step->verdict) return std::move(*step->verdict);
  }
}

// Without a verifier the server has no account registry.
kelvo::Result<ServerJoin> server_handshake(ByteStream& stream, JoinWorld& world, const Verifier& verify = {}) {
  // A fresh nonce for each handshake, since the client's signature is over the nonce: one made for
  // an earlier challenge does not fit the next.
  auto nonce = kelvo::random_array<32>();
  if (!nonce) return std::unexpected(std::move(nonce.error()));
  // An empty std::function converts to false, which tells the machine that no registry is attached
  // and that the hello's key and signature identify the player.
  ServerHandshake hs(*nonce, static_cast<bool>(verify));
  if (auto w = stream.write_all(hs.challenge_frame()); !w) return std::unexpected(std::move(w.error()));
  auto body = read_frame(stream);
  if (!body) return std::unexpected(std::move(body.error()));
  auto step = hs.on_hello(*body, world);
  // The machine does not call the registry itself: it hands out the token and waits for the
  // verdict. The new step replaces the old one, so the check below covers errors from either call.
  if (step && step->verify_token) step = hs.on_verdict(verify(*step->verify_token), world);
  if (!step) return std::unexpected(std::move(step.error()));
  if (auto w = stream.write_all(step->send); !w) return std::unexpected(std::move(w.error()));
  // A refusal finishes the stream; a taken name ends it without a reply.
  if (!std::holds_alternative<Admitted>(*step->verdict)) stream.finish();
  return std::move(*step->verdict);
}

// The defaults describe an ordinary player without password or token, so a test changes just the
// fields it is about.
struct ClientSide {
  kelvo::ed25519::KeyPair identity = key(7);
  std::string name = "Player";
  std::optional<std::string> password;
  bool spectator = false;
  std::optional<std::string> token;
};

// A refusal is a value on both sides, not an error; the error of a Result means that the stream or
// the protocol broke before a verdict.
struct Run {
  kelvo::Result<ServerJoin> server;
  kelvo::Result<ClientJoin> client;
};

// The server needs a thread of its own because both drivers block: the client waits for the
// challenge while the server, having sent it, waits for the hello.
Run run_both(FakeWorld& world, const Verifier& verify, const ClientSide& c) {
  auto [s, cl] = memory_duplex();
  // Gives the result a value before the thread assigns it. If the assignment never happened, the
  // test would fail with "not run".
  kelvo::Result<ServerJoin> server = kelvo::fail("not run");
  // The thread uses a raw pointer and references to locals; they remain valid because the thread
  // is joined before the function returns.
  std::thread t([&, s = s.get()] { server = server_handshake(*s, world, verify); });
  auto client = client_handshake(*cl, c.identity, c.name, c.password, c.spectator, c.token);
  // The join must come before server is read: until then the thread may still be writing it.
  t.join();
  return {std::move(server), std::move(client)};
}

// A client that sends a hand-made Hello (after seeing the challenge) and returns the reply.
struct RawRun {
  kelvo::Result<ServerJoin> server;
  JoinReply reply;
};
// The callback gets the challenge's nonce, so it can sign it properly, sign something else or
// ignore it. That allows hellos that ClientHandshake would not produce.
template <class MakeHello>
RawRun run_raw(FakeWorld& world, const Verifier& verify, MakeHello make) {
  auto [s, cl] = memory_duplex();
  kelvo::Result<ServerJoin> server = kelvo::fail("not run");
  std::thread t([&, s = s.get()] { server = server_handshake(*s, world, verify); });
  auto challenge = codec::from_bytes<Challenge>(*read_frame(*cl));
  EXPECT_TRUE(challenge.has_value());
  Hello hello = make(challenge->nonce);
  EXPECT_TRUE(write_frame(*cl, codec::to_bytes(hello)).has_value());
  auto reply = codec::from_bytes<JoinReply>(*read_frame(*cl));
  t.join();
  EXPECT_TRUE(reply.has_value());
  // A reply that does not decode has already been recorded as a failure; the default reply just
  // lets the test finish.
  return {std::move(server), reply ? *reply : JoinReply{}};
}

// A hello with a valid signature over the nonce alone. Version, token and password can therefore
// be changed afterwards without spoiling the signature, and a test alters one thing at a time.
Hello signed_hello(const kelvo::ed25519::KeyPair& k, const Nonce& nonce) {
  Hello h;
  h.public_key = k.public_key();
  h.name = "Raw";
  h.signature = k.sign(nonce);
  return h;
}

// Puts the three outcomes into one string, so a table can compare them in one line. The prefix
// keeps a broken stream from passing for a refusal.
std::string refusal_of(const Run& r) {
  if (!r.client) return "client error: " + r.client.error().chain();
  if (auto* refused = std::get_if<JoinRefused>(&*r.client)) return refused->text;
  return "welcome";
}

TEST(HandshakeBytes, ChallengeAndHelloFrames) {
  Nonce nonce;
  for (std::size_t i = 0; i < 32; ++i) nonce[i] = static_cast<std::uint8_t>(i);
  auto frame = codec::frame(codec::to_bytes(Challenge{PROTOCOL_VERSION, nonce}));
  // Four bytes of length and 33 of body: one for the version and 32 for the nonce. The length
  // counts the body alone, lowest byte first, so it reads 21 00 00 00.
  ASSERT_EQ(frame.size(), 37u);
  EXPECT_EQ(hex(std::span<const std::uint8_t>(frame).first(6)), "21 00 00 00 0A 00");
  // The last nonce byte: 4 + 1 + 31 = 36.
  EXPECT_EQ(frame[36], 31);

  Hello hello;
  hello.public_key.fill(0x11);
  hello.name = "Player";
  hello.signature.fill(0x22);
  auto body = codec::to_bytes(hello);
  // 1 for the version, 32 for the key, 1 + 6 for the name with its length, 64 for the signature
  // and 3 for the empty password, the spectator flag and the empty token. Key and signature have a
  // fixed size and carry no length.
  ASSERT_EQ(body.size(), 107u);
  codec::Bytes expect = {0x0A};
  expect.insert(expect.end(), 32, 0x11);
  expect.insert(expect.end(), {0x06, 'P', 'l', 'a', 'y', 'e', 'r'});
  expect.insert(expect.end(), 64, 0x22);
  expect.insert(expect.end(), {0x00, 0x00, 0x00});
  EXPECT_EQ(body, expect);
  EXPECT_EQ(hex(std::span<const std::uint8_t>(codec::frame(body)).first(4)), "6B 00 00 00");

  hello.password = "pw";
  hello.spectator = true;
  hello.token = "t";
  body = codec::to_bytes(hello);
  // The three trailing fields start at 1 + 32 + 7 + 64 = 104. "01 02 70 77" is a present password
  // of two bytes, "01" the spectator flag, "01 01 74" a present token of one byte.
  EXPECT_EQ(hex(std::span<const std::uint8_t>(body).subspan(104)), "01 02 70 77 01 01 01 74");
}

TEST(HandshakeBytes, RejectionTextsAndWire) {
  struct Case {
    JoinRejection rejection;
    const char* wire;
    const char* text;
  };
  // The first wire byte is the kind of refusal, so reordering the kinds would break clients
  // already in use. In the ban, each optional field has a presence byte, and the time follows in
  // groups of seven bits, lowest first: 80 E2 CF AA 06 is 1'700'000'000. An empty reason differs
  // from a missing one on the wire but not in the text.
  const Case cases[] = {
      {R{R::VersionMismatch{10}}, "00 0A", "versione protocollo incompatibile (server: 10)"},
      {R{R::BadSignature{}}, "01", "firma non valida"},
      {R{R::WrongPassword{}}, "02", "password errata"},
      {R{R::ServerFull{}}, "03", "server pieno"},
      {R{R::AlreadyStarted{}}, "04", "partita già avviata"},
      {R{R::LoginRequired{}}, "05", "questo server richiede l'accesso"},
      {R{R::SessionExpired{}}, "06", "sessione scaduta: rifai l'accesso"},
      {R{R::RegistryUnreachable{}}, "07", "il server non riesce a verificare l'accesso, riprova"},
      {R{R::Banned{"spam", 1'700'000'000}}, "08 01 04 73 70 61 6D 01 80 E2 CF AA 06",
       "account sospeso (fino a 2023-11-14 22:13 UTC): spam"},
      {R{R::Banned{std::nullopt, std::nullopt}}, "08 00 00", "account sospeso (definitivamente)"},
      {R{R::Banned{"", std::nullopt}}, "08 01 00 00", "account sospeso (definitivamente)"},
      {R{R::Maintenance{}}, "09", "server in manutenzione, riprova più tardi"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(join_rejection_text(c.rejection), c.text);
    EXPECT_EQ(hex(codec::to_bytes(c.rejection)), c.wire) << c.text;
    auto reply = codec::to_bytes(JoinReply{c.rejection});
    // A reply puts its own tag before the refusal: 1 stands for refused.
    EXPECT_EQ(reply[0], 1);
    auto back = codec::from_bytes<JoinReply>(reply);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, JoinReply{c.rejection});
  }
  // One past the last value in use, 09 for a refusal and 01 for a reply, must fail to decode
  // rather than give some default.
  EXPECT_EQ(codec::from_bytes<JoinRejection>(hex_bytes("0A")).error().code(), codec::ErrorKind::BadValue);
  EXPECT_EQ(codec::from_bytes<JoinReply>(hex_bytes("02")).error().code(), codec::ErrorKind::BadValue);

  Welcome w;
  w.player_id.fill(3);
  w.role = Role::Superadmin;
  auto bytes = codec::to_bytes(JoinReply{w});
  protocol_test::expect_round_trip(JoinReply{w});
  // The role is the last field written, so changing the final byte touches nothing else.
  bytes.back() = 4;  // a role past Superadmin
  EXPECT_EQ(codec::from_bytes<JoinReply>(bytes).error().code(), codec::ErrorKind::BadValue);
}

TEST(HandshakeNames, SanitizeAndAccountIds) {
  // A name with nothing left after trimming becomes "Anon", so no player goes without a visible
  // name.
  EXPECT_EQ(sanitize_player_name("   "), "Anon");
  EXPECT_EQ(sanitize_player_name(""), "Anon");
  // Trimming covers Unicode spaces such as U+3000 as well as the space and the tab.
  EXPECT_EQ(sanitize_player_name(" \u3000 Ada \t"), "Ada");
  // 30 characters are cut to 24, which ends the name at "x".
  EXPECT_EQ(sanitize_player_name("abcdefghijklmnopqrstuvwxyz0123"), "abcdefghijklmnopqrstuvwx");
  std::string two_byte;
  for (int i = 0; i < 24; ++i) two_byte += "é";
  // The limit counts characters, not bytes: 24 times "é" is 48 bytes and stays whole. A cut by
  // bytes could also split a character in two.
  EXPECT_EQ(sanitize_player_name(two_byte), two_byte);
  EXPECT_EQ(sanitize_player_name(two_byte + "é"), two_byte);
  // Names reach the operator's log and every player's lists: no character in
  // them ends a line, steers a terminal or turns the text around.
  const struct {
    // Some literals below are split after a hex escape because C++ takes in each hex digit that
    // follows: without the split, the 2 of "2J" would become part of the escape.
    std::string typed;
    std::string name;
  } controls[] = {
      {"Ada\r\nEva connesso", "AdaEva connesso"},
      {"\x1b[31mEva\x1b[0m", "[31mEva[0m"},
      {"Eva\xc2\x9b" "2J", "Eva2J"},                 // C1 CSI
      {"\xe2\x80\xae" "avE", "avE"},                 // right-to-left override
      {"a\xe2\x81\xa6" "b\xe2\x81\xa9" "c\xe2\x80\x8f", "abc"},  // isolates, a mark
      {"\x01\x02 \x7f", "Anon"},
      // Nor hides in it: a name with a zero-width or other invisible
      // character would look like another player's, or like none.
      {"Mario\u200b", "Mario"},
      {"\ufeffMa\u00adr\u2060io\u200d", "Mario"},
      {"Eva\u2028Ada", "EvaAda"},
      {"\u200b\u3164\u115f", "Anon"},
  };
  // Characters are dropped, not replaced, so "Ada" and "Eva" join up. Without its escape character
  // a terminal sequence is left as harmless-looking plain text, "[31m".
  for (const auto& c : controls) EXPECT_EQ(sanitize_player_name(c.typed), c.name) << c.typed;

  // The account id is BLAKE3 key derivation of the user id under the fixed context.
  EXPECT_EQ(IDENTITY_CONTEXT.size(), 35u);
  // The id depends on the user id alone, so an account keeps its player on whatever device or key
  // it joins from.
  EXPECT_EQ(derive_player_id("user-42"), kelvo::blake3::derive_key(IDENTITY_CONTEXT, std::string_view("user-42")));
  EXPECT_NE(derive_player_id("user-42"), derive_player_id("user-43"));
  // Pinned: changing the context would change every account player's id.
  // (b3sum --derive-key "kelvo-dawn 2026-12-17 account id v1" of "user-42")
  auto id = derive_player_id("user-42");
  // The comparisons above would still hold if context and function changed together; these fixed
  // bytes would not.
  EXPECT_EQ(hex(std::span<const std::uint8_t>(id).first(8)), "68 BE 63 32 B7 7E 2F C3");
}

TEST(Handshake, WelcomeCarriesTheWorldSettings) {
  FakeWorld world;
  world.state.settings.password = "segreta";
  world.state.settings.late_join = true;
  ClientSide c;
  // The blanks around the name show that the server cleans it before admitting the player.
  c.name = "  Ada Lovelace  ";
  c.password = "segreta";
  auto r = run_both(world, {}, c);
  ASSERT_TRUE(r.client.has_value()) << r.client.error().chain();
  ASSERT_TRUE(r.server.has_value()) << r.server.error().chain();
  // std::get throws if the client was refused, so a refusal ends the test here.
  auto& welcome = std::get<Welcome>(*r.client);
  EXPECT_EQ(welcome.player_id, c.identity.public_key());
  EXPECT_EQ(welcome.world_seed, 0xDEADBEEFCAFEull);
  EXPECT_EQ(welcome.max_players, 4u);
  EXPECT_EQ(welcome.players_needed, 2u);
  EXPECT_EQ(welcome.start_day, 12u);
  EXPECT_EQ(welcome.start_month, 4u);
  EXPECT_EQ(welcome.time_scale, 60.0);
  // The client learns that there is a password, not what it is.
  EXPECT_TRUE(welcome.password_required);
  EXPECT_TRUE(welcome.late_join);
  EXPECT_EQ(welcome.role, Role::Superadmin);  // no owner configured
  auto& admitted = std::get<Admitted>(*r.server);
  EXPECT_EQ(admitted.name, "Ada Lovelace");
  EXPECT_EQ(admitted.player_id, c.identity.public_key());
  EXPECT_EQ(admitted.role, Role::Superadmin);
}

// Goes through the checks of a server without a registry, mostly one condition at a time. Rows
// that set two conditions at once fix their order: password before maintenance, full before
// started.
TEST(Handshake, RefusalTable) {
  PlayerId owner = key(99).public_key();
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything. This is why
    // they call key(99) again instead of using the owner above.
    void (*setup)(FakeWorld&, ClientSide&);
    const char* expect;  // the client's text, or "welcome"
  };
  const Case cases[] = {
      {"wrong password", [](FakeWorld& w, ClientSide& c) { w.state.settings.password = "a"; c.password = "b"; },
       "password errata"},
      {"missing password", [](FakeWorld& w, ClientSide&) { w.state.settings.password = "a"; }, "password errata"},
      {"full", [](FakeWorld& w, ClientSide&) { w.state.sessions = 4; }, "server pieno"},
      {"full but spectator", [](FakeWorld& w, ClientSide& c) { w.state.sessions = 4; c.spectator = true; },
       "welcome"},
      // Spectators have places of their own, and watching never made a key
      // a known player: it is judged as new when it comes to play.
      {"spectators at their own cap",
       [](FakeWorld& w, ClientSide& c) { w.state.spectators = w.state.max_spectators; c.spectator = true; },
       "server pieno"},
      {"spectators at their cap, a player",
       [](FakeWorld& w, ClientSide&) { w.state.spectators = 200; }, "welcome"},
      {"a known key at the spectators' cap",
       [](FakeWorld& w, ClientSide& c) {
         // Being known does not help here: it opens a full server to a player, but a spectator's
         // place counts against the spectators' own cap.
         w.state.spectators = w.state.max_spectators;
         w.known.push_back(c.identity.public_key());
         c.spectator = true;
       },
       "server pieno"},
      {"a spectator reconnecting at the cap",
       [](FakeWorld& w, ClientSide& c) {
         w.state.spectators = w.state.max_spectators;
         // A key that is already connected gets in at the cap, unlike one that is merely known.
         w.connected.push_back(c.identity.public_key());
         c.spectator = true;
       },
       "welcome"},
      {"full but known",
       [](FakeWorld& w, ClientSide& c) { w.state.sessions = 4; w.known.push_back(c.identity.public_key()); },
       "welcome"},
      {"full but second device",
       [](FakeWorld& w, ClientSide& c) { w.state.sessions = 4; w.connected.push_back(c.identity.public_key()); },
       "welcome"},
      // A key that watches on another connection is no player: it comes to
      // play as a new one.
      {"full, the key watching elsewhere",
       [](FakeWorld& w, ClientSide& c) { w.state.sessions = 4; w.watching.push_back(c.identity.public_key()); },
       "server pieno"},
      {"started, the key watching elsewhere",
       [](FakeWorld& w, ClientSide& c) { w.state.started = true; w.watching.push_back(c.identity.public_key()); },
       "partita già avviata"},
      {"a watcher watching again at the cap",
       [](FakeWorld& w, ClientSide& c) {
         w.state.spectators = w.state.max_spectators;
         // For watching, an open watching connection is enough to pass the cap, although the same
         // key would be refused as a player on a full server.
         w.watching.push_back(c.identity.public_key());
         c.spectator = true;
       },
       "welcome"},
      // The address brought its new keys for now: a new key may neither
      // play nor watch; a known one still does both.
      {"newcomers barred", [](FakeWorld& w, ClientSide&) { w.state.newcomers_barred = true; }, "server pieno"},
      {"newcomers barred, known",
       [](FakeWorld& w, ClientSide& c) { w.state.newcomers_barred = true; w.known.push_back(c.identity.public_key()); },
       "welcome"},
      {"newcomers barred, second device",
       [](FakeWorld& w, ClientSide& c) {
         w.state.newcomers_barred = true;
         // The bar is for new keys; one with an open connection is not new.
         w.connected.push_back(c.identity.public_key());
       },
       "welcome"},
      {"newcomers barred, spectator",
       [](FakeWorld& w, ClientSide& c) { w.state.newcomers_barred = true; c.spectator = true; }, "server pieno"},
      {"newcomers barred, a known key watches",
       [](FakeWorld& w, ClientSide& c) {
         w.state.newcomers_barred = true;
         // Unlike at the spectators' cap, being known is enough here: the bar asks whether the key
         // is new, the cap whether there is a place.
         w.known.push_back(c.identity.public_key());
         c.spectator = true;
       },
       "welcome"},
      {"newcomers barred, a watcher watching again",
       [](FakeWorld& w, ClientSide& c) {
         w.state.newcomers_barred = true;
         // A key that watches already is not new for watching, so the bar does not stop it.
         w.watching.push_back(c.identity.public_key());
         c.spectator = true;
       },
       "welcome"},
      {"maintenance, no owner: a spectator is a user",
       [](FakeWorld& w, ClientSide& c) { w.state.maintenance = true; c.spectator = true; },
       "server in manutenzione, riprova più tardi"},
      {"started", [](FakeWorld& w, ClientSide&) { w.state.started = true; }, "partita già avviata"},
      {"started with late join",
       [](FakeWorld& w, ClientSide&) { w.state.started = true; w.state.settings.late_join = true; }, "welcome"},
      {"full before started",
       [](FakeWorld& w, ClientSide&) { w.state.started = true; w.state.sessions = 9; }, "server pieno"},
      {"maintenance, owner configured",
       [](FakeWorld& w, ClientSide&) { w.state.maintenance = true; w.owner = key(99).public_key(); },
       "server in manutenzione, riprova più tardi"},
      {"maintenance, no owner: everyone is superadmin",
       [](FakeWorld& w, ClientSide&) { w.state.maintenance = true; }, "welcome"},
      {"password checked before maintenance",
       [](FakeWorld& w, ClientSide&) { w.state.maintenance = true; w.owner = key(99).public_key(); w.state.settings.password = "x"; },
       "password errata"},
  };
  // A new world for each case, because an admitted player claims ownership and would change the
  // rank of the next one. That claim also explains the maintenance rows: without an owner a player
  // becomes superadmin and passes, while a spectator claims nothing and is refused as a user.
  for (const auto& c : cases) {
    FakeWorld world;
    ClientSide client;
    c.setup(world, client);
    auto r = run_both(world, {}, client);
    EXPECT_EQ(refusal_of(r), c.expect) << c.what;
    ASSERT_TRUE(r.server.has_value()) << c.what;
    // Both ends must agree: the server reports an admission exactly where the client is expected
    // to see a welcome.
    EXPECT_EQ(std::holds_alternative<Admitted>(*r.server), std::string(c.expect) == "welcome") << c.what;
  }

  // The owner is superadmin and passes maintenance; everyone else is a user.
  FakeWorld world;
  world.owner = owner;
  world.state.maintenance = true;
  ClientSide owner_client;
  owner_client.identity = key(99);
  auto r = run_both(world, {}, owner_client);
  ASSERT_TRUE(r.client.has_value());
  EXPECT_EQ(std::get<Welcome>(*r.client).role, Role::Superadmin);
  // Maintenance has to end first, or the ordinary user below would be refused before its rank
  // could be seen.
  world.state.maintenance = false;
  // The default key(7) is not the owner's, and the owner is still set, so nothing is left to
  // claim.
  r = run_both(world, {}, ClientSide{});
  ASSERT_TRUE(r.client.has_value());
  EXPECT_EQ(std::get<Welcome>(*r.client).role, Role::User);
}

// A name that a connected player goes by is refused after the password and
// the maintenance, before every limit, for a key the world knows too; the
// server writes no reply (the client is told by the close's reason).
TEST(Handshake, ATakenNameIsRefusedWithoutAReply) {
  const struct {
    const char* what;
    void (*setup)(FakeWorld&, ClientSide&);
    // Tells whether the name decides. If false, an earlier check wins and the client gets that
    // refusal in the normal way.
    bool taken;  // else the verdict's text
    const char* text;
  } cases[] = {
      {"a new key", [](FakeWorld&, ClientSide&) {}, true, ""},
      {"a known key", [](FakeWorld& w, ClientSide& c) { w.known.push_back(c.identity.public_key()); }, true, ""},
      {"a spectator", [](FakeWorld&, ClientSide& c) { c.spectator = true; }, true, ""},
      {"a full server", [](FakeWorld& w, ClientSide&) { w.state.sessions = 4; }, true, ""},
      {"a wrong password", [](FakeWorld& w, ClientSide&) { w.state.settings.password = "a"; }, false, "password errata"},
      {"maintenance",
       [](FakeWorld& w, ClientSide&) { w.state.maintenance = true; w.owner = key(99).public_key(); }, false,
       "server in manutenzione, riprova più tardi"},
  };
  for (const auto& c : cases) {
    FakeWorld world;
    // Set for the whole table, so the two rows that end in a text prove that password and
    // maintenance are checked before the name.
    world.state.name_taken = true;
    ClientSide client;
    c.setup(world, client);
    auto [s, cl] = memory_duplex();
    kelvo::Result<ServerJoin> server = kelvo::fail("not run");
    // For a taken name the server driver finishes the stream. That wakes the client, whose read of
    // a reply then fails instead of waiting for ever.
    std::thread t([&, s = s.get()] { server = server_handshake(*s, world); });
    auto joined = client_handshake(*cl, client.identity, client.name, client.password, client.spectator, client.token);
    t.join();
    ASSERT_TRUE(server.has_value()) << c.what;
    EXPECT_EQ(std::holds_alternative<NameTaken>(*server), c.taken) << c.what;
    if (c.taken) {
      // With no reply, the client's driver must end in an error, not in a verdict.
      EXPECT_FALSE(joined.has_value()) << c.what << ": a reply came";
    } else {
      ASSERT_TRUE(joined.has_value()) << c.what;
      EXPECT_EQ(std::get<JoinRefused>(*joined).text, c.text) << c.what;
    }
  }
}

TEST(Handshake, VersionAndSignature) {
  FakeWorld world;
  world.state.settings.password = "pw";  // version and signature come first
  auto other = key(3);

  auto wrong_version = run_raw(world, {}, [](const Nonce& n) {
    Hello h = signed_hello(key(5), n);
    // Changing the version after signing leaves the signature valid, so the version alone causes
    // the refusal.
    h.version = 9;
    return h;
  });
  // The 10 is the server's own version, not the 9 that was sent: the player must learn which one
  // to get.
  EXPECT_EQ(wrong_version.reply, (JoinReply{R{R::VersionMismatch{10}}}));
  EXPECT_EQ(join_rejection_text(std::get<JoinRejection>(wrong_version.reply.value)),
            "versione protocollo incompatibile (server: 10)");

  auto other_nonce = run_raw(world, {}, [&](const Nonce& n) {
    Nonce changed = n;
    // One changed bit makes it a correct signature over the wrong nonce. It must not count, or a
    // signature could be used again for another connection.
    changed[0] ^= 1;
    Hello h = signed_hello(other, changed);
    return h;
  });
  EXPECT_EQ(other_nonce.reply, (JoinReply{R{R::BadSignature{}}}));

  auto not_a_point = run_raw(world, {}, [&](const Nonce& n) {
    Hello h = signed_hello(other, n);
    // y = 2 is not the y of any curve point.
    h.public_key.fill(0);
    // The key holds y with its lowest byte first, so byte 0 alone makes y = 2.
    h.public_key[0] = 2;
    return h;
  });
  EXPECT_EQ(not_a_point.reply, (JoinReply{R{R::BadSignature{}}}));

  // The identity point with R = identity and S = 0 verifies for any nonce
  // under a bare RFC 8032 check; a small-order key is refused.
  auto small_order = run_raw(world, {}, [&](const Nonce&) {
    Hello h;
    // The remaining bytes are zero, so the key encodes y = 1, the identity point. The signature's
    // first half is the same point and its second half is S = 0. The check S·B = R + k·A then has
    // the identity on both sides for any k, whatever nonce went into k.
    h.public_key = {1};
    h.signature = {1};
    h.name = "forger";
    // The right password, so a refusal can come from the key alone.
    h.password = "pw";
    return h;
  });
  EXPECT_EQ(small_order.reply, (JoinReply{R{R::BadSignature{}}}));
  // The console's id is never a player's, whatever signature comes with it.
  auto console = run_raw(world, {}, [&](const Nonce& n) {
    Hello h = signed_hello(other, n);
    h.public_key = CONSOLE_ID;
    h.password = "pw";
    return h;
  });
  EXPECT_EQ(console.reply, (JoinReply{R{R::BadSignature{}}}));
  // A bad signature is an ordinary refusal for the server too: a reply was sent and the result is
  // a value, not an error.
  ASSERT_TRUE(small_order.server.has_value());
  EXPECT_TRUE(std::holds_alternative<Refused>(*small_order.server));

  // The client answers a challenge of another version with a version 10 hello.
  auto [s, cl] = memory_duplex();
  // Plays a server of version 11 by hand, because ServerHandshake speaks its own version.
  std::thread t([s = s.get()] {
    Nonce n{};
    (void)write_frame(*s, codec::to_bytes(Challenge{11, n}));
    auto hello = codec::from_bytes<Hello>(*read_frame(*s));
    // The client does not give up when it sees the 11. It sends its own version and leaves the
    // refusal to the server, so the player gets the server's text.
    EXPECT_EQ(hello->version, 10u);
    (void)write_frame(*s, codec::to_bytes(JoinReply{R{R::VersionMismatch{11}}}));
  });
  auto joined = client_handshake(*cl, key(1), "P", std::nullopt, false, std::nullopt);
  t.join();
  ASSERT_TRUE(joined.has_value());
  EXPECT_EQ(std::get<JoinRefused>(*joined).text, "versione protocollo incompatibile (server: 11)");
}

// The owner's rank is what the world's claim says, asked once the player is
// admitted: a refused player claims nothing, and of two first joins the one
// that lost the claim is a user.
TEST(Handshake, OwnerClaimDecidesTheRank) {
  FakeWorld world;
  world.state.settings.password = "pw";
  ClientSide wrong;
  wrong.password = "no";
  EXPECT_EQ(refusal_of(run_both(world, {}, wrong)), "password errata");
  // The password is checked before the claim. Otherwise someone without it could become the owner
  // of a world that they cannot enter.
  EXPECT_TRUE(world.claims.empty());
  EXPECT_FALSE(world.owner);

  ClientSide first;
  first.password = "pw";
  auto r = run_both(world, {}, first);
  ASSERT_EQ(refusal_of(r), "welcome");
  EXPECT_EQ(std::get<Welcome>(*r.client).role, Role::Superadmin);
  // The claim stores the id the player was admitted under, which without a registry is its public
  // key.
  EXPECT_EQ(world.owner, first.identity.public_key());

  // A spectator only watches: it claims no world and ranks as a user; the
  // first player after it owns the world.
  FakeWorld fresh;
  ClientSide watcher;
  // It has the default key(7); the player below uses key(8), so the two cannot be taken for one
  // another.
  watcher.spectator = true;
  auto watched = run_both(fresh, {}, watcher);
  ASSERT_EQ(refusal_of(watched), "welcome");
  EXPECT_EQ(std::get<Welcome>(*watched.client).role, Role::User);
  EXPECT_TRUE(fresh.claims.empty());
  EXPECT_FALSE(fresh.owner);
  ClientSide player;
  player.identity = key(8);
  auto played = run_both(fresh, {}, player);
  ASSERT_EQ(refusal_of(played), "welcome");
  EXPECT_EQ(std::get<Welcome>(*played.client).role, Role::Superadmin);
  EXPECT_EQ(fresh.owner, player.identity.public_key());
  // The owner who comes to watch keeps its rank.
  ClientSide owner_watching = player;
  owner_watching.spectator = true;
  auto owner_watched = run_both(fresh, {}, owner_watching);
  ASSERT_EQ(refusal_of(owner_watched), "welcome");
  EXPECT_EQ(std::get<Welcome>(*owner_watched.client).role, Role::Superadmin);

  FakeWorld race;
  // owner_id still answers that there is none while the claim fails, as when another join gets in
  // between the two calls. The rank must follow the claim, not the earlier answer.
  race.claim_lost = true;
  auto lost = run_both(race, {}, ClientSide{});
  ASSERT_EQ(refusal_of(lost), "welcome");
  EXPECT_EQ(std::get<Welcome>(*lost.client).role, Role::User);
  // The server's own record must hold the same rank as the welcome, or the two sides would
  // disagree about what the player may do.
  ASSERT_TRUE(lost.server.has_value());
  EXPECT_EQ(std::get<Admitted>(*lost.server).role, Role::User);
}

// A welcome that cannot be written takes its claim back: the player never
// joined and must not own the world. Nothing else is given back.
TEST(Handshake, AnUndeliveredWelcomeGivesTheClaimBack) {
  // The owner before the join, and whether the failed reply must release a claim.
  struct Case {
    const char* what;
    std::optional<PlayerId> owner;
    bool released;
  };
  const PlayerId other = key(99).public_key();
  const Case cases[] = {
      {"the admission claimed the world", std::nullopt, true},
      {"the world had its owner", other, false},
  };
  for (const Case& c : cases) {
    FakeWorld world;
    world.owner = c.owner;
    // No stream here: the hello goes straight into the machine, signed over the same nonce that
    // the machine was given.
    ServerHandshake hs(Nonce{}, false);
    auto step = hs.on_hello(codec::to_bytes(signed_hello(key(7), Nonce{})), world);
    ASSERT_TRUE(step.has_value()) << c.what;
    ASSERT_TRUE(std::holds_alternative<Admitted>(*step->verdict)) << c.what;
    // What a driver calls when the write of the welcome fails. At this point the claim is already
    // made, so it has to be undone.
    hs.reply_undelivered(world);
    EXPECT_EQ(world.released.size(), c.released ? 1u : 0u) << c.what;
    // The world is back where it was: without an owner in the first case, with the other owner
    // untouched in the second.
    EXPECT_EQ(world.owner, c.owner) << c.what;
    hs.reply_undelivered(world);  // once only
    EXPECT_EQ(world.released.size(), c.released ? 1u : 0u) << c.what;
  }
  // A refusal claims nothing, so there is nothing to give back.
  FakeWorld world;
  world.state.settings.password = "pw";
  ServerHandshake hs(Nonce{}, false);
  auto step = hs.on_hello(codec::to_bytes(signed_hello(key(7), Nonce{})), world);
  ASSERT_TRUE(step.has_value());
  EXPECT_TRUE(std::holds_alternative<Refused>(*step->verdict));
  hs.reply_undelivered(world);
  EXPECT_TRUE(world.released.empty());
  EXPECT_FALSE(world.owner);
}

// With a registry attached the token comes first. A missing or empty one is refused before the
// version is looked at, as the row with version 3 shows; a refusing or failing registry gives its
// own text; the version counts once the account is accepted, as in the last row.
TEST(Handshake, AccountRegistry) {
  struct Case {
    const char* what;
    std::optional<std::string> token;
    TokenVerdict verdict;
    // The version the hello announces; the server's is 10.
    std::uint32_t version;
    const char* expect;
  };
  const Case cases[] = {
      {"no token", std::nullopt, TokenRejected{}, 10, "questo server richiede l'accesso"},
      {"empty token, any version", "", TokenRejected{}, 3, "questo server richiede l'accesso"},
      {"rejected token", "tok", TokenRejected{}, 10, "sessione scaduta: rifai l'accesso"},
      {"banned for ever", "tok", AccountBanned{std::nullopt, std::nullopt}, 10, "account sospeso (definitivamente)"},
      {"banned until", "tok", AccountBanned{"spam", 1'700'000'000}, 10,
       "account sospeso (fino a 2023-11-14 22:13 UTC): spam"},
      {"registry failure", "tok", RegistryFailure{"risposta non JSON"}, 10,
       "il server non riesce a verificare l'accesso, riprova"},
      {"account, other version", "tok", RegistryAccount{"u1", "Giulia", Role::Admin}, 9,
       "versione protocollo incompatibile (server: 10)"},
  };
  for (const auto& c : cases) {
    FakeWorld world;
    auto registry = std::make_shared<FakeRegistry>();
    registry->verdict = c.verdict;
    // The hello is signed correctly throughout, so the signature cannot be the cause of a refusal.
    auto r = run_raw(world, verifier_of(registry), [&](const Nonce& n) {
      Hello h = signed_hello(key(5), n);
      h.token = c.token;
      h.version = c.version;
      return h;
    });
    // Index 1 is the refusal. A welcome must stop the test here, since std::get below would throw
    // on it.
    ASSERT_EQ(r.reply.value.index(), 1u) << c.what;
    EXPECT_EQ(join_rejection_text(std::get<JoinRejection>(r.reply.value)), c.expect) << c.what;
  }
}

TEST(Handshake, AccountPlayerNeedsNoSignatureAndGetsDerivedId) {
  FakeWorld world;
  // With an owner set there is no world to claim, so the Gm rank seen below comes from the
  // registry.
  world.owner = key(99).public_key();
  world.state.maintenance = true;  // a Gm passes
  auto registry = std::make_shared<FakeRegistry>();
  registry->verdict = RegistryAccount{"user-42", "  Giulia  ", Role::Gm};
  auto r = run_raw(world, verifier_of(registry), [](const Nonce&) {
    Hello h;
    // With a registry the token proves who the player is, so this key must be neither checked nor
    // used as the id.
    h.public_key = {1};  // neither a real key nor a signature
    h.name = "ignored";
    h.token = "session-token";
    return h;
  });
  ASSERT_TRUE(r.reply.is_welcome());
  auto& w = std::get<Welcome>(r.reply.value);
  EXPECT_EQ(w.player_id, derive_player_id("user-42"));
  EXPECT_EQ(w.role, Role::Gm);
  // The world is asked about the derived id as well, so known and connected are looked up for the
  // account, not for the key in the hello.
  EXPECT_EQ(world.asked, derive_player_id("user-42"));
  EXPECT_EQ(registry->seen_token, "session-token");
  ASSERT_TRUE(r.server.has_value());
  auto& admitted = std::get<Admitted>(*r.server);
  // The registry's name replaces the one in the hello and is trimmed like a typed one.
  EXPECT_EQ(admitted.name, "Giulia");
  EXPECT_EQ(admitted.role, Role::Gm);
}

TEST(Handshake, BrokenStreamsEndWithoutReply) {
  // A hello that does not decode: the server ends with the decoder's error.
  {
    FakeWorld world;
    auto [s, cl] = memory_duplex();
    kelvo::Result<ServerJoin> server = kelvo::fail("not run");
    std::thread t([&, s = s.get()] { server = server_handshake(*s, world, {}); });
    (void)read_frame(*cl);
    // The version byte is followed by two bytes of a key that needs 32, so decoding runs out of
    // data.
    ASSERT_TRUE(write_frame(*cl, hex_bytes("0A 01 02")).has_value());
    t.join();
    ASSERT_FALSE(server.has_value());
    EXPECT_EQ(server.error().message(), "Hit the end of buffer, expected more data");
    // The server has already ended with an error and has sent no refusal, because there was no
    // readable hello to answer.
    cl->finish();
  }
  // An oversized announced frame ends the client with the frame error.
  {
    auto [s, cl] = memory_duplex();
    // Lowest byte first this is 0x00100001 = 1048577, one more than 1 MiB. The length alone must
    // be enough to refuse the frame: no body follows, and a client that waited for one would hang.
    // The four bytes wait in the stream, so no thread is needed.
    ASSERT_TRUE(s->write_all(hex_bytes("01 00 10 00")).has_value());
    auto r = client_handshake(*cl, key(1), "P", std::nullopt, false, std::nullopt);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "frame troppo grande: 1048577");
  }
  // A stream that closes before the challenge.
  {
    auto [s, cl] = memory_duplex();
    // Destroying the server's end closes the stream. The error names the part being read, here the
    // length.
    s.reset();
    auto r = client_handshake(*cl, key(1), "P", std::nullopt, false, std::nullopt);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "read len");
  }
}

}  // namespace

namespace {

// The machines take each input in its turn only, and say exactly what to
// write: the driver adds nothing of its own.
TEST(HandshakeMachines, StepsInTurnOnly) {
  FakeWorld world;
  Nonce nonce;
  nonce.fill(0x5A);
  // The second argument says that a registry is attached, so the hello must lead to a question and
  // not to a reply.
  ServerHandshake server(nonce, true);
  auto challenge = server.challenge_frame();
  EXPECT_EQ(challenge, codec::frame_of(Challenge{PROTOCOL_VERSION, nonce}));
  // A verdict before any hello is out of turn. The error does not use up the machine: the hello
  // below is still accepted.
  EXPECT_FALSE(server.on_verdict(TokenRejected{}, world).has_value());

  ClientSide c;
  c.token = "t-1";
  ClientHandshake client(c.identity, c.name, c.password, c.spectator, c.token);
  // The machines take the body of a frame but return whole frames, so the four length bytes are
  // cut off when one's output is passed to the other.
  auto hello_step = client.on_frame(std::span<const std::uint8_t>(challenge).subspan(4));
  ASSERT_TRUE(hello_step.has_value()) << hello_step.error().message();
  EXPECT_FALSE(hello_step->verdict);
  auto hello = codec::from_bytes<Hello>(std::span<const std::uint8_t>(hello_step->send).subspan(4));
  ASSERT_TRUE(hello.has_value());
  // The client signs the raw nonce from the challenge, and does so even when it also sends a
  // token.
  EXPECT_TRUE(kelvo::ed25519::verify(hello->public_key, nonce, hello->signature));
  EXPECT_EQ(hello->token, "t-1");

  // With a registry attached the hello only asks for the token's verdict.
  auto asked = server.on_hello(std::span<const std::uint8_t>(hello_step->send).subspan(4), world);
  ASSERT_TRUE(asked.has_value()) << asked.error().message();
  EXPECT_EQ(asked->verify_token, "t-1");
  EXPECT_TRUE(asked->send.empty());
  EXPECT_FALSE(asked->verdict);
  // While the verdict is pending, a second hello is refused; otherwise it could swap the token or
  // the name in the middle of the check.
  EXPECT_FALSE(server.on_hello(std::span<const std::uint8_t>(hello_step->send).subspan(4), world).has_value());

  auto refused = server.on_verdict(TokenRejected{}, world);
  ASSERT_TRUE(refused.has_value());
  // The reply is already framed, so a driver writes it unchanged.
  EXPECT_EQ(refused->send, codec::frame_of(JoinReply{R{R::SessionExpired{}}}));
  ASSERT_TRUE(refused->verdict);
  EXPECT_EQ(std::get<Refused>(*refused->verdict).rejection, R{R::SessionExpired{}});
  // The verdict has ended the handshake, so a second one must not produce another reply.
  EXPECT_FALSE(server.on_verdict(TokenRejected{}, world).has_value());

  auto verdict = client.on_frame(std::span<const std::uint8_t>(refused->send).subspan(4));
  ASSERT_TRUE(verdict.has_value());
  // The client has nothing to say after the reply; the verdict alone ends its driver's loop.
  EXPECT_TRUE(verdict->send.empty());
  ASSERT_TRUE(verdict->verdict);
  EXPECT_EQ(std::get<JoinRefused>(*verdict->verdict).text, "sessione scaduta: rifai l'accesso");
  // The very same reply again: the first verdict stands, and the machine takes no frame after it.
  auto after = client.on_frame(std::span<const std::uint8_t>(refused->send).subspan(4));
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().message(), "handshake già concluso");
}

}  // namespace

#pragma once
// The three-frame join handshake of every game connection: the server's
// Challenge, the client's Hello and the server's JoinReply, with the server's
// admission order and the texts of its refusals.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "kelvo/base/codec.hpp"
#include "kelvo/base/ed25519.hpp"
#include "kelvo/base/error.hpp"
#include "kelvo/protocol/admin.hpp"
#include "kelvo/protocol/wire.hpp"

namespace protocol {

inline constexpr std::uint32_t PROTOCOL_VERSION = 10;

// The longest display name, in characters (Unicode scalar values).
inline constexpr std::size_t MAX_NAME_CHARS = 24;

// The key-derivation context of account player ids. It fixes the player id of
// every account player on every server: it must never change.
inline constexpr std::string_view IDENTITY_CONTEXT = "kelvo-dawn 2026-12-17 account id v1";
static_assert(IDENTITY_CONTEXT.size() == 35);

using Nonce = std::array<std::uint8_t, 32>;

// The player id under which a server's own console gives its commands; it
// ranks as superadmin. No client can join under it: its bytes are no valid
// Ed25519 key (no signature verifies), and a join whose id would be it is
// refused as a bad signature whatever the path.
inline constexpr PlayerId CONSOLE_ID = [] {
  PlayerId id{};
  id.fill(0xFF);
  return id;
}();

// Server to client, the first frame: always a 33-byte body.
struct Challenge {
  std::uint32_t version = PROTOCOL_VERSION;
  Nonce nonce{};
  KELVO_CODEC_FIELDS(version, nonce)
  friend bool operator==(const Challenge&, const Challenge&) = default;
};

// Client to server, the second frame.
struct Hello {
  std::uint32_t version = PROTOCOL_VERSION;
  kelvo::ed25519::PublicKey public_key{};
  std::string name;
  // Over exactly the 32 nonce bytes of the challenge.
  kelvo::ed25519::Signature signature{};
  std::optional<std::string> password;
  bool spectator = false;
  // The session token of the signed-in account.
  std::optional<std::string> token;
  KELVO_CODEC_FIELDS(version, public_key, name, signature, password, spectator, token)
  friend bool operator==(const Hello&, const Hello&) = default;
};

struct Welcome {
  PlayerId player_id{};
  std::uint64_t world_seed = 0;
  std::uint32_t max_players = 0;
  std::uint32_t players_needed = 0;
  std::uint32_t start_day = 1;
  std::uint32_t start_month = 1;
  // The speed the server was started with, game seconds per real second.
  double time_scale = 1.0;
  bool password_required = false;
  bool late_join = false;
  Role role = Role::User;
  KELVO_CODEC_FIELDS(player_id, world_seed, max_players, players_needed, start_day, start_month, time_scale,
                     password_required, late_join, role)
  friend bool operator==(const Welcome&, const Welcome&) = default;
};

struct JoinRejection {
  struct VersionMismatch {
    std::uint32_t server;
    KELVO_CODEC_FIELDS(server)
    friend bool operator==(const VersionMismatch&, const VersionMismatch&) = default;
  };
#define KELVO_EMPTY_REJECTION(Name)                               \
  struct Name {                                                   \
    KELVO_CODEC_EMPTY()                                           \
    friend bool operator==(const Name&, const Name&) = default;   \
  };
  KELVO_EMPTY_REJECTION(BadSignature)
  KELVO_EMPTY_REJECTION(WrongPassword)
  KELVO_EMPTY_REJECTION(ServerFull)
  KELVO_EMPTY_REJECTION(AlreadyStarted)
  KELVO_EMPTY_REJECTION(LoginRequired)
  KELVO_EMPTY_REJECTION(SessionExpired)
  KELVO_EMPTY_REJECTION(RegistryUnreachable)
  struct Banned {
    std::optional<std::string> reason;
    // Seconds since 1970-01-01 UTC; absent: for ever.
    std::optional<std::uint64_t> until;
    KELVO_CODEC_FIELDS(reason, until)
    friend bool operator==(const Banned&, const Banned&) = default;
  };
  KELVO_EMPTY_REJECTION(Maintenance)
#undef KELVO_EMPTY_REJECTION

  std::variant<VersionMismatch, BadSignature, WrongPassword, ServerFull, AlreadyStarted, LoginRequired,
               SessionExpired, RegistryUnreachable, Banned, Maintenance>
      value;

  KELVO_CODEC_FIELDS(value)
  friend bool operator==(const JoinRejection&, const JoinRejection&) = default;
};

// Server to client, the third frame: Welcome (index 0) or Rejected (index 1).
struct JoinReply {
  std::variant<Welcome, JoinRejection> value;
  bool is_welcome() const { return value.index() == 0; }
  KELVO_CODEC_FIELDS(value)
  friend bool operator==(const JoinReply&, const JoinReply&) = default;
};

// The text the player is shown for a refusal.
std::string join_rejection_text(const JoinRejection& rejection);

// The display name: every invisible character dropped (kelvo::is_invisible:
// controls, direction marks, zero-width and other format characters, blank
// fillers, line separators), white space trimmed at both ends, "Anon" when
// nothing is left, else its first MAX_NAME_CHARS characters.
std::string sanitize_player_name(std::string_view name);

// What a client is told when it asks to join under a name that a connected
// player (another key) already goes by, compared as names are everywhere
// (kelvo::name_key): two players no one can tell apart by name would shield
// each other from the staff. The join reply has no refusal for it, so the
// server writes none and closes the connection with this reason, which the
// client shows as it shows any reason a server closes with.
inline constexpr std::string_view NAME_TAKEN_TEXT = "nome già in uso da un giocatore collegato: scegline un altro";

// The player id of an account: BLAKE3 key derivation of the account's user id
// under IDENTITY_CONTEXT.
PlayerId derive_player_id(std::string_view user_id);

// ---- the handshake as two state machines ----------------------------------
//
// Neither machine does any I/O. Its driver reads a frame and hands the body
// in, writes the frame that comes out (one whole frame, or nothing) and stops
// at the verdict: the game client and the server drive them from their
// coroutines, tests from a blocking stream.

// ---- client side ----------------------------------------------------------

struct JoinRefused {
  JoinRejection rejection;
  std::string text;  // join_rejection_text(rejection)
};

using ClientJoin = std::variant<Welcome, JoinRefused>;

// What the client's driver does after a frame: write `send` if it is not
// empty, and end the handshake once `verdict` is set.
struct ClientStep {
  codec::Bytes send;
  std::optional<ClientJoin> verdict;
};

// The client's half: the Challenge in (whatever its version), its nonce
// signed with the identity and the Hello (version 10) out; then the JoinReply
// in and the verdict out.
class ClientHandshake {
 public:
  ClientHandshake(const kelvo::ed25519::KeyPair& identity, std::string name, std::optional<std::string> password,
                  bool spectator, std::optional<std::string> token);

  // The body of the next frame from the server. Errors: the decoder's text
  // for a body that does not decode, "messaggio troppo grande per un frame:
  // ..." for a Hello that no frame can carry, and a frame after the verdict.
  kelvo::Result<ClientStep> on_frame(std::span<const std::uint8_t> body);

 private:
  enum class Phase { Challenge, Reply, Done };
  Phase phase_ = Phase::Challenge;
  kelvo::ed25519::KeyPair identity_;
  Hello hello_;
};

// ---- server side ----------------------------------------------------------

// What a join reads of the world's start options (taken unchanged from the
// server's start options when the world was created).
struct StartSettings {
  std::optional<std::string> password;
  std::uint64_t world_seed = 0;
  double time_scale = 1.0;
  std::uint32_t max_players = 0;
  std::uint32_t players_needed = 0;
  std::uint32_t start_day = 1;
  std::uint32_t start_month = 1;
  bool late_join = false;
};

// The spectators a server lets watch at once unless its start says otherwise.
inline constexpr std::size_t DEFAULT_MAX_SPECTATORS = 16;

// What the admission checks read of the world, for one player.
struct JoinState {
  StartSettings settings;
  bool maintenance = false;
  bool started = false;
  // The world already knows the player (its table of known players).
  bool known = false;
  // A player's session with the same player id is connected (the join
  // takes it over): what lets a key past the players' limits.
  bool connected = false;
  // A spectator's session with the same player id is connected: a join of
  // the key takes it over, but watching opens no player's place.
  bool watching = false;
  // The address the join comes from has brought as many new keys as it may
  // for now: a key the world does not know is refused, to play or to watch.
  bool newcomers_barred = false;
  // A connected player of another key goes by the name the join asks for
  // (compared as kelvo::name_key compares names).
  bool name_taken = false;
  // The connected players' sessions, spectators apart: what max_players caps.
  std::size_t sessions = 0;
  // Spectators have places of their own: at most max_spectators at once,
  // whatever the players' number.
  std::size_t spectators = 0;
  std::size_t max_spectators = DEFAULT_MAX_SPECTATORS;
};

// The refusal of a join whose name a connected player goes by
// (NAME_TAKEN_TEXT): no reply frame, the connection closes with the text.
struct NameTaken {
  friend bool operator==(const NameTaken&, const NameTaken&) = default;
};

// What the admission rule decides for one player: the rank it joins with,
// or why it is refused.
using AdmissionVerdict = std::variant<Role, JoinRejection, NameTaken>;
// The checks that read the world: the world's owner and the player's state
// in, the verdict out.
using AdmissionRule = std::function<AdmissionVerdict(const std::optional<PlayerId>& owner, const JoinState& state)>;

struct Admission {
  AdmissionVerdict verdict;
  // This admission made the player the world's owner.
  bool claimed_owner = false;
};

// What a join asks of the world beside its checks.
struct JoinIntent {
  // The player would own a world without an owner (a player without an
  // account who comes to play; a spectator never owns).
  bool claims = false;
  bool spectator = false;
  // The display name the player joins under (sanitize_player_name).
  std::string name;
};

// The server's world as the join sees it. The handshake never holds its lock
// while a frame is read or written.
class JoinWorld {
 public:
  virtual ~JoinWorld() = default;
  virtual StartSettings start_settings() = 0;
  // The admission decision in one hold of the world lock: `decide` reads the
  // owner and the player's state, and when it admits a player that `claims`
  // the world (one without an account, come to play) while the world has no owner, the
  // player becomes the owner before the lock is released. So of two first
  // joins only one ranks as the owner, and the other meets every check (the
  // maintenance test among them) as a user. The default composes the calls
  // below, each its own hold: enough for a world that one join reads at a
  // time.
  virtual Admission admit(const PlayerId& player, JoinIntent intent, const AdmissionRule& decide);
  // Undoes the claim of an admission whose welcome could not be delivered:
  // a player that never joined must not own the world.
  virtual void release_owner(const PlayerId& player) { (void)player; }

  // The parts of the default admit.
  virtual std::optional<PlayerId> owner_id() { return std::nullopt; }
  virtual JoinState join_state(const PlayerId& player) {
    (void)player;
    return {};
  }
  // Makes the player the owner when the world has none, and tells whether
  // the player is the owner.
  virtual bool claim_owner(const PlayerId& player) {
    auto owner = owner_id();
    return !owner || *owner == player;
  }
};

// The account registry's answer to a session token, as the join reads it.
struct RegistryAccount {
  std::string user_id;  // trimmed, not empty
  std::string user_name;
  Role role = Role::User;
};
struct TokenRejected {};
struct AccountBanned {
  std::optional<std::string> reason;
  std::optional<std::uint64_t> end;  // seconds since 1970 UTC
};
// The registry could not be asked or gave no usable answer (in time).
struct RegistryFailure {
  std::string text;
};
using TokenVerdict = std::variant<RegistryAccount, TokenRejected, AccountBanned, RegistryFailure>;

struct Admitted {
  PlayerId player_id{};
  std::string name;  // the display name
  Role role = Role::User;
  bool spectator = false;
  kelvo::ed25519::PublicKey public_key{};
};

struct Refused {
  JoinRejection rejection;
};

using ServerJoin = std::variant<Admitted, Refused, NameTaken>;

// What the server's driver does after a step: write `send` if it is not
// empty; then, with a `verify_token`, have the account registry judge that
// token and hand the answer to on_verdict; with a `verdict`, end the
// handshake (after a refusal, by finishing the stream; after NameTaken,
// which sends nothing, by closing the connection with NAME_TAKEN_TEXT). A
// welcome that cannot be written is reported with reply_undelivered.
struct ServerStep {
  codec::Bytes send;
  std::optional<std::string> verify_token;
  std::optional<ServerJoin> verdict;
};

// The server's half, in the admission order: the Challenge out, the Hello
// in; with an account registry attached, the token judged (a missing or
// empty token refused at once); then the player id, the role, the checks
// and the JoinReply out.
class ServerHandshake {
 public:
  // `nonce`: fresh bytes from the operating system for this connection.
  ServerHandshake(const Nonce& nonce, bool registry_attached);

  // The Challenge frame: the first thing written.
  codec::Bytes challenge_frame() const;
  // The Hello's body. Errors: the decoder's text for a body that does not
  // decode (nothing is sent), and a call out of turn.
  kelvo::Result<ServerStep> on_hello(std::span<const std::uint8_t> body, JoinWorld& world);
  // The registry's answer for the token the last step asked about.
  kelvo::Result<ServerStep> on_verdict(TokenVerdict verdict, JoinWorld& world);
  // The welcome of the last step could not be written: the player did not
  // join, and an owner claim its admission made is given up.
  void reply_undelivered(JoinWorld& world);

 private:
  kelvo::Result<ServerStep> decide(std::optional<RegistryAccount> account, JoinWorld& world);
  kelvo::Result<ServerStep> refuse(JoinRejection rejection);

  enum class Phase { Hello, Verdict, Done };
  Phase phase_ = Phase::Hello;
  Nonce nonce_;
  bool registry_attached_;
  Hello hello_;
  // The player whose admission claimed the world, until the welcome is out.
  std::optional<PlayerId> claimed_by_;
};

}  // namespace protocol

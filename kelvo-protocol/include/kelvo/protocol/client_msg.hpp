#pragma once
// Everything a game client tells the server after the join handshake; one
// message per frame on the game stream. No message names its sender: the
// sender is the player of the connection it arrives on.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "kelvo/base/codec.hpp"
#include "kelvo/base/error.hpp"
#include "kelvo/protocol/admin.hpp"
#include "kelvo/protocol/chat.hpp"
#include "kelvo/protocol/job_target.hpp"
#include "kelvo/protocol/kinds.hpp"
#include "kelvo/protocol/wire.hpp"

namespace protocol {

// The alternatives carry no default member initialisers (see JobTarget);
// value-initialise them ({}).
struct ClientMsg {
#define KELVO_MSG_EQ(Name) friend bool operator==(const Name&, const Name&) = default;
  // The town-hall placement of the player's first settlement.
  struct FoundCapital {
    Vec3 position;
    float heading;  // radians
    KELVO_CODEC_FIELDS(position, heading)
    KELVO_MSG_EQ(FoundCapital)
  };
  struct MoveUnits {
    std::vector<std::uint64_t> units;
    Vec3 target;
    KELVO_CODEC_FIELDS(units, target)
    KELVO_MSG_EQ(MoveUnits)
  };
  struct AssignUnits {
    std::vector<std::uint64_t> units;
    JobTarget target;
    KELVO_CODEC_FIELDS(units, target)
    KELVO_MSG_EQ(AssignUnits)
  };
  struct StopUnits {
    std::vector<std::uint64_t> units;
    KELVO_CODEC_FIELDS(units)
    KELVO_MSG_EQ(StopUnits)
  };
  struct MineVein {
    std::uint64_t vein;
    std::uint32_t workers;
    KELVO_CODEC_FIELDS(vein, workers)
    KELVO_MSG_EQ(MineVein)
  };
  struct PlaceBuilding {
    BuildingKind kind;
    Vec3 position;
    float heading;
    // Stored with the new building unchanged.
    std::vector<Vec3> points;
    std::vector<std::uint64_t> builders;
    KELVO_CODEC_FIELDS(kind, position, heading, points, builders)
    KELVO_MSG_EQ(PlaceBuilding)
  };
  struct Demolish {
    std::uint64_t building;
    KELVO_CODEC_FIELDS(building)
    KELVO_MSG_EQ(Demolish)
  };
  struct Admin {
    AdminCommand command;
    KELVO_CODEC_FIELDS(command)
    KELVO_MSG_EQ(Admin)
  };
  struct Chat {
    ChatChannel channel;
    std::string text;
    // The recipient's name for a whisper.
    std::optional<std::string> to;
    KELVO_CODEC_FIELDS(channel, text, to)
    KELVO_MSG_EQ(Chat)
  };
  struct SocialList {
    KELVO_CODEC_EMPTY()
    KELVO_MSG_EQ(SocialList)
  };
  struct Ping {
    std::uint64_t nonce;
    KELVO_CODEC_FIELDS(nonce)
    KELVO_MSG_EQ(Ping)
  };
  // A navigation-grid region for the debug overlay.
  struct RequestRegion {
    Vec3 centre;
    float half_width;  // radians of arc
    bool fine;
    KELVO_CODEC_FIELDS(centre, half_width, fine)
    KELVO_MSG_EQ(RequestRegion)
  };
  struct LoadingProgress {
    std::uint8_t percent;  // the server stores min(percent, 100)
    KELVO_CODEC_FIELDS(percent)
    KELVO_MSG_EQ(LoadingProgress)
  };
  struct Leave {
    KELVO_CODEC_EMPTY()
    KELVO_MSG_EQ(Leave)
  };
  struct View {
    Vec3 centre;     // unit direction of the point the camera looks at
    float altitude;  // camera height above the surface, at least 0
    KELVO_CODEC_FIELDS(centre, altitude)
    KELVO_MSG_EQ(View)
  };
  struct GuildCreate {
    std::string name;
    KELVO_CODEC_FIELDS(name)
    KELVO_MSG_EQ(GuildCreate)
  };
  struct GuildInvite {
    std::string username;
    KELVO_CODEC_FIELDS(username)
    KELVO_MSG_EQ(GuildInvite)
  };
  struct GuildAccept {
    std::string guild;
    KELVO_CODEC_FIELDS(guild)
    KELVO_MSG_EQ(GuildAccept)
  };
  struct GuildLeave {
    KELVO_CODEC_EMPTY()
    KELVO_MSG_EQ(GuildLeave)
  };
#undef KELVO_MSG_EQ

  using Variant = std::variant<FoundCapital, MoveUnits, AssignUnits, StopUnits, MineVein, PlaceBuilding, Demolish,
                               Admin, Chat, SocialList, Ping, RequestRegion, LoadingProgress, Leave, View,
                               GuildCreate, GuildInvite, GuildAccept, GuildLeave>;
  Variant msg;

  ClientMsg() = default;
  template <class T>
    requires std::is_constructible_v<Variant, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, ClientMsg>)
  ClientMsg(T&& alt) : msg(std::forward<T>(alt)) {}

  // The wire tag (variant index).
  std::uint32_t tag() const { return static_cast<std::uint32_t>(msg.index()); }

  // The complete frame (length and body) in one buffer; refused when the body
  // would pass the frame limit, which the server would treat as fatal.
  kelvo::Result<codec::Bytes> encode() const;
  // The server's reader of one frame body; bytes after the message are ignored.
  static codec::Result<ClientMsg> decode(std::span<const std::uint8_t> body);

  KELVO_CODEC_FIELDS(msg)
  friend bool operator==(const ClientMsg&, const ClientMsg&) = default;
};

// A reported loading percentage is stored as at most 100.
inline constexpr std::uint8_t MAX_LOADING_PERCENT = 100;

inline constexpr std::uint32_t CLIENT_MSG_VARIANTS = std::variant_size_v<ClientMsg::Variant>;
static_assert(CLIENT_MSG_VARIANTS == 19);

}  // namespace protocol

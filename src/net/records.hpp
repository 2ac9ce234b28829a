#pragma once
// The JSON records the client reads from outside: account.json and the web
// service's replies. Kept apart from the systems that use them so that their
// readers can be exercised on their own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/error.hpp"
#include "kelvo/base/json_record.hpp"

namespace net {

// The record of account.json.
struct StoredAccount {
  std::string token;
  std::string username;  // may be empty
  friend bool operator==(const StoredAccount&, const StoredAccount&) = default;
};
// Both keys may be missing (empty text).
inline auto json_record(const StoredAccount*) {
  using A = StoredAccount;
  return json::record<A>("StoredAccount", json::field("token", &A::token).with_default(),
                         json::field("username", &A::username).with_default())
      .object_only();
}

// Reply of GET /api/players/me.
struct MeReply {
  std::optional<std::string> username;
};
inline auto json_record(const MeReply*) {
  return json::record<MeReply>("Me", json::field("username", &MeReply::username).with_default()).object_only();
}

// Reply of POST /api/link/start.
struct StartReply {
  std::string deviceCode;
  std::string userCode;
  std::string verifyUrl;
  std::optional<std::uint64_t> pollIntervalSeconds;
};
inline auto json_record(const StartReply*) {
  using S = StartReply;
  return json::record<S>("Start", json::field("deviceCode", &S::deviceCode), json::field("userCode", &S::userCode),
                         json::field("verifyUrl", &S::verifyUrl),
                         json::field("pollIntervalSeconds", &S::pollIntervalSeconds))
      .object_only();
}

// Reply of GET /api/link/poll.
struct PollReply {
  std::string status;  // "pending", "approved", "denied"; anything else: expired
  std::optional<std::string> token;
  std::optional<std::string> username;
};
inline auto json_record(const PollReply*) {
  using P = PollReply;
  return json::record<P>("Poll", json::field("status", &P::status), json::field("token", &P::token),
                         json::field("username", &P::username))
      .object_only();
}

// One entry of GET /api/servers.
struct ServerEntry {
  std::string name;
  std::string region;  // "EU", "NA_WEST", "NA_EAST", "APAC" or any other code
  std::string host;    // only an IP address literal can be pinged or joined
  std::uint16_t port = 0;
  std::uint32_t players = 0;
  std::uint32_t maxPlayers = 0;
  bool passwordRequired = false;
  std::optional<std::uint32_t> protocolVersion;
  friend bool operator==(const ServerEntry&, const ServerEntry&) = default;
};
inline auto json_record(const ServerEntry*) {
  using E = ServerEntry;
  return json::record<E>("ServerEntry", json::field("name", &E::name), json::field("region", &E::region),
                         json::field("host", &E::host), json::field("port", &E::port),
                         json::field("players", &E::players), json::field("maxPlayers", &E::maxPlayers),
                         json::field("passwordRequired", &E::passwordRequired),
                         json::field("protocolVersion", &E::protocolVersion))
      .object_only();
}

// The reply of GET /api/servers.
struct ServerList {
  std::vector<ServerEntry> servers;
};
inline auto json_record(const ServerList*) {
  return json::record<ServerList>("ServerList", json::field("servers", &ServerList::servers)).object_only();
}

namespace account {
// account.json's text (pretty JSON, "token" then "username", no final line feed).
std::string to_json(const StoredAccount& account);
// A stored account from account.json's text: both keys optional (empty when
// missing), other keys skipped; nothing for an unreadable text or an empty token.
std::optional<StoredAccount> from_json(std::string_view text);
}  // namespace account

namespace registry {
// The list from a reply body (unknown keys skipped; one bad entry fails it all).
kelvo::Result<ServerList> from_json(std::string_view text);
}  // namespace registry

}  // namespace net

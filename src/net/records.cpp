/*
 * Converts account.json and the server list reply between text and records; the field rules come
 * from the json_record descriptions.
 */
#include "net/records.hpp"

#include "kelvo/base/utf8.hpp"

namespace net {

namespace account {

std::string to_json(const StoredAccount& a) { return json::to_pretty_text(a); }

std::optional<StoredAccount> from_json(std::string_view text) {
  if (!kelvo::is_valid_utf8(text)) return std::nullopt;
  auto a = json::from_text<StoredAccount>(text);
  // A missing token reads as empty, so {"username":"x"} parses and still gives no account.
  if (!a || a->token.empty()) return std::nullopt;
  return std::move(*a);
}

}  // namespace account

namespace registry {

kelvo::Result<ServerList> from_json(std::string_view text) { return json::from_text<ServerList>(text); }

}  // namespace registry

}  // namespace net

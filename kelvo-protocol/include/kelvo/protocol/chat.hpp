#pragma once
// Chat channels and the slash prefixes that pick one in the chat input.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kelvo/base/codec.hpp"

namespace protocol {

// The variant names are also the channel's text in the server's chat log.
enum class ChatChannel : std::uint8_t { Global, Zone, Guild, Whisper };
constexpr std::uint32_t codec_variants(ChatChannel) { return 4; }

std::string_view chat_channel_name(ChatChannel c);

namespace chat {

// "/z hello there" -> (Zone, "hello there"); nothing when the line does not
// begin with a known channel word. The rest keeps its trailing spaces.
std::optional<std::pair<ChatChannel, std::string>> parse_channel_prefix(std::string_view line);

}  // namespace chat
}  // namespace protocol

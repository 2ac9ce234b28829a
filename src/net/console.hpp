#pragma once
// The console commands that go to the game server: "/balance" (show the
// local balance record, or ask the server to retune one value) and the
// administration commands, already parsed by the console.

#include <optional>
#include <string>
#include <variant>

#include "kelvo/engine/system.hpp"
#include "kelvo/protocol/admin.hpp"
#include "net/net.hpp"

namespace net {

// Message from the console, written for every accepted line of these kinds
// (the console has checked the role already).
struct ConsoleNetCommand {
  // "/balance" alone (no args) or "/balance path value [days]".
  struct Balance {
    struct Retune {
      std::string path;   // dotted, e.g. work.chop_secs
      std::string value;  // as typed: JSON when it reads as JSON, else a string
      std::optional<double> days;
    };
    std::optional<Retune> args;
  };
  struct Admin {
    protocol::AdminCommand command;
  };
  std::variant<Balance, Admin> v;
};

// Shows the balance state in the log, or checks one path=value locally and
// sends the one-value patch to the server (the local record stays as it is).
void apply_balance_console(engine::MessageReader<ConsoleNetCommand> commands, engine::ResMut<NetBridge> bridge);
// Sends each admin command to the server unchanged.
void forward_admin_console(engine::MessageReader<ConsoleNetCommand> commands, engine::ResMut<NetBridge> bridge);

}  // namespace net

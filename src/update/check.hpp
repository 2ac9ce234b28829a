#pragma once
// The release check in the client: at start-up a thread asks the web service
// for the latest release of this platform, and a per-frame system publishes
// its one answer as the resource `UpdateStatus`, which the main menu and the
// update flow read. KELVO_NO_UPDATE_CHECK (any value) turns it off. The
// thread belongs to `UpdateChannel`: an app dropped while the check waits on
// the network stops and joins it.

#include <optional>

#include "kelvo/engine/app.hpp"
#include "kelvo/update/release_check.hpp"

namespace update_check {

using UpdateStatus = ::update::check::UpdateStatus;

// Resource: the running check (its channel's receiving end and its thread),
// from the start-up schedule until its answer is taken or the channel is
// found closed.
struct UpdateChannel {
  ::update::check::RunningCheck check;
};

struct UpdateCheckPlugin {
  // The web service asked; the environment's (KELVO_API_URL or the built-in
  // address) when absent.
  std::optional<::update::check::WebService> service;
  void build(engine::App& app);
};

// Start-up: starts the check thread and queues `UpdateChannel`.
void spawn_check(engine::Commands commands, engine::Res<::update::check::WebService> service);
// Per frame while `UpdateChannel` exists: publishes the answer once.
void receive_result(engine::ResMut<UpdateChannel> channel, engine::ResMut<UpdateStatus> status,
                    engine::Commands commands);

}  // namespace update_check

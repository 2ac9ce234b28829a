/*
 * Runs one background query and hands its answer to the frame loop, steered by the presence of
 * UpdateChannel: the start-up system inserts it, its existence lets the receiving system run, and
 * the first finished poll removes it.
 */
#include "update/check.hpp"

namespace update_check {

void UpdateCheckPlugin::build(engine::App& app) {
  app.init_resource<UpdateStatus>();
  app.insert_resource(service ? *service : ::update::check::WebService::from_env());
  app.add_systems(engine::Startup, engine::system<spawn_check>());
  app.add_systems(engine::Update,
                  engine::system<receive_result>().run_if(engine::resource_exists<UpdateChannel>()));
}

void spawn_check(engine::Commands commands, engine::Res<::update::check::WebService> service) {
  if (auto check = ::update::check::spawn_check(*service)) commands.insert_resource(UpdateChannel{std::move(*check)});
}

void receive_result(engine::ResMut<UpdateChannel> channel, engine::ResMut<UpdateStatus> status,
                    engine::Commands commands) {
  // Read through the bypass: only a message marks the channel's owner changed.
  auto got = ::update::check::receive_result(channel.bypass_change_detection().check.rx);
  if (!got.finished) return;
  // A closed channel finishes without a status; the earlier value then stays in place.
  if (got.status) *status = std::move(*got.status);
  commands.remove_resource<UpdateChannel>();
}

}  // namespace update_check

#pragma once
// What the hostile-client tests share: a client that sends without reading,
// a stall of a blocking pool, a marker that tells how far the server has read
// a client, scouts made for a player and points near a territory's centre.

#include <future>
#include <memory>
#include <vector>

#include "kelvo/protocol/client_msg.hpp"
#include "server_fixture.hpp"

namespace server_test {

using protocol::ClientMsg;

// Sends the messages in order and reads nothing.
inline asio::awaitable<kelvo::Result<void>> send_unread(kelvo::testing::ProtocolClient pc, std::vector<ClientMsg> msgs) {
  for (const ClientMsg& m : msgs) {
    if (auto w = co_await pc.send(m); !w) co_return w;
  }
  co_return kelvo::Result<void>{};
}

// Holds every thread of a blocking pool (64, the runtime's) until released,
// as a burst of other work would: what is handed to the pool meanwhile waits.
class PoolStall {
 public:
  explicit PoolStall(rt::BlockingPool& pool, int threads = 64) {
    auto gate = release_.get_future().share();
    for (int i = 0; i < threads; ++i) {
      pool.submit([started = started_, gate] {
        ++*started;
        gate.wait();
      });
    }
    EXPECT_TRUE(eventually([&] { return *started_ == threads; })) << "the pool took " << *started_ << " of them";
  }
  ~PoolStall() { release(); }
  void release() {
    if (!std::exchange(released_, true)) release_.set_value();
  }

 private:
  std::promise<void> release_;
  std::shared_ptr<std::atomic<int>> started_ = std::make_shared<std::atomic<int>>(0);
  bool released_ = false;
};

// A view report that marks how far the server has read a client's messages.
inline ClientMsg marker(double x) { return ClientMsg::View{server::Vec3{x, 0.25, 1.0}, 100.0f}; }

class HostileClient : public ServerTest {
 protected:
  // Waits until the server has dispatched everything the player sent before
  // `marker(x)`.
  bool read_up_to(const PlayerId& player, double x) {
    return eventually([&] {
      return with_world([&](server::World& w) {
        const auto* s = w.sessions.find(player);
        return s != nullptr && s->reported_center && s->reported_center->x == x;
      });
    });
  }

  // Scouts of the player at a point, in the order made.
  std::vector<std::uint64_t> scouts(const PlayerId& player, const server::Vec3& at, int n) {
    return with_world([&](server::World& w) {
      std::vector<std::uint64_t> ids;
      for (int i = 0; i < n; ++i) {
        ids.push_back(w.spawn_unit(player, protocol::UnitKind::Scout, protocol::SpherePath::stationary(at)).id);
      }
      return ids;
    });
  }
};

// A point `east` game units east of `c` on the planet.
inline server::Vec3 east_of(const server::Vec3& c, double east) {
  const glm::dvec3 e = glm::normalize(glm::cross(glm::dvec3(0, 1, 0), c));
  return glm::normalize(c + e * (east / 12742.0));
}

}  // namespace server_test

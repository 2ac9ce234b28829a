/*
 * Checks which scheduled unit events the queue hands out, and in what order: by time, then by
 * order of scheduling. Events made stale by a generation bump, or whose unit the caller's
 * predicate rejects, must not come out. A table covers the delivery rules, and two further tests
 * look at the recorded numbers and at the heap itself.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "kelvo/server/events.hpp"

using namespace server;

namespace {

// Pops until nothing more is due at `now`; stale and rejected events never reach the result, and
// later ones stay queued.
std::vector<std::uint64_t> drain(EventQueue& q, double now, const std::set<std::uint64_t>& live) {
  std::vector<std::uint64_t> out;
  while (auto e = q.pop_due(now, [&](UnitId id) { return live.contains(id.value); })) out.push_back(e->id.value);
  return out;
}

// Operations run in order, so a bump touches only what was scheduled before it. With 1 scheduled
// at 3, bumped, then scheduled at 4, the first event holds generation 0 against the current 1, and
// only the second is delivered.
TEST(EventQueue, DueOrderStaleGenerationsAndOrphans) {
  struct Op {
    char kind;  // 's' schedule, 'b' bump
    std::uint64_t id;
    double time;
  };
  struct Case {
    const char* name;
    std::vector<Op> ops;
    double now;
    std::set<std::uint64_t> live;
    std::vector<std::uint64_t> want;
  };
  const Case cases[] = {
      {"equal times: first scheduled first", {{'s', 2, 5}, {'s', 1, 5}}, 5, {1, 2}, {2, 1}},
      {"twice without bump: both, earliest first", {{'s', 1, 9}, {'s', 1, 3}}, 10, {1}, {1, 1}},
      {"bump makes the earlier stale", {{'s', 1, 3}, {'b', 1, 0}, {'s', 1, 4}}, 10, {1}, {1}},
      {"never bumped: generation 0 is live", {{'s', 7, 1}}, 1, {7}, {7}},
      {"no job state: discarded", {{'s', 1, 1}, {'s', 2, 1}}, 5, {2}, {2}},
      {"due exactly now is delivered", {{'s', 1, 2.5}}, 2.5, {1}, {1}},
      {"later ones wait", {{'s', 1, 2.5}, {'s', 2, 2.6}}, 2.5, {1, 2}, {1}},
      {"empty queue", {}, 100, {}, {}},
  };
  for (const auto& c : cases) {
    EventQueue q;
    for (const auto& op : c.ops) {
      if (op.kind == 's') q.schedule(UnitId{op.id}, op.time);
      else q.bump_generation(UnitId{op.id});
    }
    EXPECT_EQ(drain(q, c.now, c.live), c.want) << c.name;
  }
}

TEST(EventQueue, SequenceAndGenerationsAreRecorded) {
  EventQueue q;
  q.schedule(UnitId{4}, 1.0);
  EXPECT_EQ(q.event_seq, 1u);
  EXPECT_EQ(q.events.top().seq, 1u);
  EXPECT_EQ(q.events.top().generation, 0u);
  q.bump_generation(UnitId{4});
  q.bump_generation(UnitId{4});
  q.schedule(UnitId{4}, 0.5);
  // Two bumps give generation 2, but only scheduling uses up a sequence number, so this event is
  // the second.
  EXPECT_EQ(q.events.top().generation, 2u);
  EXPECT_EQ(q.events.top().seq, 2u);
  // A stale entry at the root is dropped when the live one behind it is taken.
  auto e = q.pop_due(1.0, [](UnitId) { return true; });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->time, 0.5);
  EXPECT_FALSE(q.pop_due(1.0, [](UnitId) { return true; }));
  EXPECT_TRUE(q.events.empty());
}

TEST(EventQueue, HeapMatchesSortedOrderUnderLoad) {
  std::mt19937 rng(3);
  EventQueue q;
  std::vector<std::pair<double, std::uint64_t>> ref;
  for (int i = 0; i < 5000; ++i) {
    // 5000 events share 200 whole-number times, so ties are plentiful and the sequence number has
    // to settle them.
    const double t = double(rng() % 200);
    q.schedule(UnitId{std::uint64_t(i)}, t);
    ref.push_back({t, q.event_seq});
  }
  std::sort(ref.begin(), ref.end());
  for (const auto& [t, seq] : ref) {
    const ScheduledEvent e = q.events.pop();
    ASSERT_EQ(e.time, t);
    ASSERT_EQ(e.seq, seq);
  }
}

}  // namespace

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "kelvo/base/heap.hpp"

namespace {

struct Entry {
  int key;
  char label;
};
struct ByKey {
  bool operator()(const Entry& a, const Entry& b) const { return a.key < b.key; }
};
using Heap = kelvo::MinHeap<Entry, ByKey>;

// Runs "+<key><label>" pushes and "-" pops, returns the labels popped.
std::string run(const std::vector<std::string>& ops) {
  Heap h;
  std::string out;
  for (const std::string& op : ops) {
    if (op == "-") out.push_back(h.pop().label);
    else h.push({op[1] - '0', op[2]});
  }
  while (!h.empty()) out.push_back(h.pop().label);
  return out;
}

TEST(MinHeap, EqualKeysLeaveInTheOrderOfItsRules) {
  // Not first-in first-out: the hole of a pop takes the right child unless
  // the left is strictly less, so runs that replay these pushes and pops must
  // see exactly this order.
  struct Case {
    const char* name;
    std::vector<std::string> ops;
    std::string want;
  };
  const Case cases[] = {
      {"four equal", {"+1a", "+1b", "+1c", "+1d"}, "acbd"},
      {"eight equal", {"+1a", "+1b", "+1c", "+1d", "+1e", "+1f", "+1g", "+1h"}, "acgfhebd"},
      {"pushes between pops",
       {"+2a", "+1b", "+2c", "+1d", "-", "+1e", "+2f", "-", "-", "+0g", "+2h"},
       "bdegfhca"},
      {"one entry", {"+5a", "-"}, "a"},
      {"nothing", {}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.ops), c.want) << c.name;
}

TEST(MinHeap, PopsTheLeastUnderRandomPushesAndPops) {
  std::mt19937 rng(11);
  kelvo::MinHeap<int, std::less<>> h;
  std::multiset<int> ref;
  for (int i = 0; i < 20000; ++i) {
    if (ref.empty() || rng() % 3 != 0) {
      const int v = static_cast<int>(rng() % 500);
      h.push(v);
      ref.insert(v);
    } else {
      ASSERT_EQ(h.top(), *ref.begin());
      ASSERT_EQ(h.pop(), *ref.begin());
      ref.erase(ref.begin());
    }
    ASSERT_EQ(h.size(), ref.size());
  }
  while (!ref.empty()) {
    ASSERT_EQ(h.pop(), *ref.begin());
    ref.erase(ref.begin());
  }
  EXPECT_TRUE(h.empty());
}

}  // namespace

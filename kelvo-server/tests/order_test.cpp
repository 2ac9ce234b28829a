/*
 * Pins down the exact orders produced by the server's sorting and comparison helpers. Most cases
 * build a small list whose elements carry an id, tag or original index, sort it in place, then
 * read those markers back and compare them with a hand-worked sequence. The markers make ties
 * visible: elements with equal keys must come out in input order, or by lower id where the helper
 * says so. Keys that break a plain less-than, such as NaN, are checked only for what can still be
 * promised.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "kelvo/server/order.hpp"

using namespace server;

namespace {

// NaN answers false to every less-than, so it looks equal to all numbers at once. Tests that use
// it either drop it before comparing or check only the size.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Order, StableSortKeepsEqualKeysAndSurvivesBadComparators) {
  // Equal keys keep their order across the insertion runs and the merges.
  std::vector<std::pair<int, int>> v;
  // 7919 % 13 is 2, so the keys run 0, 2, 4 ... 12, 1, 3 and each of the 13 values recurs about 77
  // times. The second field is the original position.
  for (int i = 0; i < 1000; ++i) v.push_back({(i * 7919) % 13, i});
  stable_sort_by(v, [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 1; i < v.size(); ++i) {
    ASSERT_LE(v[i - 1].first, v[i].first);
    if (v[i - 1].first == v[i].first) {
      // Strictly less, because positions are unique: within one key they must still rise.
      ASSERT_LT(v[i - 1].second, v[i].second);
    }
  }
  // A comparator that answers at random still yields a permutation, no crash.
  std::mt19937 rng(7);
  std::vector<int> w(777);
  for (int i = 0; i < 777; ++i) w[i] = i;
  // The answer ignores both arguments, so it is no ordering at all; std::sort would have undefined
  // behaviour with it. The fixed seed makes each run draw the same sequence.
  stable_sort_by(w, [&](int, int) { return (rng() & 1) != 0; });
  std::vector<int> sorted = w;
  std::sort(sorted.begin(), sorted.end());
  // After a proper sort, slot i must hold i again; a lost or doubled element would shift the
  // values.
  for (int i = 0; i < 777; ++i) ASSERT_EQ(sorted[i], i);
  // NaN keys among floats.
  std::vector<double> f{3.0, kNaN, 1.0, kNaN, 2.0, -0.0, 0.0};
  for (int i = 0; i < 50; ++i) f.push_back(i % 3 == 0 ? kNaN : double(i % 17));
  stable_sort_by(f, [](double a, double b) { return a < b; });
  // 7 initial values plus 50 pushed. No order is asserted, since NaN ties with both 1.0 and 3.0,
  // which do not tie with each other.
  EXPECT_EQ(f.size(), 57u);
  // Empty and single lists are left alone.
  std::vector<int> empty, one{5};
  stable_sort_by(empty, [](int a, int b) { return a < b; });
  stable_sort_by(one, [](int a, int b) { return a < b; });
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(one, std::vector<int>{5});
}

TEST(Order, NamesCompareByteWise) {
  struct Row {
    std::string a, b;
    bool less;
  };
  // Upper case sorts before lower case (Z is 0x5A, a is 0x61) and a prefix before the longer name.
  // The byte 0xC3 must count as 195, above z at 122; read as a signed char it would be negative
  // and come first.
  const Row rows[] = {
      {"Zoe", "adam", true}, {"Ann", "Anna", true}, {"", "a", true},  {"a", "", false},
      {"b", "b", false},     {"\xc3\x84", "z", false}, {"Z", "a", true},
  };
  for (const auto& r : rows) EXPECT_EQ(bytes_less(r.a, r.b), r.less) << r.a << " vs " << r.b;

  struct P {
    std::string name;
    int order;
  };
  std::vector<P> players{{"adam", 0}, {"Zoe", 1}, {"Eve", 2}, {"Eve", 3}, {"", 4}};
  sort_by_name_bytes(players, [](const P& p) -> const std::string& { return p.name; });
  std::vector<int> got;
  for (auto& p : players) got.push_back(p.order);
  // The empty name leads, the two Eves keep their order 2, 3, and adam ends last because of its
  // lower-case a.
  EXPECT_EQ(got, (std::vector<int>{4, 2, 3, 1, 0}));
}

TEST(Order, IdsAreUnsignedAndRunsAreCut) {
  // The first value is 2^63, which a signed comparison would take as negative and put in front.
  // The repeated 5 must collapse to one.
  std::vector<std::uint64_t> ids{9223372036854775808ull, 9223372036854775807ull, 5, 5, 1};
  sort_dedup_ids(ids);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 5, 9223372036854775807ull, 9223372036854775808ull}));

  std::vector<std::uint64_t> many;
  for (std::uint64_t i = 1; i <= 2001; ++i) many.push_back(i);
  const auto runs = runs_of<std::uint64_t>(many, 2000);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].size(), 2000u);
  EXPECT_EQ(runs[0].back(), 2000u);
  ASSERT_EQ(runs[1].size(), 1u);
  EXPECT_EQ(runs[1][0], 2001u);
  // An empty input gives no runs, not one empty run.
  EXPECT_TRUE((runs_of<std::uint64_t>(std::span<const std::uint64_t>{}, 4000)).empty());
}

TEST(Order, TreesNearestFirstTiesAndNaNByLowerId) {
  const Vec3 centre{0, 0, 2};  // scaled: only the direction counts
  const double a = 0.001;
  std::vector<TreeCandidate> v{
      {TreeId{30}, {std::sin(2 * a), 0, std::cos(2 * a)}},
      {TreeId{20}, {0, std::sin(a), std::cos(a)}},
      {TreeId{10}, {std::sin(a), 0, std::cos(a)}},  // same angle as 20: lower id first
      {TreeId{40}, {0, 0, 1.0000000001}},           // dot above 1: angle 0
      {TreeId{5}, {0, 0, 0}},                       // NaN angle: ordered by id alone
  };
  sort_tree_candidates(v, centre);
  ASSERT_EQ(v.size(), 5u);
  // 40 comes before 10, 20 and 30; the NaN tree sits wherever its id puts it
  // against its neighbours, never breaking the others' order.
  std::vector<std::uint64_t> rest;
  for (auto& t : v)
    if (t.id != TreeId{5}) rest.push_back(t.id.value);
  // Angles from the centre are 0 for 40, 0.001 for 10 and 20, and 0.002 for 30.
  EXPECT_EQ(rest, (std::vector<std::uint64_t>{40, 10, 20, 30}));
}

TEST(Order, JobAndNavigationLists) {
  // Angle to the reference: equal angles keep collection order; the reference itself first.
  const Vec3 r{1, 0, 0};
  std::vector<JobCandidate> c{{BuildingId{1}, {0, 1, 0}},
                              {BuildingId{2}, {0, 0, 1}},
                              {BuildingId{3}, {1, 0, 0}},
                              {BuildingId{4}, {std::sqrt(0.5), std::sqrt(0.5), 0}}};
  // The angles are 90, 90, 0 and 45 degrees in list order, so 3 and 4 lead, and the tied 1 and 2
  // stay as collected.
  sort_by_angle(c, r);
  EXPECT_EQ(c[0].target, BuildingId{3});
  EXPECT_EQ(c[1].target, BuildingId{4});
  EXPECT_EQ(c[2].target, BuildingId{1});
  EXPECT_EQ(c[3].target, BuildingId{2});

  std::vector<WallSlot> w{{4.6, 1}, {67.4, 1}, {10.8, 0}, {kNaN, 0}};
  sort_by_f64(w);
  std::vector<double> arcs;
  for (auto& s : w)
    if (!std::isnan(s.arc)) arcs.push_back(s.arc);
  EXPECT_EQ(arcs, (std::vector<double>{4.6, 10.8, 67.4}));

  std::vector<TreeHit> h{{0.5, TreeId{1}, {}}, {0.25, TreeId{2}, {}}, {0.5, TreeId{3}, {}}, {-0.0, TreeId{4}, {}},
                         {0.0, TreeId{5}, {}}};
  sort_tree_hits(h);
  std::vector<std::uint64_t> ids;
  for (auto& t : h) ids.push_back(t.id.value);
  // -0.0 and 0.0 are equal under less-than, so 4 and 5 stay as listed; the tie at 0.5 likewise
  // leaves 1 before 3.
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{4, 5, 2, 1, 3}));

  struct Listing {
    bool capital;
    std::uint32_t inhabitants;
    int tag;
  };
  // The capital comes first despite its 10 inhabitants, the rest by falling count. 3000000000 does
  // not fit a signed 32-bit integer, so a signed comparison would sink tag 4 to the end.
  std::vector<Listing> l{{false, 500, 0}, {false, 200, 1}, {true, 10, 2}, {false, 200, 3}, {false, 3000000000u, 4}, {false, 5, 5}};
  sort_by_flag_then_u32(l);
  std::vector<int> tags;
  for (auto& x : l) tags.push_back(x.tag);
  EXPECT_EQ(tags, (std::vector<int>{2, 4, 0, 1, 3, 5}));

  struct Rate {
    int res;
    float rate;
  };
  std::vector<Rate> rates{{0, 2.5f}, {1, 7.0f}, {2, 7.0f}};
  sort_by_rate_desc(rates, [](const Rate& x) { return x.rate; });
  EXPECT_EQ(rates[0].res, 1);
  EXPECT_EQ(rates[1].res, 2);
  EXPECT_EQ(rates[2].res, 0);

  struct Guild {
    GuildId id;
  };
  Guild g9{GuildId{9}}, g4{GuildId{4}};
  std::vector<const Guild*> refs{&g9, &g4};
  // Only the pointers move; the order comes from the id of the guild pointed at, not from its
  // address.
  sort_refs_by_u64_key(refs, [](const Guild& x) { return x.id; });
  EXPECT_EQ(refs[0]->id, GuildId{4});
}

TEST(Order, ResourcesAndSocialEntries) {
  using protocol::Resource;
  std::vector<std::pair<Resource, int>> counts{{Resource::Wood, 1}, {Resource::Clay, 2}, {Resource::Cheese, 3},
                                               {Resource::FishOil, 4}, {Resource::Fish, 5}, {Resource::Straw, 6},
                                               {Resource::Stone, 7}, {Resource::Apples, 8}};
  sort_by_compare_fn(counts, [](const auto& c) { return c.first; });
  std::vector<int> got;
  for (auto& c : counts) got.push_back(c.second);
  // The order is alphabetical by resource name: Fish precedes the longer FishOil, and Stone
  // precedes Straw.
  EXPECT_EQ(got, (std::vector<int>{8, 3, 2, 5, 4, 7, 6, 1}));

  struct Social {
    bool online;
    std::uint32_t inhabitants;
    std::string name;
    int id;
  };
  std::vector<Social> s{{false, 10000, "Zed", 0}, {true, 0, "x", 1},     {false, 5, "Bob", 2},
                        {false, 5, "anna", 3},    {false, 5, "Eve", 4},  {false, 5, "eve", 5},
                        {false, 3000000000u, "q", 6}};
  sort_social_entries(s);
  std::vector<int> ids;
  for (auto& e : s) ids.push_back(e.id);
  // Online wins over any head count, then more inhabitants come first, then the lower-cased name.
  // Among the four with 5 inhabitants, anna precedes Bob, and Eve and eve tie, keeping their input
  // order.
  EXPECT_EQ(ids, (std::vector<int>{1, 6, 0, 3, 2, 4, 5}));
  // Full Unicode mapping: Älpha matches älpha, not alpha.
  EXPECT_FALSE(lower_text_less("\xc3\x84lpha", "\xc3\xa4lpha"));
  // False in both directions is what shows the two spellings are equivalent.
  EXPECT_FALSE(lower_text_less("\xc3\xa4lpha", "\xc3\x84lpha"));
  EXPECT_TRUE(lower_text_less("alpha", "\xc3\x84lpha"));
}

TEST(Order, PathsComponentByComponent) {
  struct Row {
    std::string a, b;
    bool less;
  };
  // Components compare as text, not as numbers: 10 precedes 9 because 1 is below 9. A false row
  // says only "not less"; the slash and backslash pair is listed both ways round to show equality.
  const Row rows[] = {
      {"settlements/10.ksave", "settlements/9.ksave", true},
      {"a/B", "a/b", true},
      {"a", "a/b", true},
      {"a/b", "a\\b", false},  // both separators split: equal
      {"a\\b", "a/b", false},
      {"/x", "x", true},        // root before a name
      {"./x", "../x", true},    // current folder before parent
      {"../x", "x", true},      // parent before a name
      {"a//b", "a/b", false},   // empty components vanish
      {"a/./b", "a/b", false},  // "." inside a path vanishes
      {"a/b/", "a/b", false},
      {"C:/x", "/x", true},  // a prefix before a root
      {"a b", "a/b", false},  // "a b" vs "a": longer name after
  };
  for (const auto& r : rows) EXPECT_EQ(path_less(r.a, r.b), r.less) << r.a << " vs " << r.b;
  std::vector<std::string> p{"s/9.ksave", "s/10.ksave", "s/Abc.ksave", "s/abc.ksave"};
  sort_paths(p);
  EXPECT_EQ(p, (std::vector<std::string>{"s/10.ksave", "s/9.ksave", "s/Abc.ksave", "s/abc.ksave"}));
}

}  // namespace

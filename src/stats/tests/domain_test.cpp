// A statistics domain registers its three diagnostics and joins the list in
// registration order.

#include <gtest/gtest.h>

#include "stats/domain.hpp"

namespace stats {
namespace {

// Registers two domains in one app that has no plugins, so the store and the list must come from
// the registration itself. The returned paths then serve as the keys for checking the diagnostics
// in the store, and the list must hold both names in call order.
TEST(StatsDomains, RegisteringADomainAddsItsThreeDiagnosticsAndListsIt) {
  engine::App app;
  const DomainPaths units = register_domain(app, "units");
  const DomainPaths veins = register_domain(app, "veins");
  EXPECT_EQ(units.count.as_str(), "domain/units/count");
  EXPECT_EQ(units.ram.as_str(), "domain/units/ram");
  EXPECT_EQ(units.vram.as_str(), "domain/units/vram");
  const auto* store = app.world().resource<engine::DiagnosticsStore>();
  ASSERT_NE(store, nullptr);
  // Two domains of three diagnostics each: the second call must not reset the store.
  EXPECT_EQ(store->size(), 6u);
  for (const DomainPaths* p : {&units, &veins}) {
    ASSERT_NE(store->get(p->count), nullptr);
    EXPECT_EQ(store->get(p->count)->suffix(), "");
    EXPECT_EQ(store->get(p->ram)->suffix(), " B");
    EXPECT_EQ(store->get(p->vram)->suffix(), " B");
    EXPECT_EQ(store->get(p->ram)->max_history_length(), engine::Diagnostic::DEFAULT_MAX_HISTORY_LENGTH);
  }
  const auto* list = app.world().resource<DomainList>();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->domains.size(), 2u);
  EXPECT_EQ(list->domains[0].name, "units");
  EXPECT_EQ(list->domains[1].name, "veins");
  EXPECT_EQ(list->domains[1].paths.vram, veins.vram);
}

}  // namespace
}  // namespace stats

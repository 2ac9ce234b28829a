/*
 * Turns a domain name into three diagnostic paths, adds a diagnostic for each to the app's store,
 * and records the name with those paths in the shared list.
 */
#include "stats/domain.hpp"

#include <fmt/format.h>

namespace stats {

DomainPaths register_domain(engine::App& app, std::string_view name) {
  DomainPaths paths{engine::DiagnosticPath(fmt::format("domain/{}/count", name)),
                    engine::DiagnosticPath(fmt::format("domain/{}/ram", name)),
                    engine::DiagnosticPath(fmt::format("domain/{}/vram", name))};
  engine::World& w = app.world();
  // A second domain joins the store and the list made for the first.
  w.init_resource<engine::DiagnosticsStore>();
  auto* store = w.resource_mut<engine::DiagnosticsStore>();
  store->add(engine::Diagnostic(paths.count));
  store->add(engine::Diagnostic(paths.ram).with_suffix(" B"));
  store->add(engine::Diagnostic(paths.vram).with_suffix(" B"));
  w.init_resource<DomainList>();
  w.resource_mut<DomainList>()->domains.push_back(DomainList::Entry{std::string(name), paths});
  return paths;
}

}  // namespace stats

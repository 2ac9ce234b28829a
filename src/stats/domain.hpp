#pragma once
// Statistics domains: named groups of client data ("units", "veins",
// "trees") whose owner reports, in three diagnostics of the engine's store,
// how many items it holds and the bytes of main and graphics memory they take.

#include <string>
#include <string_view>
#include <vector>

#include "kelvo/engine/app.hpp"
#include "kelvo/engine/diagnostics.hpp"

namespace stats {

struct DomainPaths {
  engine::DiagnosticPath count;  // "domain/<name>/count"
  engine::DiagnosticPath ram;    // "domain/<name>/ram", bytes
  engine::DiagnosticPath vram;   // "domain/<name>/vram", bytes
};

// Resource: the registered domains in registration order.
struct DomainList {
  struct Entry {
    std::string name;
    DomainPaths paths;
  };
  std::vector<Entry> domains;
};

// Registers the domain's three diagnostics (the default history; no suffix on
// the count, " B" on the two memory figures), lists it and returns its paths.
DomainPaths register_domain(engine::App& app, std::string_view name);

}  // namespace stats

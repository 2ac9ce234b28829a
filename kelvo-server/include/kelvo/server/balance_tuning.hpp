#pragma once
// The server's ways of changing the balance record: at start-up a balance
// file and "percorso=valore" overrides build the base (all or nothing); from
// the administrator console the base is replaced or a timed tuning event is
// added, and every connected client then receives the new current record.
//
// The tuning state has its own lock; the World lock is taken only afterwards,
// for the broadcast: the two are never held together here.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/base/error.hpp"
#include "kelvo/protocol/tuning.hpp"
#include "kelvo/server/state.hpp"

namespace server {

// Marks that a server runs in this process (the client half then ignores the
// balance records the server sends) and installs the base: the built-in
// defaults patched by the file when one is given, then each override in
// order. A failure installs nothing; the mark stays.
kelvo::Result<void> apply_start_balance(const std::optional<std::filesystem::path>& balance_file,
                                        const std::vector<std::string>& overrides);

// The current record's JSON text, as ServerMsg::Balance carries it. Every
// join sends it, so it is built once for each record the tuning publishes
// (published records are never changed nor freed, so the record's address
// names it) and copied after that. Takes a lock of its own, innermost.
std::string balance_text();

// ServerMsg::Balance with the current record to every connected client.
void broadcast_balance(SharedWorld& world);

}  // namespace server

namespace admin {

// Installs the record as the new base and tells every client.
void replace_tuning(server::SharedWorld& world, balance::Balance record);
// Adds a timed tuning event (replacing one of the same name) and tells every
// client; the tuning state's refusal is returned unchanged and nothing is sent.
// An end that is not a finite game time is refused.
kelvo::Result<void> apply_tuning(server::SharedWorld& world, tuning::TuningEvent event);

}  // namespace admin

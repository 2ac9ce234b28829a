/*
 * Sets the balance values the server plays with and sends them out as JSON. At startup a working
 * copy grows from the defaults, then an optional patch file, then command-line overrides, and
 * becomes the base only if every step succeeds. While the world runs, the admin functions replace
 * that base or add an event, then broadcast the balance in force. The store must change before the
 * broadcast, since the text is made from whatever is current at that moment.
 */
#include "kelvo/server/balance_tuning.hpp"

#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "kelvo/base/file.hpp"
#include "kelvo/base/log.hpp"
#include "kelvo/base/unicode.hpp"
#include "kelvo/base/utf8.hpp"

namespace server {

namespace {

constinit kelvo::log::Logger logger("kelvo_server::admin");

}  // namespace

kelvo::Result<void> apply_start_balance(const std::optional<std::filesystem::path>& balance_file,
                                        const std::vector<std::string>& overrides) {
  tuning::set_server_in_process();
  balance::Balance working = balance::Balance::defaults();
  if (balance_file) {
    const std::string shown = balance_file->string();
    auto text = kelvo::read_text_file(*balance_file);
    if (!text) return kelvo::fail(text.error().context(fmt::format("taratura: {} non leggibile", shown)));
    if (!kelvo::is_valid_utf8(*text)) {
      return kelvo::fail(kelvo::Error(fmt::format("taratura: {} non leggibile", shown),
                                      kelvo::Error("stream did not contain valid UTF-8")));
    }
    auto patched = balance::Balance::apply_patch(working, *text);
    if (!patched) return kelvo::failf("taratura {}: {}", shown, patched.error().message());
    working = std::move(*patched);
    logger->info("taratura caricata da {}", shown);
  }
  // Overrides build on the file's result and on each other in order, so a later one for the same
  // path is applied over the earlier.
  for (const std::string& o : overrides) {
    // Only the first '=' splits: "a.b = x=y" gives path "a.b " and value " x=y", both trimmed
    // before use.
    const auto eq = o.find('=');
    if (eq == std::string::npos) return kelvo::failf("--balance-set vuole «percorso=valore», non «{}»", o);
    const std::string_view raw_path = std::string_view(o).substr(0, eq);
    const std::string_view raw_value = std::string_view(o).substr(eq + 1);
    auto set = balance::Balance::set_path(working, kelvo::trim_white_space(raw_path),
                                          kelvo::trim_white_space(raw_value));
    if (!set) return kelvo::failf("--balance-set {}: {}", o, set.error().message());
    working = std::move(*set);
    logger->info("taratura: {} = {}", raw_path, raw_value);
  }
  tuning::set_base(std::move(working));
  return {};
}

std::string balance_text() {
  static std::mutex lock;
  static const balance::Balance* built_for = nullptr;
  static std::string text;
  const balance::Balance& current = balance::balance_current();
  std::lock_guard hold(lock);
  // The cache is keyed by the balance's address, not its contents: a new balance must be a
  // different object for the text to be rebuilt.
  if (built_for != &current) {
    text = balance::Balance::to_pretty_json(current);
    built_for = &current;
  }
  // The copy is made while the lock is still held, so a rebuild by another caller cannot touch it.
  return text;
}

void broadcast_balance(SharedWorld& world) {
  std::string json = balance_text();
  world.with([&](World& w) { w.broadcast(protocol::ServerMsg::Balance{std::move(json)}); });
}

}  // namespace server

namespace admin {

void replace_tuning(server::SharedWorld& world, balance::Balance record) {
  tuning::set_base(std::move(record));
  server::broadcast_balance(world);
  server::logger->info("taratura sostituita");
}

kelvo::Result<void> apply_tuning(server::SharedWorld& world, tuning::TuningEvent event) {
  // Name and end are copied out first because the event is moved into the store before the log
  // lines need them.
  const std::string name = event.name;
  const std::optional<double> until = event.until;
  // An end that is no finite time would never lapse, or lapse at once: the
  // console refuses such a duration; an order from elsewhere is refused here.
  if (until && !std::isfinite(*until)) return kelvo::failf("evento di taratura «{}»: fine non valida", name);
  if (auto added = tuning::add_event(std::move(event)); !added) return added;
  server::broadcast_balance(world);
  if (until) {
    server::logger->info("evento di taratura «{}» attivo fino a game_time {:.0f}", name, *until);
  } else {
    server::logger->info("evento di taratura «{}» attivo (senza scadenza)", name);
  }
  return {};
}

}  // namespace admin

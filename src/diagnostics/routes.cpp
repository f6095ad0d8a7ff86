/*
 * Serves GET /api/diagnostics. It reads the workspace and the sandbox on the blocking pool, runs
 * the Rust check there, and answers with JSON.
 */
#include "diagnostics/routes.hpp"

#include "diagnostics/diagnostics.hpp"

namespace qm::diagnostics {

namespace {

namespace json = boost::json;

json::value check_reply(const std::expected<CheckResult, std::string>& check) {
  // A check that could not run still answers with the same four keys: ok false, passed false, no
  // items, and the failure sentence as output.
  if (!check)
    return json::object{{"ok", false}, {"passed", false}, {"items", json::array()}, {"output", check.error()}};
  json::array items;
  for (const auto& item : check->items)
    items.push_back(json::object{{"path", item.path},
                                 {"line", item.line},
                                 {"column", item.column},
                                 {"level", level_name(item.level)},
                                 {"message", item.message}});
  // "column" is 0 when the compiler printed no column for that line.
  return json::object{{"ok", true}, {"passed", check->passed}, {"items", std::move(items)}, {"output", check->output}};
}

boost::asio::awaitable<http::Reply> diagnostics_reply(core::SharedState state) {
  auto place = co_await core::command_place_async(std::move(state));
  auto check = co_await run_cargo_check(std::move(place.workspace), std::move(place.sandbox));
  co_return http::json_reply(check_reply(check));
}

}  // namespace

void add_routes(http::Router& router, const core::SharedState& state) {
  router.add(http::Method::get, "/api/diagnostics", [state](http::Request) { return diagnostics_reply(state); });
}

}  // namespace qm::diagnostics

/*
 * Registers the project's four HTTP routes: reading and saving the rules, listing the extensions,
 * and running one. Each handler captures the shared state. The three file routes run their helper
 * inside platform::blocking. The run route is itself a coroutine that awaits the command place and
 * then run_extension. Every reply is JSON built by the helpers in this file.
 */
#include "project/routes.hpp"

#include "changes/changes.hpp"
#include "http/typed.hpp"
#include "platform/blocking.hpp"
#include "project/project.hpp"
#include "workspace/command.hpp"

namespace qm::project {

namespace {

namespace json = boost::json;

struct RulesBody {
  std::string content;
  static RulesBody from_json(const json::value& value) {
    return {http::required_string(http::expect_object(value), "content")};
  }
};

struct ExtensionBody {
  std::string name;
  static ExtensionBody from_json(const json::value& value) {
    return {http::required_string(http::expect_object(value), "name")};
  }
};

json::value rules_reply(const core::AppState& state) {
  auto folder = core::workspace_folder(state);
  // The reply also names the file that rules_path chose.
  return json::object{{"content", read_rules(folder)}, {"path", rules_path(folder)}};
}

// The rules are written as sent, not trimmed, and without a checkpoint, to
// the file they were read from.
json::value write_rules_reply(const core::AppState& state, const std::string& content) {
  auto folder = core::workspace_folder(state);
  // rules_path is asked again at save time. When AGENTS.md is the only rules file, the save goes
  // there, and the reply gives the path that save_file reports.
  auto written = changes::save_file(folder, rules_path(folder), content);
  // A failed save is reported in the body as ok false with the message.
  if (!written) return json::object{{"ok", false}, {"error", written.error()}};
  return json::object{{"ok", true}, {"path", *written}, {"content", content}};
}

json::value extensions_reply(const core::AppState& state) {
  json::array list;
  for (const auto& extension : read_extensions(core::workspace_folder(state)))
    list.push_back(
        json::object{{"name", extension.name}, {"command", extension.command}, {"description", extension.description}});
  return json::object{{"extensions", std::move(list)}};
}

boost::asio::awaitable<http::Reply> run_extension_reply(core::SharedState state, std::string name) {
  // The workspace and the optional sandbox come from the shared state, and both are moved into
  // run_extension.
  auto place = co_await core::command_place_async(std::move(state));
  auto output = co_await run_extension(std::move(place.workspace), std::move(name), std::move(place.sandbox));
  // A missing extension and the command's own result both go through command_reply, so they share
  // one reply shape.
  co_return http::json_reply(workspace::command_reply(output));
}

}  // namespace

void add_routes(http::Router& router, const core::SharedState& state) {
  router.add(http::Method::get, "/api/rules", [state](http::Request) {
    return platform::blocking([state] { return http::json_reply(rules_reply(*state)); });
  });
  http::add_json_route<RulesBody>(router, http::Method::put, "/api/rules", [state](http::Request, RulesBody body) {
    // The body is captured by value, so the blocking task holds its own copy of the content.
    return platform::blocking([state, body] { return http::json_reply(write_rules_reply(*state, body.content)); });
  });
  router.add(http::Method::get, "/api/extensions", [state](http::Request) {
    return platform::blocking([state] { return http::json_reply(extensions_reply(*state)); });
  });
  http::add_json_route<ExtensionBody>(
      router, http::Method::post, "/api/extensions/run",
      [state](http::Request, ExtensionBody body) { return run_extension_reply(state, std::move(body.name)); });
}

}  // namespace qm::project

#include "site/routes.hpp"

#include <spdlog/spdlog.h>
#include <boost/json/value_from.hpp>

#include "http/typed.hpp"
#include "platform/blocking.hpp"
#include "site/route.hpp"
#include "site/site.hpp"
#include "text/utf8.hpp"

namespace qm::site {

namespace {

namespace json = boost::json;

struct BuildBody {
  std::string prompt;
  static BuildBody from_json(const json::value& value) {
    return {http::required_string(http::expect_object(value), "prompt")};
  }
};

// A message to be routed; `new_site` when the user chose the scaffolder.
struct RouteBody {
  std::string message;
  bool new_site = false;
  static RouteBody from_json(const json::value& value) {
    const auto& object = http::expect_object(value);
    return {http::required_string(object, "message"), http::optional_bool(object, "new_site").value_or(false)};
  }
};

// Where the message goes; for the scaffolder also the prompt it takes and
// the folder it would build in (empty when the prompt cannot be built).
json::value route_reply(const core::AppState& state, const RouteBody& body) {
  auto workspace = core::workspace_folder(state);
  auto routed = route_message(body.message, body.new_site, is_fresh_folder(workspace));
  if (routed.route == Route::agent) return json::object{{"route", "agent"}};
  auto plan = plan_project(workspace, routed.prompt);
  return json::object{{"route", "site"}, {"prompt", routed.prompt}, {"folder", plan ? plan->folder : ""}};
}

store::Result<void> store_in_chat(const store::Pool& pool, std::string_view prompt, std::string_view summary) {
  auto chat = store::current_chat_id(pool);
  if (!chat) return std::unexpected(std::move(chat.error()));
  if (auto added = store::add_message(pool, *chat, "user", prompt); !added) return added;
  return store::add_message(pool, *chat, "assistant", summary);
}

// Scaffolds the project, then stores the sentence and the summary in the
// current chat; a failed build stores nothing, and a failed store is logged
// but does not undo the build.
json::value build_project(const core::AppState& state, const BuildBody& body) {
  auto built = scaffold_project(core::workspace_folder(state), body.prompt);
  if (!built) return json::object{{"ok", false}, {"error", built.error()}};
  if (auto stored = store_in_chat(state.pool, text::trim(body.prompt), built->summary); !stored)
    spdlog::warn("the build was not stored in the chat: {}", stored.error().message);
  return json::object{{"ok", true},
                      {"folder", built->folder},
                      {"entry", built->entry},
                      {"files", json::value_from(built->files)},
                      {"summary", built->summary}};
}

}  // namespace

void add_routes(http::Router& router, const core::SharedState& state) {
  http::add_json_route<RouteBody>(router, http::Method::post, "/api/route", [state](http::Request, RouteBody body) {
    return platform::blocking([state, body = std::move(body)] { return http::json_reply(route_reply(*state, body)); });
  });
  http::add_json_route<BuildBody>(router, http::Method::post, "/api/build", [state](http::Request, BuildBody body) {
    return platform::blocking(
        [state, body = std::move(body)] { return http::json_reply(build_project(*state, body)); });
  });
}

}  // namespace qm::site

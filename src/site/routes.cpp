#include "site/routes.hpp"

#include <boost/json/value_from.hpp>

#include "app/paths.hpp"
#include "http/typed.hpp"
#include "platform/blocking.hpp"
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

// Scaffolds the project, then stores the sentence and the summary in the
// current chat; a failed build stores nothing, and failed stores are ignored.
json::value build_project(const app::AppState& state, const BuildBody& body) {
  auto built = scaffold_project(app::workspace_dir(state), body.prompt);
  if (!built) return json::object{{"ok", false}, {"error", built.error()}};
  if (auto chat = store::current_chat_id(state.pool)) {
    (void)store::add_message(state.pool, *chat, "user", text::trim(body.prompt));
    (void)store::add_message(state.pool, *chat, "assistant", built->summary);
  }
  return json::object{{"ok", true},
                      {"folder", built->folder},
                      {"entry", built->entry},
                      {"files", json::value_from(built->files)},
                      {"summary", built->summary}};
}

}  // namespace

void add_routes(http::Router& router, const app::AppState& state) {
  http::add_json_route<BuildBody>(router, http::Method::post, "/api/build", [state](http::Request, BuildBody body) {
    return platform::blocking([state, body = std::move(body)] { return http::json_reply(build_project(state, body)); });
  });
}

}  // namespace qm::site

#include "site/routes.hpp"

#include <spdlog/spdlog.h>
#include <boost/json/value_from.hpp>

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
  http::add_json_route<BuildBody>(router, http::Method::post, "/api/build", [state](http::Request, BuildBody body) {
    return platform::blocking(
        [state, body = std::move(body)] { return http::json_reply(build_project(*state, body)); });
  });
}

}  // namespace qm::site

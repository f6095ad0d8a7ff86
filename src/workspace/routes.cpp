/*
 * Registers the workspace HTTP routes: the file tree, reading and saving one file, undoing,
 * showing, keeping and hunk-reverting recorded changes, running a guarded command, and serving
 * workspace files as previews. Each route parses its query or JSON body through a small struct,
 * then does its file or database work inside platform::blocking. The command route is the
 * exception, because running the process is already awaited. Each handler captures the shared
 * state and looks up the workspace folder again on every request.
 */
#include "workspace/routes.hpp"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/value_from.hpp>

#include "changes/changes.hpp"
#include "files/files.hpp"
#include "http/typed.hpp"
#include "platform/blocking.hpp"
#include "store/settings.hpp"
#include "text/utf8.hpp"
#include "workspace/command.hpp"
#include "workspace/workspace.hpp"

namespace qm::workspace {

namespace {

namespace json = boost::json;

// Every failed preview gives this same 404 text, so a wrong token, an empty path and a missing
// file cannot be told apart.
constexpr std::string_view not_found = "Not found";
// A previewed page must not act as the studio, even when opened on its own.
constexpr std::string_view preview_policy = "sandbox allow-scripts allow-forms allow-popups";

struct FileQuery {
  std::string path;
  static FileQuery from_query(const http::Query& query) { return {http::required_param(query, "path")}; }
};

struct ChangeQuery {
  std::int64_t id;
  static ChangeQuery from_query(const http::Query& query) { return {http::required_int64_param(query, "id")}; }
};

struct FileBody {
  std::string path;
  std::string content;
  std::optional<std::string> version;  // the version the editor loaded
  static FileBody from_json(const json::value& value) {
    const auto& object = http::expect_object(value);
    return {http::required_string(object, "path"), http::required_string(object, "content"),
            http::optional_string(object, "version")};
  }
};

struct UndoBody {
  std::int64_t id;
  static UndoBody from_json(const json::value& value) {
    return {http::required_int64(http::expect_object(value), "id")};
  }
};

struct HunkBody {
  std::int64_t id;
  std::uint64_t index;
  std::optional<std::string> version;  // the version of the file the editor loaded
  static HunkBody from_json(const json::value& value) {
    const auto& object = http::expect_object(value);
    auto id = http::required_int64(object, "id");
    // Read as a signed integer and checked here, so a negative index gets a shape error in the
    // same style and the cast below cannot wrap it into a huge value.
    auto index = http::required_int64(object, "index");
    if (index < 0)
      throw http::ShapeError("index: invalid value: integer `" + std::to_string(index) +
                             "`, expected an unsigned integer");
    return {id, static_cast<std::uint64_t>(index), http::optional_string(object, "version")};
  }
};

struct RunBody {
  std::string command;
  static RunBody from_json(const json::value& value) {
    return {http::required_string(http::expect_object(value), "command")};
  }
};

// A folder that cannot be listed gives an empty tree, not an error, and the workspace is still
// named.
json::value tree_state(const core::AppState& state) {
  auto folder = core::workspace_folder(state);
  auto tree = list_tree(folder);
  // One arena for the whole reply: a tree of 400 files is thousands of small values.
  auto storage = json::make_shared_resource<json::monotonic_resource>();
  // The reply and the values tree_json builds share the arena, which is kept alive as long as any
  // value built on it.
  json::object reply(storage);
  reply["workspace"] = store::display_text(folder);
  reply["tree"] = tree ? tree_json(*tree, storage) : json::array();
  return reply;
}

json::value read_file_reply(const core::AppState& state, const std::string& path) {
  auto text = files::read_text(core::workspace_folder(state), path);
  // A read failure still answers with a JSON object, holding "error" in place of content.
  if (!text) return json::object{{"error", files::sentence(text.error())}};
  // The version comes from exactly the text sent, and the editor returns it as FileBody.version
  // when it saves.
  auto version = changes::version_of(*text);
  return json::object{{"path", path}, {"content", std::move(*text)}, {"version", std::move(version)}};
}

json::value write_file_reply(const core::AppState& state, const FileBody& body) {
  return changes::save_loaded(core::workspace_folder(state), body.path, body.content, body.version);
}

// The extension is what follows the last dot, compared case-sensitively: "site/index.html" gives
// "html"; "Makefile" has no dot, so the whole name is compared and it falls to octet-stream, as
// does "PAGE.HTML".
std::string_view content_type_of(std::string_view relative) {
  auto dot = relative.rfind('.');
  auto extension = dot == std::string_view::npos ? relative : relative.substr(dot + 1);
  if (extension == "html" || extension == "htm") return "text/html; charset=utf-8";
  if (extension == "css") return "text/css; charset=utf-8";
  if (extension == "js") return "text/javascript; charset=utf-8";
  if (extension == "json") return "application/json";
  if (extension == "svg") return "image/svg+xml";
  if (extension == "md" || extension == "txt") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

http::Reply with_preview_headers(http::Reply reply) {
  // no-store makes each preview load fetch the file afresh, so edits show at once.
  reply.headers.emplace_back("Cache-Control", "no-store");
  reply.headers.emplace_back("Content-Security-Policy", preview_policy);
  return reply;
}

http::Reply preview_missing() { return with_preview_headers(http::text_reply(404, std::string(not_found))); }

// Whether `captured` begins with the token and a "/", in time that does not
// tell how much of it matched; the rest is left in `captured`.
bool take_token(const core::AppState& state, std::string_view& captured) {
  const std::string& token = state.preview_token;
  // These cheap checks come first: an empty token never matches, and the capture must be longer
  // than the token with a "/" right after it.
  if (token.empty() || captured.size() <= token.size() || captured[token.size()] != '/') return false;
  unsigned char differ = 0;
  // OR-ing the XOR of every byte pair walks the whole token without stopping at the first
  // difference.
  for (std::size_t i = 0; i < token.size(); ++i) differ |= static_cast<unsigned char>(captured[i] ^ token[i]);
  if (differ != 0) return false;
  // With token "abc", "abc/site/index.html" leaves "site/index.html".
  captured.remove_prefix(token.size() + 1);
  return true;
}

// A file of the workspace at /preview/<token>/<path>; any other preview path
// answers as a missing file does.
http::Reply preview(const core::AppState& state, std::string_view captured) {
  if (!take_token(state, captured)) return preview_missing();
  while (captured.starts_with('/')) captured.remove_prefix(1);
  while (captured.ends_with('/')) captured.remove_suffix(1);
  // A capture such as "abc//" has nothing left after trimming and answers 404.
  if (captured.empty()) return preview_missing();
  auto folder = core::workspace_folder(state);
  std::string relative(captured);
  // A folder is served through its index.html, so "site" reads "site/index.html", and the content
  // type then comes from ".html".
  if (auto found = files::locate(folder, relative); found && found->type == std::filesystem::file_type::directory)
    relative += "/index.html";
  auto text = files::read_text(folder, relative);
  // Any read failure, including too-large or non-text files, gives the same 404.
  if (!text) return preview_missing();
  http::Reply reply;
  reply.content_type = content_type_of(relative);
  reply.body = std::move(*text);
  return with_preview_headers(std::move(reply));
}

boost::asio::awaitable<http::Reply> run_reply(core::SharedState state, std::string command) {
  // Gives the workspace to run in and the optional sandbox for the command.
  auto place = co_await core::command_place_async(std::move(state));
  // Trimmed here, because run_command runs the command exactly as given.
  std::string trimmed(text::trim(command));
  auto output = co_await run_command(std::move(place.workspace), std::move(trimmed), std::move(place.sandbox));
  co_return http::json_reply(command_reply(output));
}

}  // namespace

void add_routes(http::Router& router, const core::SharedState& state) {
  router.add(http::Method::get, "/api/tree", [state](http::Request) {
    // The tree is listed on a blocking thread, not on the request coroutine.
    return platform::blocking([state] { return http::json_reply(tree_state(*state)); });
  });
  http::add_query_route<FileQuery>(router, "/api/file", [state](http::Request, FileQuery query) {
    return platform::blocking([state, query] { return http::json_reply(read_file_reply(*state, query.path)); });
  });
  http::add_json_route<FileBody>(router, http::Method::put, "/api/file", [state](http::Request, FileBody body) {
    return platform::blocking([state, body] { return http::json_reply(write_file_reply(*state, body)); });
  });
  // "/preview/" itself: the capture below needs at least one character.
  router.add(http::Method::get, "/preview/",
             [](http::Request) -> boost::asio::awaitable<http::Reply> { co_return preview_missing(); });
  // request.rest holds the text after "/preview/", which take_token then splits into token and
  // path.
  router.add(http::Method::get, "/preview/{*path}", [state](http::Request request) {
    return platform::blocking([state, captured = std::move(request.rest)] { return preview(*state, captured); });
  });
  http::add_json_route<UndoBody>(router, http::Method::post, "/api/undo", [state](http::Request, UndoBody body) {
    return platform::blocking([state, body] {
      return http::json_reply(changes::undo_change(state->pool, core::workspace_folder(*state), body.id));
    });
  });
  http::add_query_route<ChangeQuery>(router, "/api/change", [state](http::Request, ChangeQuery query) {
    return platform::blocking([state, query] {
      return http::json_reply(changes::change_now(state->pool, core::workspace_folder(*state), query.id));
    });
  });
  // Keeping a change needs only its id, so UndoBody is reused.
  http::add_json_route<UndoBody>(router, http::Method::post, "/api/keep", [state](http::Request, UndoBody body) {
    return platform::blocking([state, body] { return http::json_reply(changes::keep_change(state->pool, body.id)); });
  });
  http::add_json_route<RunBody>(router, http::Method::post, "/api/run", [state](http::Request, RunBody body) {
    // Not wrapped in blocking: run_reply is a coroutine and awaits the process itself.
    return run_reply(state, std::move(body.command));
  });
  http::add_json_route<HunkBody>(router, http::Method::post, "/api/hunk", [state](http::Request, HunkBody body) {
    return platform::blocking([state, body] {
      // The version the editor loaded goes along with the change id and hunk index, as it does for
      // a file save.
      return http::json_reply(changes::revert_hunk(state->pool, core::workspace_folder(*state), body.id, body.index, body.version));
    });
  });
}

}  // namespace qm::workspace

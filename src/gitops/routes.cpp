/*
 * Registers the git endpoints on the router. Each route turns its query or JSON body into a small
 * struct, then hands a closure to in_workspace. in_workspace looks up the workspace folder and
 * awaits the matching gitops operation on it. The from_json functions here throw ShapeError on a
 * wrong shape, before any handler runs. Every reply is the operation's object sent as JSON with
 * the default status 200, so a git failure shows up only inside that object.
 */
#include "gitops/routes.hpp"

#include "gitops/gitops.hpp"
#include "http/typed.hpp"

namespace qm::gitops {

namespace {

namespace json = boost::json;
using std::filesystem::path;

// A file named by its path: the blame and the diff.
struct PathQuery {
  std::string path;
  static PathQuery from_query(const http::Query& query) { return {http::required_param(query, "path")}; }
};

struct CommitBody {
  std::string message;
  std::optional<std::vector<std::string>> paths;
  // If "paths" is absent or null, paths stays empty and the commit takes everything. Any array,
  // even an empty one, sets paths, which git_commit treats as naming the paths to commit.
  static CommitBody from_json(const json::value& value) {
    const auto& object = http::expect_object(value);
    CommitBody body{http::required_string(object, "message"), std::nullopt};
    const auto* paths = object.if_contains("paths");
    if (!paths || paths->is_null()) return body;
    if (!paths->is_array()) throw http::ShapeError("paths must be an array of strings");
    body.paths.emplace();
    for (const auto& path : paths->as_array()) {
      // A single element that is not a string rejects the whole body rather than being skipped.
      if (!path.is_string()) throw http::ShapeError("paths must be an array of strings");
      body.paths->emplace_back(path.as_string());
    }
    return body;
  }
};

struct PrBody {
  std::string title;
  std::optional<std::string> body;
  static PrBody from_json(const json::value& value) {
    const auto& object = http::expect_object(value);
    return {http::required_string(object, "title"), http::optional_string(object, "body")};
  }
};

// Runs `operation` on the workspace folder read for this request and answers its object.
template <class Operation>
boost::asio::awaitable<http::Reply> in_workspace(core::SharedState state, Operation operation) {
  // The folder is looked up again for every request, not once when the routes are added.
  auto folder = co_await core::workspace_folder_async(std::move(state));
  auto reply = co_await operation(std::move(folder));
  co_return http::json_reply(reply);
}

}  // namespace

void add_routes(http::Router& router, const core::SharedState& state) {
  // GET routes also answer HEAD, because Router::match looks up GET for a HEAD request.
  router.add(http::Method::get, "/api/git", [state](http::Request) { return in_workspace(state, git_status); });
  router.add(http::Method::get, "/api/git/log", [state](http::Request) { return in_workspace(state, git_log); });
  http::add_query_route<PathQuery>(router, "/api/git/blame", [state](http::Request, PathQuery query) {
    // The file name is moved into the closure, which in_workspace holds by value until the
    // operation is done.
    return in_workspace(state,
                        [file = std::move(query.path)](path folder) { return git_blame(std::move(folder), file); });
  });
  http::add_query_route<PathQuery>(router, "/api/git/diff", [state](http::Request, PathQuery query) {
    return in_workspace(state,
                        [file = std::move(query.path)](path folder) { return git_diff(std::move(folder), file); });
  });
  http::add_json_route<CommitBody>(
      router, http::Method::post, "/api/git/commit", [state](http::Request, CommitBody body) {
        // The lambda is not mutable, so message and paths are copied into git_commit's by-value
        // parameters rather than moved.
        return in_workspace(state, [body = std::move(body)](path folder) {
          return git_commit(std::move(folder), body.message, body.paths);
        });
      });
  router.add(http::Method::post, "/api/git/push", [state](http::Request) { return in_workspace(state, git_push); });
  http::add_json_route<PrBody>(router, http::Method::post, "/api/git/pr", [state](http::Request, PrBody body) {
    return in_workspace(state, [body = std::move(body)](path folder) {
      return git_pull_request(std::move(folder), body.title, body.body);
    });
  });
}

}  // namespace qm::gitops

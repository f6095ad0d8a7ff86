/*
 * Serves two JSON endpoints over the workspace folder's code index, and both call build_index
 * again on every request. /api/index answers the total symbol count and at most the first 40
 * symbols. /api/definition takes a required "name" query parameter and answers that symbol's
 * place, or an error object. Each reply is built inside platform::blocking.
 */
#include "codebase/routes.hpp"

#include "codebase/codebase.hpp"
#include "http/typed.hpp"
#include "platform/blocking.hpp"

namespace qm::codebase {

namespace {

namespace json = boost::json;

constexpr std::string_view no_definition = "No definition for that name.";
// Caps the symbols listed, not the count: an index of 100 symbols answers count 100 with 40
// entries.
constexpr std::size_t listed_records = 40;

struct DefinitionQuery {
  std::string name;
  // add_query_route builds this from the request's query, with "name" read through
  // http::required_param.
  static DefinitionQuery from_query(const http::Query& query) { return {http::required_param(query, "name")}; }
};

// A tree that cannot be built counts as an empty index.
std::vector<Symbol> current_index(const core::AppState& state) {
  return build_index(core::workspace_folder(state)).value_or(std::vector<Symbol>());
}

json::value index_reply(const core::AppState& state) {
  auto index = current_index(state);
  json::array symbols;
  for (std::size_t i = 0; i < std::min(index.size(), listed_records); ++i)
    symbols.push_back(json::object{
        {"path", index[i].path}, {"line", index[i].line}, {"name", index[i].name}, {"kind", index[i].kind}});
  return json::object{{"count", index.size()}, {"symbols", std::move(symbols)}};
}

json::value definition_reply(const core::AppState& state, const std::string& name) {
  auto found = find_definition(current_index(state), name);
  // An unknown name still answers a JSON object, holding only the error field.
  if (!found) return json::object{{"error", no_definition}};
  return json::object{{"path", found->path}, {"line", found->line}, {"name", found->name}};
}

}  // namespace

void add_routes(http::Router& router, const core::SharedState& state) {
  // The shared state handle is copied into each handler and again into each blocking task, so
  // every task holds its own copy.
  router.add(http::Method::get, "/api/index", [state](http::Request) {
    return platform::blocking([state] { return http::json_reply(index_reply(*state)); });
  });
  http::add_query_route<DefinitionQuery>(router, "/api/definition", [state](http::Request, DefinitionQuery query) {
    return platform::blocking([state, query] { return http::json_reply(definition_reply(*state, query.name)); });
  });
}

}  // namespace qm::codebase

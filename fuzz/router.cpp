// Request paths against the route table: a path either reaches one route,
// with its {id} and {*path} filled in, or gets a 404, 405 or 400; and
// percent-decoding gives back any text that was percent-encoded.
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "http/router.hpp"
#include "text/utf8.hpp"

namespace {

using qm::http::Method;

// The shapes of the studio's own table: literal segments, {id} and {*path}.
constexpr std::pair<Method, std::string_view> table[] = {
    {Method::get, "/"},
    {Method::get, "/api/bootstrap"},
    {Method::post, "/api/settings"},
    {Method::post, "/api/chats"},
    {Method::post, "/api/chats/{id}/open"},
    {Method::del, "/api/chats/{id}"},
    {Method::del, "/api/notes/{id}"},
    {Method::get, "/api/notes"},
    {Method::put, "/api/file"},
    {Method::get, "/api/file"},
    {Method::get, "/preview/"},
    {Method::get, "/preview/{*path}"},
    {Method::post, "/api/git/push"},
};

// Built once from `table` with empty handlers; the function-local static lets every input reuse
// it.
const qm::http::Router& router() {
  static const qm::http::Router routes = [] {
    qm::http::Router made;
    for (const auto& [method, pattern] : table) made.add(method, pattern, {});
    return made;
  }();
  return routes;
}

bool has_segment(const qm::http::Route& route, std::string_view segment) {
  for (const auto& held : route.segments)
    if (held == segment) return true;
  return false;
}

// A rejection may only be 400, 404 or 405, and a 400 must carry the "Invalid URL: " text. A
// matched route must have the asked method, with HEAD served by a GET route. An {id} route must
// fill `request.id` and every other route must leave it empty, and a {*path} route must fill
// `rest` with non-empty valid UTF-8.
void check_match(Method method, std::string_view path) {
  qm::http::Request request;
  auto matched = router().match(method, path, request);
  if (auto* rejection = std::get_if<qm::http::Reply>(&matched)) {
    auto status = rejection->status;
    if (status != 400 && status != 404 && status != 405) std::abort();
    if (status == 400 && !rejection->body.starts_with("Invalid URL: ")) std::abort();
    return;
  }
  const auto& route = *std::get<const qm::http::Route*>(matched);
  if (route.method != (method == Method::head ? Method::get : method)) std::abort();
  if (has_segment(route, "{id}") != request.id.has_value()) std::abort();
  if (has_segment(route, "{*path}")) {
    if (request.rest.empty() || !qm::text::is_valid_utf8(request.rest)) std::abort();
  } else if (!has_segment(route, "{id}")) {
    // A literal route is reached only by its own path, with or without the first "/".
    std::string pattern;
    // Rebuilds the literal path from its segments, e.g. "api" and "notes" give "/api/notes". The
    // "/" route may also be reached by an empty path.
    for (const auto& segment : route.segments) pattern += "/" + segment;
    if (path != pattern && "/" + std::string(path) != pattern && !(pattern == "/" && path.empty())) std::abort();
  }
}

// Skips text that is not valid UTF-8. Encoding escapes every byte outside the unreserved set, so
// decoding, with the second argument false or true, must give the text back: "a b" becomes "a%20b"
// and then "a b" again.
void check_round_trip(std::string_view text) {
  if (!qm::text::is_valid_utf8(text)) return;
  auto encoded = boost::urls::encode(text, boost::urls::unreserved_chars);
  auto decoded = qm::http::percent_decode(encoded);
  if (!decoded || *decoded != text) std::abort();
  auto as_query = qm::http::percent_decode(encoded, true);
  if (!as_query || *as_query != text) std::abort();
}

}  // namespace

// Empty input has no method byte. The first byte picks one of six methods, e.g. 8 % 6 = 2 picks
// post, and the remaining bytes are the path.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  constexpr Method methods[] = {Method::get, Method::head, Method::post, Method::put, Method::del, Method::other};
  Method method = methods[data[0] % std::size(methods)];
  std::string_view path(reinterpret_cast<const char*>(data) + 1, size - 1);
  check_match(method, path);
  // Any decode that succeeds must give valid UTF-8, whatever bytes the raw path holds.
  if (auto decoded = qm::http::percent_decode(path); decoded && !qm::text::is_valid_utf8(*decoded)) std::abort();
  check_round_trip(path);
  return 0;
}

/*
 * Matches request paths against routes, kept in the order they were added. Patterns and paths are
 * split into segments the same way, path_fits compares them segment by segment, and capture then
 * decodes {id} and {*path} into the Request. The first route that fits and whose method is the
 * wanted one wins, with HEAD looking for GET. A path that fits only under other methods gives 405,
 * no fit gives 404, and a bad capture gives 400.
 */
#include "http/router.hpp"

#include <boost/url/pct_string_view.hpp>
#include <charconv>

#include "text/utf8.hpp"

namespace qm::http {

namespace {

// Only one leading slash is dropped, and empty segments are kept: "/api/git" gives ["api", "git"],
// "/" gives [""], and "/api/git/" gives ["api", "git", ""], which does not fit "/api/git".
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> segments;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (true) {
    auto slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

bool is_id(std::string_view segment) { return segment == "{id}"; }
bool is_rest(std::string_view segment) { return segment == "{*path}"; }

// True when `path` fits the route's segments; a {*path} takes the rest.
bool path_fits(const Route& route, const std::vector<std::string_view>& path) {
  for (std::size_t i = 0; i < route.segments.size(); ++i) {
    const auto& pattern = route.segments[i];
    // The rest must hold at least one character; it may start with "/".
    if (is_rest(pattern)) return i + 1 < path.size() || (i < path.size() && !path[i].empty());
    if (i >= path.size()) return false;
    if (is_id(pattern)) {
      if (path[i].empty()) return false;
    } else if (pattern != path[i]) {
      return false;
    }
  }
  // Without a {*path}, the lengths must match, so "/api/git/log" does not fit "/api/git".
  return route.segments.size() == path.size();
}

// Rejoins the segments from `from` onward, putting back the slashes split_path removed: ["files",
// "", "x"] from 1 gives "/x".
std::string join_rest(const std::vector<std::string_view>& path, std::size_t from) {
  std::string rest;
  for (std::size_t i = from; i < path.size(); ++i) {
    if (i > from) rest.push_back('/');
    rest.append(path[i]);
  }
  return rest;
}

std::optional<std::int64_t> parse_i64(std::string_view text) {
  // std::from_chars rejects a leading "+", so it is dropped first; "+" alone then is empty and
  // gives nothing, as do trailing characters and values outside the int64 range.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

Reply invalid_url(std::string_view detail) { return text_reply(400, "Invalid URL: " + std::string(detail)); }

// Fills {id} and {*path} of a matched route, or says why the URL is invalid.
std::optional<Reply> capture(const Route& route, const std::vector<std::string_view>& path, Request& request) {
  for (std::size_t i = 0; i < route.segments.size(); ++i) {
    const auto& pattern = route.segments[i];
    if (is_id(pattern)) {
      // The segment is decoded before parsing, so "%2B7" becomes "+7" and then 7.
      auto decoded = percent_decode(path[i]);
      if (!decoded) return invalid_url("Path segment is not valid percent-encoded UTF-8");
      auto id = parse_i64(*decoded);
      if (!id) return invalid_url("Cannot parse `" + *decoded + "` as a 64-bit signed integer (i64)");
      request.id = id;
    } else if (is_rest(pattern)) {
      auto decoded = percent_decode(join_rest(path, i));
      if (!decoded) return invalid_url("Path is not valid percent-encoded UTF-8");
      request.rest = std::move(*decoded);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space) {
  auto checked = boost::urls::make_pct_string_view(text);
  // Malformed escapes, such as "%zz" or a trailing "%", give nothing here.
  if (!checked) return std::nullopt;
  boost::urls::encoding_opts options;
  options.space_as_plus = plus_is_space;
  std::string decoded = checked->decode(options);
  // Well-formed escapes can still produce bytes that are not UTF-8, such as "%FF", and those are
  // rejected too.
  if (!text::is_valid_utf8(decoded)) return std::nullopt;
  return decoded;
}

void Router::add(Method method, std::string_view pattern, Handler handler, Body body) {
  std::vector<std::string> segments;
  // The pattern is split exactly like request paths, so the segments compare one to one in
  // path_fits.
  for (auto segment : split_path(pattern)) segments.emplace_back(segment);
  routes_.push_back(Route{method, std::move(segments), body, std::move(handler)});
}

void Router::add_instant(Method method, std::string_view pattern, Handler handler) {
  add(method, pattern, std::move(handler));
  // This relies on add having just pushed this route to the back.
  routes_.back().waits = false;
}

std::variant<const Route*, Reply> Router::match(Method method, std::string_view path, Request& request) const {
  auto segments = split_path(path);
  // The request keeps Method::head, so the server still sends no body.
  Method wanted = method == Method::head ? Method::get : method;
  bool path_known = false;
  for (const auto& route : routes_) {
    if (!path_fits(route, segments)) continue;
    // This is set before the method check, so a path known only under another method answers 405,
    // not 404.
    path_known = true;
    if (route.method != wanted) continue;
    if (auto rejected = capture(route, segments, request)) return std::move(*rejected);
    return &route;
  }
  return empty_reply(path_known ? 405 : 404);
}

}  // namespace qm::http

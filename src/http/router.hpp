// The route table: method and path pattern to handler. Patterns are literal
// segments plus "{id}" (one segment, a signed 64-bit integer) and a final
// "{*path}" (the rest of the path, percent-decoded, "/" allowed).
#pragma once

#include <variant>

#include "http/message.hpp"

namespace qm::http {

using Handler = std::function<boost::asio::awaitable<Reply>(Request)>;

// What a route reads from the request body before its handler runs.
enum class Body { none, json };

struct Route {
  Method method;
  std::vector<std::string> segments;
  Body body;
  Handler handler;
  // A handler that waits on nothing is not raced against the client's
  // hang-up: there is nothing to cancel, and the race costs more than it.
  bool waits = true;
};

class Router {
 public:
  void add(Method method, std::string_view pattern, Handler handler, Body body = Body::none);
  // A route whose handler answers at once, waiting on nothing (the page).
  void add_instant(Method method, std::string_view pattern, Handler handler);

  // The route for a request, with its {id} and {*path} filled in, or the
  // rejection to send instead (404, 405, or 400 for a bad {id}).
  std::variant<const Route*, Reply> match(Method method, std::string_view path, Request& request) const;

 private:
  std::vector<Route> routes_;
};

// Percent-decodes `text`; nothing when an escape is malformed or the result is
// not UTF-8. With `plus_is_space`, "+" decodes to a blank (query strings).
std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space = false);

}  // namespace qm::http

// Typed request bodies and query strings. A body type T offers
// `static T from_json(const boost::json::value&)` and a query type
// `static T from_query(const Query&)`; both throw ShapeError on a wrong shape,
// and the wrappers below turn that into the rejection before the handler runs.
#pragma once

#include <expected>
#include <stdexcept>

#include "http/router.hpp"

namespace qm::http {

struct ShapeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using Query = std::vector<std::pair<std::string, std::string>>;

// Field readers for from_json: missing and null count as absent.
const boost::json::object& expect_object(const boost::json::value& value);
std::optional<std::string> optional_string(const boost::json::object& object, std::string_view key);
std::string required_string(const boost::json::object& object, std::string_view key);
std::optional<bool> optional_bool(const boost::json::object& object, std::string_view key);
bool required_bool(const boost::json::object& object, std::string_view key);
std::int64_t required_int64(const boost::json::object& object, std::string_view key);

// Field readers for from_query.
std::optional<std::string> optional_param(const Query& query, std::string_view key);
std::string required_param(const Query& query, std::string_view key);
std::int64_t required_int64_param(const Query& query, std::string_view key);

// The parsed body, or the 400 rejection naming the parser's complaint.
std::expected<boost::json::value, Reply> parse_json_body(std::string_view body);

// The decoded query, or the 400 rejection.
std::expected<Query, Reply> parse_query(std::string_view query);

Reply shape_rejection(const ShapeError& error);
Reply query_rejection(std::string_view detail);

template <class T>
std::expected<T, Reply> decode_json(std::string_view body) {
  auto value = parse_json_body(body);
  if (!value) return std::unexpected(std::move(value.error()));
  try {
    return T::from_json(*value);
  } catch (const ShapeError& error) {
    return std::unexpected(shape_rejection(error));
  }
}

template <class T>
std::expected<T, Reply> decode_query(std::string_view text) {
  auto query = parse_query(text);
  if (!query) return std::unexpected(std::move(query.error()));
  try {
    return T::from_query(*query);
  } catch (const ShapeError& error) {
    return std::unexpected(query_rejection(error.what()));
  }
}

// Registers a route whose handler takes the request and its decoded JSON body.
template <class T, class F>
void add_json_route(Router& router, Method method, std::string_view pattern, F handler) {
  router.add(
      method, pattern,
      [handler = std::move(handler)](Request request) -> boost::asio::awaitable<Reply> {
        auto body = decode_json<T>(request.body);
        if (!body) co_return std::move(body.error());
        co_return co_await handler(std::move(request), std::move(*body));
      },
      Body::json);
}

// Registers a GET route whose handler takes the request and its decoded query.
template <class T, class F>
void add_query_route(Router& router, std::string_view pattern, F handler) {
  router.add(Method::get, pattern, [handler = std::move(handler)](Request request) -> boost::asio::awaitable<Reply> {
    auto query = decode_query<T>(request.query);
    if (!query) co_return std::move(query.error());
    co_return co_await handler(std::move(request), std::move(*query));
  });
}

}  // namespace qm::http

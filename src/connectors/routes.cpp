/*
 * Serves the saved connector settings over HTTP: reading them, saving a patch to them, and testing
 * one platform with the saved values. Each handler first reads or writes the store inside
 * platform::blocking, so the store work runs off the coroutine's thread, then builds a JSON reply.
 * Reading and saving both answer with store::connector_state of the resulting record.
 */
#include "connectors/routes.hpp"

#include "connectors/connectors.hpp"
#include "http/typed.hpp"
#include "platform/blocking.hpp"

namespace qm::connectors {

namespace {

namespace asio = boost::asio;
namespace json = boost::json;

// Any JSON value; update_connectors decides what it changes.
struct ConnectorsPatch {
  json::value patch;
  static ConnectorsPatch from_json(const json::value& value) { return {value}; }
};

struct TestBody {
  std::string platform;
  static TestBody from_json(const json::value& value) {
    // The body must be a JSON object with a string field "platform"; http::expect_object and
    // http::required_string check this before test runs.
    return {http::required_string(http::expect_object(value), "platform")};
  }
};

// The saved record; an unreadable store reads as nothing saved.
Connectors saved_connectors(const store::Pool& pool) { return store::load_connectors(pool).value_or(Connectors{}); }

json::object test_reply(const Outcome& outcome) {
  // The reply always carries one string: the outcome's value on success, its error text on
  // failure, so a failed outcome gives {"ok": false, "message": <error text>}.
  return {{"ok", outcome.has_value()}, {"message", outcome ? *outcome : outcome.error()}};
}

asio::awaitable<http::Reply> state_reply(core::SharedState state) {
  auto load = [pool = state->pool] { return saved_connectors(pool); };
  auto connectors = co_await platform::blocking(std::move(load));
  co_return http::json_reply(store::connector_state(connectors));
}

asio::awaitable<http::Reply> save(core::SharedState state, ConnectorsPatch body) {
  auto update = [pool = state->pool, patch = std::move(body.patch)] {
    auto saved = store::update_connectors(pool, patch);
    // When update_connectors gives nothing, the reply falls back to what is stored now, so a
    // failed save still answers with the current state.
    return saved ? std::move(*saved) : saved_connectors(pool);
  };
  auto connectors = co_await platform::blocking(std::move(update));
  co_return http::json_reply(store::connector_state(connectors));
}

// The platform's request runs after the store is read, holding nothing.
asio::awaitable<http::Reply> test(core::SharedState state, TestBody body) {
  auto load = [pool = state->pool] { return saved_connectors(pool); };
  auto connectors = co_await platform::blocking(std::move(load));
  auto outcome = co_await test_connector(*state->client, connectors, std::move(body.platform), state->platforms);
  co_return http::json_reply(test_reply(outcome));
}

}  // namespace

void add_routes(http::Router& router, const core::SharedState& state) {
  // GET takes no body; PUT and POST go through add_json_route, which builds the body type with its
  // from_json before the handler is called.
  router.add(http::Method::get, "/api/connectors", [state](http::Request) { return state_reply(state); });
  http::add_json_route<ConnectorsPatch>(
      router, http::Method::put, "/api/connectors",
      [state](http::Request, ConnectorsPatch body) { return save(state, std::move(body)); });
  http::add_json_route<TestBody>(router, http::Method::post, "/api/connectors/test",
                                 [state](http::Request, TestBody body) { return test(state, std::move(body)); });
}

}  // namespace qm::connectors

/*
 * Registers the settings dialog's four model routes. The two model routes load the saved gateway
 * through platform::blocking, lay the dialog's draft over it and then ask the server. A failure
 * from the server is put in the reply's "error" field rather than thrown. A malformed body throws
 * http::ShapeError from the from_json readers.
 */
#include "models/routes.hpp"

#include "http/typed.hpp"
#include "model/catalog.hpp"
#include "model/presets.hpp"
#include "platform/blocking.hpp"
#include "text/utf8.hpp"

namespace qm::models {

namespace {

namespace asio = boost::asio;
namespace json = boost::json;

// What the settings dialog shows but has not saved: an address, a key typed
// in, and the model picked for the mode under test. Each may be left out.
struct Draft {
  // An absent field is left out, and so is one that holds only spaces (see given).
  std::optional<std::string> gateway, token, model;

  static Draft from_object(const json::object& object) {
    return {http::optional_string(object, "gateway"), http::optional_string(object, "token"),
            http::optional_string(object, "model")};
  }
  static Draft from_json(const json::value& value) { return from_object(http::expect_object(value)); }
};

struct TestBody {
  model::Mode mode;
  Draft draft;
  static TestBody from_json(const json::value& value) {
    const auto& object = http::expect_object(value);
    auto mode = http::required_string(object, "mode");
    // Only "fast" and "deep" are accepted. Anything else is rejected with a message naming both.
    if (mode != "fast" && mode != "deep")
      throw http::ShapeError("mode: unknown variant `" + mode + "`, expected `fast` or `deep`");
    return {mode == "deep" ? model::Mode::deep : model::Mode::fast, Draft::from_object(object)};
  }
};

// Treats unset and blank fields alike: " " gives nullopt, while " abc " gives "abc".
std::optional<std::string> given(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  auto trimmed = text::trim(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The saved gateway with the draft laid over it. The saved key goes only to
// the address it was saved with: a draft at another address without a key
// typed is asked without one.
model::Gateway with_draft(model::Gateway gateway, const Draft& draft, model::Mode mode) {
  // The address is replaced only when same_address says it differs. The saved key is dropped with
  // it so that it never reaches the new address.
  if (auto address = given(draft.gateway); address && !model::same_address(*address, gateway.address)) {
    gateway.address = *address;
    gateway.key.clear();
  }
  // Applied after the address step, so a typed key is used even for a new address.
  if (auto token = given(draft.token)) gateway.key = *token;
  // The picked model goes only into the slot of the mode being tested.
  if (auto chosen = given(draft.model)) (mode == model::Mode::deep ? gateway.deep_model : gateway.fast_model) = *chosen;
  return gateway;
}

asio::awaitable<model::Gateway> saved_gateway(const core::SharedState& state) {
  // Reads the saved settings from the pool through platform::blocking, off the coroutine.
  return platform::blocking([state] { return model::saved_gateway(state->pool); });
}

asio::awaitable<http::Reply> models_reply(core::SharedState state, Draft draft) {
  // Listing always uses the fast slot, so a draft model only changes gateway.fast_model here.
  auto gateway = with_draft(co_await saved_gateway(state), draft, model::Mode::fast);
  auto list = co_await model::list_models(*state->client, gateway);
  if (!list) co_return http::json_reply({{"models", json::array()}, {"error", list.error()}});
  json::array ids(list->ids.begin(), list->ids.end());
  json::object context;
  // Maps each model id to its context size in tokens.
  for (const auto& [id, tokens] : list->context) context[id] = tokens;
  co_return http::json_reply({{"models", std::move(ids)}, {"context", std::move(context)}});
}

asio::awaitable<http::Reply> test_reply(core::SharedState state, TestBody body) {
  auto gateway = with_draft(co_await saved_gateway(state), body.draft, body.mode);
  auto test = co_await model::test_mode(*state->client, gateway, body.mode);
  if (!test) co_return http::json_reply({{"ok", false}, {"error", test.error()}});
  co_return http::json_reply({{"ok", true}, {"model", test->model}, {"ms", test->ms}, {"tools", test->tools}});
}

json::array presets_json() {
  json::array list;
  for (const auto& preset : model::presets())
    list.push_back(json::object{{"id", preset.id},
                                {"label", preset.label},
                                {"address", preset.address},
                                {"key_needed", preset.key_needed},
                                {"context", preset.context_tokens}});
  return list;
}

}  // namespace

void add_routes(http::Router& router, const core::SharedState& state) {
  // An empty draft: the saved gateway is asked as it is.
  router.add(http::Method::get, "/api/models", [state](http::Request) { return models_reply(state, Draft{}); });
  http::add_json_route<Draft>(router, http::Method::post, "/api/models",
                              [state](http::Request, Draft draft) { return models_reply(state, std::move(draft)); });
  http::add_json_route<TestBody>(router, http::Method::post, "/api/models/test",
                                 [state](http::Request, TestBody body) { return test_reply(state, body); });
  // Needs no state; the presets come from model::presets alone.
  router.add(http::Method::get, "/api/models/presets", [](http::Request) -> asio::awaitable<http::Reply> {
    co_return http::json_reply({{"presets", presets_json()}});
  });
}

}  // namespace qm::models

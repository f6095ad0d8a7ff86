#include "models/routes.hpp"

#include "http/typed.hpp"
#include "model/catalog.hpp"
#include "model/presets.hpp"
#include "platform/blocking.hpp"

namespace qm::models {

namespace {

namespace asio = boost::asio;
namespace json = boost::json;

struct TestBody {
  model::Mode mode;
  static TestBody from_json(const json::value& value) {
    auto mode = http::required_string(http::expect_object(value), "mode");
    if (mode != "fast" && mode != "deep")
      throw http::ShapeError("mode: unknown variant `" + mode + "`, expected `fast` or `deep`");
    return {mode == "deep" ? model::Mode::deep : model::Mode::fast};
  }
};

asio::awaitable<model::Gateway> saved_gateway(const core::SharedState& state) {
  return platform::blocking([state] { return model::saved_gateway(state->pool); });
}

asio::awaitable<http::Reply> models_reply(core::SharedState state) {
  auto gateway = co_await saved_gateway(state);
  auto list = co_await model::list_models(*state->client, gateway);
  if (!list) co_return http::json_reply({{"models", json::array()}, {"error", list.error()}});
  json::array ids(list->ids.begin(), list->ids.end());
  json::object context;
  for (const auto& [id, tokens] : list->context) context[id] = tokens;
  co_return http::json_reply({{"models", std::move(ids)}, {"context", std::move(context)}});
}

asio::awaitable<http::Reply> test_reply(core::SharedState state, TestBody body) {
  auto gateway = co_await saved_gateway(state);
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
  router.add(http::Method::get, "/api/models", [state](http::Request) { return models_reply(state); });
  http::add_json_route<TestBody>(router, http::Method::post, "/api/models/test",
                                 [state](http::Request, TestBody body) { return test_reply(state, body); });
  router.add(http::Method::get, "/api/models/presets", [](http::Request) -> asio::awaitable<http::Reply> {
    co_return http::json_reply({{"presets", presets_json()}});
  });
}

}  // namespace qm::models

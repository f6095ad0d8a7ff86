/*
 * Asks a model server's chat-completions endpoints what the settings dialog needs. list_models
 * fetches GET /models and parse_list reads it into sorted ids with context windows. test_mode
 * times one short completion through gateway_complete and then probes tool calling by offering a
 * single ping tool. server_request builds each request, and every failure the user sees is reduced
 * to one sentence by sentence_of.
 */
#include "model/catalog.hpp"

#include "model/tool_offers.hpp"

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>

namespace qm::model {

namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace std::chrono_literals;

constexpr auto list_time_limit = 10s;
// The tool probe's limit; the timed completion of test_mode goes through gateway_complete instead.
constexpr auto probe_time_limit = 45s;
constexpr std::string_view not_a_list = "The model server's answer is not a list of models.";
constexpr std::string_view test_prompt = "Reply with the word ok.";
constexpr std::string_view ping_prompt = "Call the ping tool now.";

net::Request server_request(const Gateway& gateway, std::string method, std::string_view endpoint,
                            std::chrono::seconds time_limit) {
  net::Request request;
  request.method = std::move(method);
  request.url = endpoint_url(gateway.address, endpoint);
  // An empty key sends no Authorization header at all.
  if (!gateway.key.empty()) request.headers.emplace_back("Authorization", "Bearer " + gateway.key);
  request.time_limit = time_limit;
  return request;
}

// The sentence for a failure the user sees in the settings dialog.
std::string sentence_of(const Error& error) {
  // A prepared fix comes first, then the fixed server_silent sentence for an unreachable server,
  // then the error's own text.
  if (!error.fix.empty()) return error.fix;
  if (error.kind == Error::Kind::unreachable) return std::string(server_silent);
  return error.text;
}

// The context window an entry states: at its top level or under its provider.
std::optional<long> context_of(const json::value& entry) {
  // The top-level figure wins; a missing, non-integer or non-positive value falls through to the
  // provider's, e.g. {"context_length":0,"top_provider":{"context_length":8192}} gives 8192.
  for (std::string_view pointer : {"/context_length", "/top_provider/context_length"}) {
    // With the error_code overload, find_pointer answers null instead of throwing when the path is
    // absent.
    boost::system::error_code missing;
    const auto* value = entry.find_pointer(pointer, missing);
    if (value != nullptr && value->is_int64() && value->get_int64() > 0) return static_cast<long>(value->get_int64());
  }
  return std::nullopt;
}

std::expected<ModelList, std::string> parse_list(std::string_view body) {
  boost::system::error_code parse_error;
  auto value = json::parse(body, parse_error);
  // Anything but an object holding a "data" array (bad JSON, a bare array) fails the whole list.
  const auto* data = !parse_error && value.is_object() ? value.get_object().if_contains("data") : nullptr;
  if (data == nullptr || !data->is_array()) return std::unexpected(std::string(not_a_list));
  ModelList list;
  for (const auto& item : data->get_array()) {
    const auto* entry = item.if_object();
    const auto* id = entry != nullptr ? entry->if_contains("id") : nullptr;
    // Entries without a string id are skipped, not failed.
    if (id == nullptr || !id->is_string()) continue;
    list.ids.emplace_back(id->get_string());
    // A duplicate id is listed twice, and its context is the last one found for it.
    if (auto tokens = context_of(item)) list.context[list.ids.back()] = *tokens;
  }
  // The server's order is dropped for byte order, so "Zeta" sorts before "alpha".
  std::sort(list.ids.begin(), list.ids.end());
  return list;
}

json::object ping_body(const Gateway& gateway, Mode mode) {
  // The ping tool takes no arguments: an object schema with no properties.
  const ToolOffer ping{"ping", "Answers pong.", json::object{{"type", "object"}, {"properties", json::object{}}}};
  // Not streamed, so the whole reply is one JSON body that called_ping can read; tool_choice
  // "auto" leaves the call to the model.
  return {{"model", gateway.model(mode)},
          {"stream", false},
          {"messages", json::array{json::object{{"role", "user"}, {"content", ping_prompt}}}},
          {"tools", chat_tools({&ping, 1})},
          {"tool_choice", "auto"},
          {"max_tokens", 100}};
}

bool called_ping(std::string_view body) {
  boost::system::error_code error;
  auto value = json::parse(body, error);
  if (error) return false;
  // Only the first call of the first choice counts; a text answer or a call to another name reads
  // as no tool support.
  const auto* name = value.find_pointer("/choices/0/message/tool_calls/0/function/name", error);
  return name != nullptr && name->is_string() && name->get_string() == "ping";
}

// Whether the server takes `tools` and the model calls the one it is offered.
asio::awaitable<bool> takes_tools(const net::Client& client, const Gateway& gateway, Mode mode) {
  auto request = server_request(gateway, "POST", "/chat/completions", probe_time_limit);
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = json::serialize(ping_body(gateway, mode));
  auto sent = co_await client.send(std::move(request));
  // A failed request or a non-success status means no tool support; it never fails the test.
  if (!sent || !net::is_success(sent->status())) co_return false;
  auto body = co_await sent->read_all();
  co_return body&& called_ping(*body);
}

}  // namespace

asio::awaitable<std::expected<ModelList, std::string>> list_models(const net::Client& client, Gateway gateway) {
  auto sent = co_await client.send(server_request(gateway, "GET", "/models", list_time_limit));
  // A transport failure is explained against the gateway as for Mode::fast.
  if (!sent)
    co_return std::unexpected(sentence_of(explained(net_failure(std::move(sent.error())), gateway, Mode::fast)));
  // Only a 401 goes through status_error and explained; any other non-success status gets a
  // sentence naming the /models URL and the status line.
  if (sent->status() == 401) {
    auto error = co_await status_error(*sent, "gateway", 200, gateway.key);
    co_return std::unexpected(sentence_of(explained(std::move(error), gateway, Mode::fast)));
  }
  if (!net::is_success(sent->status()))
    co_return std::unexpected("The model server has no models list at " + endpoint_url(gateway.address, "/models") +
                              " (" + sent->status_line() + ").");
  auto body = co_await sent->read_all();
  if (!body) co_return std::unexpected(sentence_of(net_failure(std::move(body.error()))));
  // parse_list's own failure is already a sentence for the dialog.
  co_return parse_list(*body);
}

asio::awaitable<std::expected<ModeTest, std::string>> test_mode(const net::Client& client, Gateway gateway, Mode mode) {
  // The clock starts before the completion, so ms covers its whole round trip; the tool probe
  // after it is not timed.
  auto started = std::chrono::steady_clock::now();
  auto reply = co_await gateway_complete(client, gateway, mode, std::string(test_prompt));
  // A failed completion ends the test, so the probe runs only after a working completion.
  if (!reply) co_return std::unexpected(sentence_of(reply.error()));
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  ModeTest test{gateway.model(mode), static_cast<long>(elapsed.count())};
  // The probe only sets tools; its outcome never turns the test into a failure.
  test.tools = co_await takes_tools(client, gateway, mode);
  co_return test;
}

}  // namespace qm::model

#include "model/gateway.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "net/hosts.hpp"
#include "text/utf8.hpp"

namespace qm::model {

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr std::string_view server_name = "gateway";
constexpr std::string_view empty_reply = "the model returned an empty reply";
constexpr std::size_t complete_error_body_chars = 200;

std::string_view without_trailing_slashes(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return base;
}

net::Request completion_request(std::string_view base, std::string_view key, const boost::json::object& body,
                                std::chrono::seconds time_limit) {
  net::Request request;
  request.url = std::string(without_trailing_slashes(base)) + "/v1/chat/completions";
  // Sent even when the key is empty.
  request.headers.emplace_back("Authorization", "Bearer " + std::string(key));
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = boost::json::serialize(body);
  request.time_limit = time_limit;
  return request;
}

boost::json::object stream_body(Mode mode, const Messages& messages) {
  return {{"model", gateway_model(mode)}, {"stream", true},     {"tags", boost::json::array{"desktop"}},
          {"messages", messages},         {"temperature", 0.2}, {"max_tokens", mode == Mode::deep ? 1400 : 900}};
}

boost::json::object complete_body(Mode mode, std::string_view prompt) {
  return {{"model", gateway_model(mode)},
          {"stream", false},
          {"tags", boost::json::array{"desktop"}},
          {"messages", boost::json::array{boost::json::object{{"role", "user"}, {"content", prompt}}}},
          {"temperature", 0.1},
          {"max_tokens", 180}};
}

Result<std::string> completion_text(std::string_view body) {
  boost::system::error_code parse_error;
  auto value = boost::json::parse(body, parse_error);
  if (parse_error) return std::unexpected(Error{Error::Kind::broken, parse_error.message()});
  boost::system::error_code missing;
  const auto* content = value.find_pointer("/choices/0/message/content", missing);
  std::string_view text = content != nullptr && content->is_string() ? text::trim(content->get_string()) : "";
  if (text.empty()) return std::unexpected(Error{Error::Kind::broken, std::string(empty_reply)});
  return std::string(text);
}

}  // namespace

asio::awaitable<Result<ModelReply>> gateway_stream(const net::Client& client, std::string base, std::string key,
                                                   Mode mode, const Messages& messages, const jobs::RunLink& run) {
  auto request = completion_request(base, key, stream_body(mode, messages), 600s);
  co_return co_await stream_model_reply(client, std::move(request), run,
                                        StreamDialect{gateway_payload, server_name, empty_reply}, std::move(key));
}

asio::awaitable<Result<std::string>> gateway_complete(const net::Client& client, std::string base, std::string key,
                                                      Mode mode, std::string prompt) {
  auto sent = co_await client.send(completion_request(base, key, complete_body(mode, prompt), 45s));
  if (!sent) co_return std::unexpected(net_failure(std::move(sent.error())));
  if (!net::is_success(sent->status()))
    co_return std::unexpected(co_await status_error(*sent, server_name, complete_error_body_chars, key));
  auto body = co_await sent->read_all();
  if (!body) co_return std::unexpected(net_failure(std::move(body.error())));
  co_return completion_text(*body);
}

store::GatewayCredentials saved_gateway(const store::Pool& pool) {
  return store::gateway_credentials(pool, net::default_gateway);
}

bool gateway_key_missing(std::string_view base, std::string_view key) {
  if (!key.empty()) return false;
  auto trimmed = without_trailing_slashes(text::trim(base));
  if (trimmed.empty()) return true;
  return trimmed != net::default_gateway && trimmed != net::former_default_gateway;
}

}  // namespace qm::model

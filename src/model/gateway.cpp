/*
 * Builds and sends requests to an OpenAI-style chat-completions server, reads the gateway's
 * settings from the store, and words the errors the user can fix there. A streamed agent step goes
 * through step_body and completion_request to stream_model_reply with the gateway's dialect; its
 * errors then pass through explained, and its calls are renamed to the tool list's names. A
 * one-shot completion posts a non-streamed body and takes the first choice's text, without
 * thinking. Models that refused a tool list are kept in one setting as newline-separated "server
 * model" lines.
 */
#include "model/gateway.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <spdlog/spdlog.h>
#include <boost/url/parse.hpp>
#include <charconv>

#include "model/presets.hpp"
#include "model/tool_offers.hpp"
#include "net/hosts.hpp"
#include "store/settings.hpp"
#include "text/utf8.hpp"

namespace qm::model {

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The server name starts every status error's text; a one-shot error keeps at most 200 characters
// of the body.
constexpr std::string_view server_name = "gateway";
constexpr std::string_view empty_reply = "the model returned an empty reply";
constexpr std::size_t complete_error_body_chars = 200;

// The value of a positive whole-number setting, or `fallback`.
int count_setting(const store::Pool& pool, std::string_view key, int fallback) {
  auto text = store::setting_or(pool, key, "");
  int value = 0;
  // The whole text must parse. "12x", "0", "-3", an empty text and a value that overflows int all
  // give the fallback.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value > 0 ? value : fallback;
}

// The maker's gateway takes a "tags" field that other servers refuse as an
// unknown argument.
void add_tags(boost::json::object& body, std::string_view base) {
  // Only the built-in addresses get "tags".
  if (is_built_in(base)) body["tags"] = boost::json::array{"desktop"};
}

net::Request completion_request(std::string_view base, std::string_view key, const boost::json::object& body,
                                std::chrono::seconds time_limit) {
  net::Request request;
  request.url = endpoint_url(base, "/chat/completions");
  // Sent even when the key is empty.
  request.headers.emplace_back("Authorization", "Bearer " + std::string(key));
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = boost::json::serialize(body);
  request.time_limit = time_limit;
  return request;
}

}  // namespace

namespace {

// The message list with each call's name as it travels.
boost::json::array wire_messages(const Messages& messages) {
  // The list is copied, so the caller's messages keep the tool list's names; each call's
  // "function/name" is replaced by its wire_name.
  boost::json::array sent = messages;
  for (auto& message : sent) {
    auto* calls = message.is_object() ? message.get_object().if_contains("tool_calls") : nullptr;
    if (calls == nullptr || !calls->is_array()) continue;
    for (auto& call : calls->get_array()) {
      boost::system::error_code missing;
      auto* name = call.find_pointer("/function/name", missing);
      if (name != nullptr && name->is_string()) *name = wire_name(name->get_string());
    }
  }
  return sent;
}

}  // namespace

boost::json::object step_body(const Gateway& gateway, Mode mode, const Messages& messages,
                              std::span<const ToolOffer> tools) {
  boost::json::object body{{"model", gateway.model(mode)}, {"stream", true}};
  add_tags(body, gateway.address);
  // Without tools the messages go unchanged.
  body["messages"] = tools.empty() ? messages : wire_messages(messages);
  body["temperature"] = 0.2;
  body["max_tokens"] = gateway.max_tokens(mode);
  if (!tools.empty()) {
    body["tools"] = chat_tools(tools);
    body["tool_choice"] = "auto";
  }
  // The usage request goes only to presets marked reports_usage; a custom or hosted address gets
  // none.
  if (const auto* preset = preset_at(gateway.address); preset != nullptr && preset->reports_usage)
    body["stream_options"] = boost::json::object{{"include_usage", true}};
  return body;
}

namespace {

boost::json::object complete_body(const Gateway& gateway, Mode mode, std::string_view prompt, int max_tokens) {
  boost::json::object body{{"model", gateway.model(mode)}, {"stream", false}};
  add_tags(body, gateway.address);
  body["messages"] = boost::json::array{boost::json::object{{"role", "user"}, {"content", prompt}}};
  body["temperature"] = 0.1;
  body["max_tokens"] = max_tokens;
  return body;
}

std::string_view mode_name(Mode mode) { return mode == Mode::deep ? "Deep" : "Fast"; }

Result<Completion> completion_text(std::string_view body) {
  boost::system::error_code parse_error;
  auto value = boost::json::parse(body, parse_error);
  if (parse_error) return std::unexpected(Error{Error::Kind::broken, parse_error.message()});
  boost::system::error_code missing;
  const auto* content = value.find_pointer("/choices/0/message/content", missing);
  // A reasoning model's thinking is not part of the completion.
  ThinkSplitter splitter;
  // A missing or non-string content feeds an empty text, which ends as the empty-reply error.
  auto answer = splitter.feed(content != nullptr && content->is_string() ? content->get_string() : "").answer;
  // finish() releases any text the splitter held back while it waited to see whether a thinking
  // tag began.
  answer += splitter.finish().answer;
  std::string_view text = text::trim(answer);
  if (text.empty()) return std::unexpected(Error{Error::Kind::broken, std::string(empty_reply)});
  // A "length" finish reason marks the completion as cut.
  return Completion{std::string(text), string_at(value, "/choices/0/finish_reason") == "length"};
}

}  // namespace

Gateway saved_gateway(const store::Pool& pool) {
  // The built-in address is used when none is saved.
  auto credentials = store::gateway_credentials(pool, net::default_gateway);
  Gateway gateway{std::move(credentials.address), std::move(credentials.key)};
  gateway.fast_model = store::setting_or(pool, "fast_model", gateway.fast_model);
  gateway.deep_model = store::setting_or(pool, "deep_model", gateway.deep_model);
  gateway.fast_max_tokens = count_setting(pool, "fast_max_tokens", gateway.fast_max_tokens);
  gateway.deep_max_tokens = count_setting(pool, "deep_max_tokens", gateway.deep_max_tokens);
  // An unset context size stays 0, and nothing is trimmed.
  gateway.fast_context_tokens = count_setting(pool, "fast_context_tokens", 0);
  gateway.deep_context_tokens = count_setting(pool, "deep_context_tokens", 0);
  // Any value but "native" keeps the text format.
  if (store::setting_or(pool, "tool_format", "text") == "native") gateway.tool_format = ToolFormat::native;
  return gateway;
}

std::string endpoint_url(std::string_view base, std::string_view endpoint) {
  auto trimmed = text::strip_trailing_char(base, '/');
  std::string url(trimmed);
  if (!trimmed.ends_with("/v1")) url.append("/v1");
  return url.append(endpoint);
}

bool same_address(std::string_view a, std::string_view b) {
  return text::strip_trailing_char(text::trim(a), '/') == text::strip_trailing_char(text::trim(b), '/');
}

bool is_loopback(std::string_view base) {
  auto parsed = boost::urls::parse_uri(text::trim(base));
  if (!parsed) return false;
  switch (parsed->host_type()) {
    // Any address whose first byte is 127 counts, such as 127.0.0.5.
    case boost::urls::host_type::ipv4: return parsed->host_ipv4_address().to_bytes()[0] == 127;
    case boost::urls::host_type::ipv6: return parsed->host_ipv6_address().is_loopback();
    // Only "localhost" in any case counts among host names; other names, and hosts of any other
    // kind, count as remote.
    case boost::urls::host_type::name: return text::ascii_lower(parsed->host_name()) == "localhost";
    default: return false;
  }
}

bool is_built_in(std::string_view base) {
  auto trimmed = text::strip_trailing_char(text::trim(base), '/');
  return trimmed == net::default_gateway || trimmed == net::former_default_gateway;
}

Error explained(Error error, const Gateway& gateway, Mode mode) {
  switch (error.cause) {
    case Error::Cause::nothing_listens:
      // Presets without a program, such as custom and hosted, get no fix sentence.
      if (const auto* preset = preset_at(gateway.address); preset != nullptr && !preset->program.empty())
        error.fix = "Nothing answers at " + std::string(preset->address) + ". Start " + std::string(preset->program) +
                    " there, or choose another model server in the settings.";
      break;
    case Error::Cause::key_refused:
      error.fix = "The model server refused the key. Enter the right key in the settings (Model server).";
      break;
    case Error::Cause::no_such_model:
      error.fix = "The model server has no model named \"" + gateway.model(mode) + "\". Choose another model for " +
                  std::string(mode_name(mode)) + " in the settings (Model server).";
      break;
    case Error::Cause::tools_refused:
    // These causes get no fix, so shown() falls back to the error text.
    case Error::Cause::other: break;
  }
  return error;
}

asio::awaitable<Result<ModelReply>> gateway_stream(const net::Client& client, Gateway gateway, Mode mode,
                                                   const Messages& messages, std::span<const ToolOffer> tools,
                                                   const jobs::RunLink& run) {
  auto request = completion_request(gateway.address, gateway.key, step_body(gateway, mode, messages, tools), 600s);
  auto reply = co_await stream_model_reply(client, std::move(request), run,
                                           StreamDialect{gateway_payload, server_name, empty_reply}, gateway.key);
  if (!reply) co_return std::unexpected(explained(std::move(reply.error()), gateway, mode));
  // Only a successful reply has its call names mapped back to the offered tools.
  name_calls(reply->calls, tools);
  co_return reply;
}

asio::awaitable<Result<Completion>> gateway_complete(const net::Client& client, Gateway gateway, Mode mode,
                                                     std::string prompt, int max_tokens) {
  auto request =
      completion_request(gateway.address, gateway.key, complete_body(gateway, mode, prompt, max_tokens), 45s);
  auto sent = co_await client.send(std::move(request));
  if (!sent) co_return std::unexpected(explained(net_failure(std::move(sent.error())), gateway, mode));
  if (!net::is_success(sent->status())) {
    auto error = co_await status_error(*sent, server_name, complete_error_body_chars, gateway.key);
    co_return std::unexpected(explained(std::move(error), gateway, mode));
  }
  auto body = co_await sent->read_all();
  // A body that fails to read is not passed through explained.
  if (!body) co_return std::unexpected(net_failure(std::move(body.error())));
  co_return completion_text(*body);
}

namespace {

std::string refused_line(std::string_view server, std::string_view model) {
  return std::string(text::strip_trailing_char(text::trim(server), '/')) + " " + std::string(model);
}

bool lists_line(std::string_view lines, std::string_view line) {
  for (auto at = lines.find(line); at != std::string_view::npos; at = lines.find(line, at + 1)) {
    bool starts = at == 0 || lines[at - 1] == '\n';
    bool ends = at + line.size() == lines.size() || lines[at + line.size()] == '\n';
    if (starts && ends) return true;
  }
  return false;
}

}  // namespace

bool refused_tools(const store::Pool& pool, std::string_view server, std::string_view model) {
  return lists_line(store::setting_or(pool, refused_tools_setting, ""), refused_line(server, model));
}

void remember_refused_tools(const store::Pool& pool, std::string_view server, std::string_view model) {
  auto lines = store::setting_or(pool, refused_tools_setting, "");
  auto line = refused_line(server, model);
  // A line already listed is not added twice.
  if (lists_line(lines, line)) return;
  // Lines are joined by one newline, with none before the first or after the last.
  if (!lines.empty()) lines.push_back('\n');
  // A failed save is only logged, and the caller goes on.
  if (auto saved = store::set_setting(pool, refused_tools_setting, lines + line); !saved)
    spdlog::warn("a model that refused the tool list was not remembered: {}", saved.error().message);
}

bool gateway_key_missing(std::string_view base, std::string_view key) {
  if (!key.empty()) return false;
  auto trimmed = text::strip_trailing_char(text::trim(base), '/');
  // An empty address counts as needing a key.
  if (trimmed.empty()) return true;
  // Built-in and loopback addresses run without a key.
  return !is_built_in(trimmed) && !is_loopback(trimmed);
}

}  // namespace qm::model

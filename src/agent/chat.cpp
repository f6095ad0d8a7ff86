#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/json/serialize.hpp>
#include <spdlog/spdlog.h>

#include "agent/agent.hpp"
#include "agent/gateway.hpp"
#include "agent/routes.hpp"
#include "app/paths.hpp"
#include "claude/claude.hpp"
#include "http/typed.hpp"
#include "jobs/jobs.hpp"
#include "platform/blocking.hpp"
#include "text/utf8.hpp"

namespace qm::agent {

namespace {

namespace asio = boost::asio;

constexpr std::string_view blank_message = "Write a message first.";
constexpr std::string_view gateway_key_needed = "Add the gateway API key in the chat settings.";
constexpr std::string_view image_too_large = "That image is too large.";
constexpr std::size_t image_limit = 1'500'000;  // bytes of base64 text
constexpr std::size_t deep_message_bytes = 701;
constexpr std::size_t error_chars = 300;
constexpr const char* modes[] = {"claude", "fast", "deep", "auto", "plan"};

struct ChatBody {
  std::string message;
  std::optional<std::string> model, open_path, image_media, image_data;
  bool background = false;

  static ChatBody from_json(const boost::json::value& value) {
    const auto& object = http::expect_object(value);
    return {http::required_string(object, "message"),    http::optional_string(object, "model"),
            http::optional_string(object, "open_path"),  http::optional_string(object, "image_media"),
            http::optional_string(object, "image_data"), http::optional_bool(object, "background").value_or(false)};
  }
};

bool is_mode(std::string_view text) {
  return std::find(std::begin(modes), std::end(modes), text) != std::end(modes);
}

std::string setting_or_empty(const store::Pool& pool, std::string_view key) {
  auto value = store::get_setting(pool, key);
  return value && *value ? **value : std::string();
}

// A refused request: a stream of one error event.
http::Reply refusal(std::string_view text) {
  auto sent = std::make_shared<bool>(false);
  auto event = boost::json::serialize(boost::json::object{{"type", "error"}, {"text", text}});
  return http::event_stream_reply([sent, event]() -> asio::awaitable<std::optional<std::string>> {
    if (*sent) co_return std::nullopt;
    *sent = true;
    co_return event;
  });
}

std::string store_error_text(std::string text) {
  std::replace(text.begin(), text.end(), '"', '\'');
  return text;
}

// The checks, the stored message and the settings of a new run; the request
// (its run not registered yet), or the sentence that refuses it. Blocks on the
// store.
std::expected<TurnRequest, std::string> prepare_turn(const app::AppState& state, const ChatBody& body,
                                                     RunLink link) {
  std::string message(text::trim(body.message));
  if (message.empty()) return std::unexpected(std::string(blank_message));
  auto chat_id = store::current_chat_id(state.pool);
  if (!chat_id) return std::unexpected(store_error_text(chat_id.error().message));

  auto [gateway, token] = app::gateway_and_token(state.pool);
  auto saved_mode = setting_or_empty(state.pool, "model");
  auto claude_key = setting_or_empty(state.pool, "claude_key");
  auto claude_model = setting_or_empty(state.pool, "claude_model");
  std::string mode = body.model && is_mode(*body.model) ? *body.model : is_mode(saved_mode) ? saved_mode : "fast";

  if (mode == "claude" && claude_key.empty()) return std::unexpected(std::string(claude::key_missing_text));
  if (mode != "claude" && gateway_key_missing(gateway, token)) return std::unexpected(std::string(gateway_key_needed));
  if (body.image_data && body.image_data->size() > image_limit) return std::unexpected(std::string(image_too_large));

  if (auto added = store::add_message(state.pool, *chat_id, "user", message); !added)
    return std::unexpected(store_error_text(added.error().message));
  (void)store::set_setting(state.pool, "model", mode);
  if (claude_model.empty()) claude_model = claude::default_model;

  bool claude_route = mode == "claude" || (mode == "auto" && !claude_key.empty());
  std::string model = claude_route ? claude_model
                      : mode == "deep" || (mode == "auto" && message.size() >= deep_message_bytes) ? "deep"
                                                                                                     : "fast";
  return TurnRequest{.workspace = app::workspace_dir(state),
                     .message = std::move(message),
                     .chat_id = *chat_id,
                     .route = claude_route ? Route::claude : Route::local,
                     .model = std::move(model),
                     .plan = mode == "plan",
                     .gateway = std::move(gateway),
                     .token = std::move(token),
                     .claude_key = std::move(claude_key),
                     .claude_model = std::move(claude_model),
                     .image_media = body.image_media.value_or(""),
                     .image_data = body.image_data.value_or(""),
                     .open_path = body.open_path.value_or(""),
                     .run = std::move(link),
                     .client = state.client,
                     .pool = state.pool,
                     .hosts = state.platforms};
}

// The stream side: each event as its JSON text, ending after Done.
http::Reply event_stream(EventReceiver receiver) {
  struct Stream {
    EventReceiver receiver;
    bool done = false;
  };
  auto stream = std::make_shared<Stream>(Stream{std::move(receiver)});
  return http::event_stream_reply([stream]() -> asio::awaitable<std::optional<std::string>> {
    if (stream->done) co_return std::nullopt;
    auto event = co_await stream->receiver.next();
    if (!event) co_return std::nullopt;
    stream->done = std::holds_alternative<TurnEvent::Done>(event->value);
    co_return event_json(*event);
  });
}

asio::awaitable<http::Reply> start_chat_turn(app::AppState state, ChatBody body) {
  auto channel = EventChannel::open();
  bool background = body.background;
  auto prepare = [state, body = std::move(body), link = RunLink{StopSignal(), channel.sender, state.jobs, 0}] {
    return prepare_turn(state, body, link);
  };
  auto prepared = co_await platform::blocking(std::move(prepare));
  if (!prepared) co_return refusal(prepared.error());
  auto& run = prepared->run;
  if (!background) jobs::stop_foreground_runs(*state.jobs);
  run.run_id = jobs::register_job(*state.jobs, run.stop, prepared->message, prepared->chat_id, background);
  // The run outlives this request: it is not cancelled when the browser goes away.
  auto task = run_turn_task(std::move(*prepared));
  asio::co_spawn(co_await asio::this_coro::executor, std::move(task), asio::detached);
  co_return event_stream(std::move(channel.receiver));
}

}  // namespace

std::string server_unreachable_text(std::string_view error) {
  auto lower = text::ascii_lower(error);
  for (std::string_view sign : {"error sending request", "connection refused", "timed out"})
    if (lower.find(sign) != std::string::npos) return std::string(server_silent);
  return std::string(text::take_chars(error, error_chars));
}

asio::awaitable<void> run_turn_task(TurnRequest request) {
  std::expected<std::string, std::string> answer;
  try {
    answer = co_await run_agent(request);
  } catch (const std::exception& error) {
    answer = std::unexpected(std::string(error.what()));
  }
  const auto& run = request.run;
  std::string text;
  if (answer) {
    text = std::move(*answer);
  } else {
    text = "\n\n" + server_unreachable_text(answer.error());
    run.events.send({TurnEvent::Delta{text}});
  }
  std::string trimmed(text::trim(text));
  if (!trimmed.empty()) {
    auto store_answer = [pool = request.pool, chat_id = request.chat_id, trimmed] {
      auto added = store::add_message(pool, chat_id, "assistant", trimmed);
      if (!added) spdlog::warn("the answer of a chat run was not stored: {}", added.error().message);
      return true;
    };
    co_await platform::blocking(std::move(store_answer));
  }
  jobs::finish_job(*run.jobs, run.run_id);
  run.events.send({TurnEvent::Done{}});
}

void add_routes(http::Router& router, const app::AppState& state) {
  http::add_json_route<ChatBody>(router, http::Method::post, "/api/chat",
                                 [state](http::Request, ChatBody body) { return start_chat_turn(state, std::move(body)); });
}

}  // namespace qm::agent

/*
 * Serves POST /api/chat by checking a message, choosing how it runs, starting the run, and
 * streaming its events back. On the blocking pool, prepare_turn trims and checks the message,
 * picks the mode, stores the user message and builds a TurnRequest. start_chat_turn then registers
 * the job, spawns run_turn_task detached and returns a stream read from the run's event channel.
 * run_turn_task turns an answer or a failure into text and stores it with the work card. It
 * finishes the job and sends Done last, which ends the stream. A request refused before the run
 * starts gets a stream holding one error event.
 */
#include <spdlog/spdlog.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/json/serialize.hpp>

#include "agent/agent.hpp"
#include "agent/routes.hpp"
#include "http/typed.hpp"
#include "jobs/jobs.hpp"
#include "model/claude.hpp"
#include "model/gateway.hpp"
#include "platform/blocking.hpp"
#include "site/route.hpp"
#include "store/settings.hpp"
#include "text/utf8.hpp"

namespace qm::agent {

namespace {

namespace asio = boost::asio;

constexpr std::string_view blank_message = "Write a message first.";
constexpr std::string_view gateway_key_needed = "Add the gateway API key in the chat settings.";
constexpr std::string_view image_too_large = "That image is too large.";
// Measured on the base64 text, not on the decoded image: at four characters for three bytes,
// 1,500,000 characters hold about 1,125,000 image bytes.
constexpr std::size_t image_limit = 1'500'000;  // bytes of base64 text
// In automatic mode without a Claude key, a trimmed message of 701 bytes or more goes to deep and
// one of 700 goes to fast. This counts bytes, not characters.
constexpr std::size_t deep_message_bytes = 701;
constexpr std::size_t error_chars = 300;

// The mode the user chose, as the chat body and the `model` setting name it.
enum class Choice { claude, fast, deep, automatic, plan };
// Read in both directions: choice_named maps a name to its mode and name_of maps back. Every
// Choice has an entry, so name_of's fallback is not reached for a valid value.
constexpr std::pair<std::string_view, Choice> choices[] = {{"claude", Choice::claude},
                                                           {"fast", Choice::fast},
                                                           {"deep", Choice::deep},
                                                           {"auto", Choice::automatic},
                                                           {"plan", Choice::plan}};

struct ChatBody {
  std::string message;
  std::optional<std::string> model, open_path, image_media, image_data;
  bool background = false;

  // Only `message` must be present; a missing `background` reads as false.
  static ChatBody from_json(const boost::json::value& value) {
    const auto& object = http::expect_object(value);
    return {http::required_string(object, "message"),    http::optional_string(object, "model"),
            http::optional_string(object, "open_path"),  http::optional_string(object, "image_media"),
            http::optional_string(object, "image_data"), http::optional_bool(object, "background").value_or(false)};
  }
};

// An empty or unknown name gives nothing, so a stale `model` setting falls through to the next
// choice instead of failing.
std::optional<Choice> choice_named(std::string_view name) {
  for (const auto& [text, choice] : choices)
    if (text == name) return choice;
  return std::nullopt;
}

std::string_view name_of(Choice choice) {
  for (const auto& [text, named] : choices)
    if (named == choice) return text;
  return "fast";
}

// A refused request: a stream of one error event.
http::Reply refusal(std::string_view text) {
  // The stream keeps calling the producer: the first call yields the error event and flips the
  // shared flag, and the second ends the stream.
  auto sent = std::make_shared<bool>(false);
  auto event = boost::json::serialize(boost::json::object{{"type", "error"}, {"text", text}});
  return http::event_stream_reply([sent, event]() -> asio::awaitable<std::optional<std::string>> {
    if (*sent) co_return std::nullopt;
    *sent = true;
    co_return event;
  });
}

// Turns every double quote into a single quote, so `no chat "a"` comes back as `no chat 'a'`.
std::string store_error_text(std::string text) {
  std::replace(text.begin(), text.end(), '"', '\'');
  return text;
}

// The checks, the stored message and the settings of a new run; the request
// (its run not registered yet), or the sentence that refuses it. Blocks on the
// store.
std::expected<TurnRequest, std::string> prepare_turn(const core::AppState& state, const ChatBody& body, RunLink link) {
  // Trimming comes before the empty check, so a message of only spaces is refused; the trimmed
  // text is what gets stored and sent.
  std::string message(text::trim(body.message));
  if (message.empty()) return std::unexpected(std::string(blank_message));
  auto chat_id = store::current_chat_id(state.pool);
  if (!chat_id) return std::unexpected(store_error_text(chat_id.error().message));

  auto gateway = model::saved_gateway(state.pool);
  auto claude_key = store::setting_or(state.pool, "claude_key", "");
  auto claude_model = store::setting_or(state.pool, "claude_model", "");
  auto saved = choice_named(store::setting_or(state.pool, "model", ""));
  auto asked = body.model ? choice_named(*body.model) : std::nullopt;
  // The body's choice wins when it names a mode, then the saved setting, then fast. With body
  // "bogus" and saved "deep", the run is deep.
  Choice choice = asked ? *asked : saved ? *saved : Choice::fast;

  // All refusals come before add_message, so a refused request stores nothing.
  if (choice == Choice::claude && claude_key.empty()) return std::unexpected(std::string(model::claude_key_missing));
  if (choice != Choice::claude && model::gateway_key_missing(gateway.address, gateway.key))
    return std::unexpected(std::string(gateway_key_needed));
  if (body.image_data && body.image_data->size() > image_limit) return std::unexpected(std::string(image_too_large));

  if (auto added = store::add_message(state.pool, *chat_id, "user", message); !added)
    return std::unexpected(store_error_text(added.error().message));
  // Failing to save the mode only logs, because the user message is already stored and the run can
  // still go on.
  if (auto saved_choice = store::set_setting(state.pool, "model", name_of(choice)); !saved_choice)
    spdlog::warn("the chosen mode was not saved: {}", saved_choice.error().message);
  if (claude_model.empty()) claude_model = model::default_claude_model;

  // Automatic with a Claude key always takes Claude, whatever the length. Plan is neither Claude,
  // deep nor automatic, so it runs in fast mode with `plan` set.
  bool claude_route = choice == Choice::claude || (choice == Choice::automatic && !claude_key.empty());
  Mode mode = claude_route ? Mode::claude
              : choice == Choice::deep || (choice == Choice::automatic && message.size() >= deep_message_bytes)
                  ? Mode::deep
                  : Mode::fast;
  TurnRequest request{.workspace = core::workspace_folder(state),
                      .message = std::move(message),
                      .chat_id = *chat_id,
                      .mode = mode,
                      .plan = choice == Choice::plan,
                      .gateway = std::move(gateway),
                      .claude_key = std::move(claude_key),
                      .claude_model = std::move(claude_model),
                      .image_media = body.image_media.value_or(""),
                      .image_data = body.image_data.value_or(""),
                      .open_path = body.open_path.value_or(""),
                      .run = std::move(link),
                      .client = state.client,
                      .pool = state.pool,
                      .hosts = state.platforms};
  request.run.first_byte_limit = std::chrono::seconds(request.gateway.first_byte_seconds);
  request.sandbox = core::command_sandbox(state, request.workspace);
  // The site router decides whether this is a build run, given whether the workspace is a fresh
  // folder.
  request.build = site::route_message(request.message, false, site::is_fresh_folder(request.workspace)).route ==
                  site::Route::scaffolder;
  // Native tool calls are used only when the gateway speaks them and the store has no record of
  // this server and model refusing tools.
  if (request.gateway.tool_format == model::ToolFormat::native) {
    auto asked = model_asked(request);
    request.native_tools = !model::refused_tools(state.pool, asked.server, asked.model);
  }
  return request;
}

// The stream side: each event as its JSON text, ending after Done.
http::Reply event_stream(jobs::EventReceiver receiver) {
  struct Stream {
    jobs::EventReceiver receiver;
    bool done = false;
  };
  auto stream = std::make_shared<Stream>(Stream{std::move(receiver)});
  return http::event_stream_reply([stream]() -> asio::awaitable<std::optional<std::string>> {
    if (stream->done) co_return std::nullopt;
    auto event = co_await stream->receiver.next();
    if (!event) co_return std::nullopt;
    // Done is the last event the stream passes on. After it the next call ends the stream, as does
    // a receiver with nothing more to give.
    stream->done = std::holds_alternative<TurnEvent::Done>(event->value);
    co_return event_json(*event);
  });
}

asio::awaitable<http::Reply> start_chat_turn(core::SharedState state, ChatBody body) {
  auto channel = EventChannel::open();
  bool background = body.background;
  // The link carries run id 0 here. The real id is set only after preparation succeeds, so a
  // refused request never registers a job.
  auto prepare = [state, body = std::move(body), link = RunLink{StopSignal(), channel.sender, state->jobs, 0}] {
    return prepare_turn(*state, body, link);
  };
  // Preparation reads and writes the store, so it runs on the blocking pool rather than on the
  // request's executor.
  auto prepared = co_await platform::blocking(std::move(prepare));
  if (!prepared) co_return refusal(prepared.error());
  auto& run = prepared->run;
  // A foreground request stops the other foreground runs before registering itself; a background
  // one leaves them running.
  if (!background) jobs::stop_foreground_runs(*state->jobs);
  run.run_id = jobs::register_job(*state->jobs, run.stop, prepared->message, prepared->chat_id, background);
  // The run outlives this request: it is not cancelled when the browser goes away.
  auto task = run_turn_task(std::move(*prepared));
  asio::co_spawn(co_await asio::this_coro::executor, std::move(task), asio::detached);
  co_return event_stream(std::move(channel.receiver));
}

}  // namespace

// A ready fix sentence comes first, then the fixed message for an unreachable server, then at most
// 300 characters of the raw error text.
std::string run_failure_text(const model::Error& error) {
  if (!error.fix.empty()) return error.fix;
  if (error.kind == model::Error::Kind::unreachable) return std::string(model::server_silent);
  return std::string(text::take_chars(error.text, error_chars));
}

asio::awaitable<void> run_turn_task(TurnRequest request) {
  model::Result<std::string> answer;
  try {
    // An exception becomes a `broken` error, so the failure is still stored, the job still
    // finishes and Done is still sent.
    answer = co_await run_agent(request);
  } catch (const std::exception& error) {
    answer = std::unexpected(model::Error{model::Error::Kind::broken, error.what()});
  }
  const auto& run = request.run;
  // A failure is stored flagged, so that the thread shows it as an error and
  // the next turn does not give it to the model as something it said.
  bool failed = !answer;
  std::string text = failed ? run_failure_text(answer.error()) : std::move(*answer);
  if (failed) run.events.send({TurnEvent::Failure{text}});
  std::string trimmed(text::trim(text));
  // The card is stored with the answer, so the thread draws it again later.
  auto card = run.events.work_card();
  bool worked = !card.at("steps").as_array().empty() || !card.at("files").as_array().empty();
  // Nothing is stored when the answer is blank and no steps or files were recorded. A failure with
  // text is stored through add_failed_answer.
  if (!trimmed.empty() || worked) {
    auto store_answer = [pool = request.pool, chat_id = request.chat_id, trimmed, failed,
                         work = worked ? boost::json::serialize(card) : std::string()] {
      auto added = failed ? store::add_failed_answer(pool, chat_id, trimmed, work)
                          : store::add_message(pool, chat_id, "assistant", trimmed, work);
      if (!added) spdlog::warn("the answer of a chat run was not stored: {}", added.error().message);
      return true;
    };
    co_await platform::blocking(std::move(store_answer));
  }
  // The job is finished before Done goes out, and Done is the last event this run sends.
  jobs::finish_job(*run.jobs, run.run_id);
  run.events.send({TurnEvent::Done{}});
}

void add_routes(http::Router& router, const core::SharedState& state) {
  http::add_json_route<ChatBody>(router, http::Method::post, "/api/chat", [state](http::Request, ChatBody body) {
    return start_chat_turn(state, std::move(body));
  });
  add_job_routes(router, state->jobs);
}

}  // namespace qm::agent

#include "app/endpoints.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "agent/approval.hpp"
#include "app/bootstrap.hpp"
#include "app/web_files.hpp"
#include "http/typed.hpp"
#include "model/gateway.hpp"
#include "net/hosts.hpp"
#include "platform/blocking.hpp"
#include "platform/folder_picker.hpp"
#include "store/notes.hpp"
#include "store/settings.hpp"
#include "text/utf8.hpp"

namespace qm::app {

namespace {

using boost::asio::awaitable;
using http::Reply;
using http::Request;

// Stored in this order; `workspace` is created right after it is stored.
constexpr std::array<const char*, 17> settings_keys{
    "gateway",     "token",      "model",           "workspace",       "claude_key",          "claude_model",
    "fast_model",  "deep_model", "fast_max_tokens", "deep_max_tokens", "fast_context_tokens", "deep_context_tokens",
    "tool_format", "approvals",  "allowed_commands", "sandbox",        "sandbox_network"};

// A list the user may empty: saved even when blank.
constexpr std::string_view allowed_commands_key = agent::allowed_commands_setting;

// The settings that count tokens: a positive whole number when given; a
// context size may also be 0, which means the server's own limit is unknown.
constexpr std::array<std::string_view, 2> count_keys{"fast_max_tokens", "deep_max_tokens"};
constexpr std::array<std::string_view, 2> context_keys{"fast_context_tokens", "deep_context_tokens"};
constexpr long long largest_count = 10'000'000;

template <std::size_t N>
bool is_one_of(std::string_view key, const std::array<std::string_view, N>& keys) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

struct SettingsBody {
  std::array<std::optional<std::string>, settings_keys.size()> values;  // in the order of settings_keys
  static SettingsBody from_json(const boost::json::value& value);
};

bool is_count(std::string_view text, long long smallest) {
  long long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= smallest && value <= largest_count;
}

// Why a given value of `key` is refused, or nothing when it is fine.
std::optional<std::string> refusal(std::string_view key, const std::string& given) {
  if (is_one_of(key, count_keys) && !is_count(given, 1)) return "expected a whole number of tokens from 1 to 10000000";
  if (is_one_of(key, context_keys) && !is_count(given, 0))
    return "expected a whole number of tokens from 0 (not known) to 10000000";
  if (key == "tool_format" && given != "text" && given != "native") return "expected \"text\" or \"native\"";
  if (key == "approvals" && given != "ask" && given != "auto") return "expected \"ask\" or \"auto\"";
  if (key == allowed_commands_key)
    for (auto line : text::split_lines(given))
      if (!text::trim(line).empty())
        if (auto why = agent::prefix_refusal(line)) return std::string(*why);
  if ((key == "sandbox" || key == "sandbox_network") && given != "on" && given != "off")
    return "expected \"on\" or \"off\"";
  return std::nullopt;
}

SettingsBody SettingsBody::from_json(const boost::json::value& value) {
  const auto& object = http::expect_object(value);
  SettingsBody body;
  for (std::size_t i = 0; i < settings_keys.size(); ++i) {
    std::string_view key = settings_keys[i];
    body.values[i] = http::optional_string(object, key);
    auto given = clean_setting_value(body.values[i]);
    if (!given) continue;
    if (auto why = refusal(key, *given))
      throw http::ShapeError(std::string(key) + ": invalid value: string \"" + *given + "\", " + *why);
  }
  return body;
}

struct TitleBody {
  std::optional<std::string> title;
  static TitleBody from_json(const boost::json::value& value) {
    return {http::optional_string(http::expect_object(value), "title")};
  }
};

struct NoteBody {
  std::optional<std::string> title;
  std::string body;
  static NoteBody from_json(const boost::json::value& value) {
    const auto& object = http::expect_object(value);
    return {http::optional_string(object, "title"), http::required_string(object, "body")};
  }
};

// Runs `work` on the blocking pool, then answers the object `reply` reads.
// (The job is a named local: g++ 12 destroys temporaries inside a co_await
// expression twice.)
template <class F, class R>
awaitable<Reply> then_reply(core::SharedState state, F work, R reply) {
  auto job = [state = std::move(state), work = std::move(work), reply = std::move(reply)] {
    work();
    return reply(*state);
  };
  auto answer = co_await platform::blocking(std::move(job));
  co_return http::json_reply(answer);
}

template <class F>
awaitable<Reply> then_bootstrap(const core::SharedState& state, F work) {
  return then_reply(state, std::move(work), [](const core::AppState& current) { return bootstrap_state(current); });
}

template <class F>
awaitable<Reply> then_notes(const core::SharedState& state, F work) {
  return then_reply(state, std::move(work),
                    [](const core::AppState& current) { return store::notes_reply(current.pool); });
}

// The actions answer with the state as it now is; a store that failed is
// logged, and the reply shows what was kept.
template <class T>
void log_failure(const store::Result<T>& result, std::string_view action) {
  if (!result) spdlog::warn("{} failed: {}", action, result.error().message);
}

// A saved key goes to the address it was saved with alone: a new address
// saved without a key of its own drops the old one.
void forget_key_of_other_address(const core::AppState& state, const SettingsBody& body) {
  static_assert(std::string_view(settings_keys[0]) == "gateway" && std::string_view(settings_keys[1]) == "token");
  auto address = clean_setting_value(body.values[0]);
  if (!address || clean_setting_value(body.values[1])) return;
  auto stored = store::gateway_credentials(state.pool, net::default_gateway);
  if (stored.key.empty() || model::same_address(*address, stored.address)) return;
  log_failure(store::set_setting(state.pool, "token", ""), "forgetting the key of the former address");
}

void save_settings(const core::AppState& state, const SettingsBody& body) {
  forget_key_of_other_address(state, body);
  bool changed = false;
  for (std::size_t i = 0; i < settings_keys.size(); ++i) {
    auto value = clean_setting_value(body.values[i]);
    if (!value && settings_keys[i] == allowed_commands_key && body.values[i]) value = "";
    if (!value) continue;
    changed = true;
    auto saved = store::set_setting(state.pool, settings_keys[i], *value);
    log_failure(saved, "saving a setting");
    if (!saved) continue;
    if (std::string_view(settings_keys[i]) == "workspace") {
      std::error_code ignored;
      std::filesystem::create_directories(*value, ignored);
    }
  }
  // A model that refused the tool list may take it on another server or
  // with other settings: each is asked again.
  if (changed) log_failure(store::set_setting(state.pool, model::refused_tools_setting, ""), "forgetting refusals");
}

// The page runs only its own files: no inline script, nothing from another
// origin, and the preview frame shows this server's pages alone. No other
// site may frame the workbench and steer clicks onto its buttons.
constexpr std::string_view page_policy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "frame-src 'self'; connect-src 'self'; frame-ancestors 'none'";

awaitable<Reply> serve_web_file(const WebFile& file, Request request) { co_return web_file_reply(file, request); }

awaitable<Reply> serve_page(Request request) {
  auto reply = web_file_reply(*find_web_file("index.html"), request);
  reply.headers.emplace_back("Content-Security-Policy", page_policy);
  reply.headers.emplace_back("X-Frame-Options", "DENY");
  co_return reply;
}

// Every other file of the page at its own path: "/style.css", "/js/chat.js".
void add_web_file_routes(http::Router& router) {
  for (const auto& file : web_files()) {
    if (file.path == "index.html") continue;
    router.add_instant(http::Method::get, "/" + std::string(file.path),
                       [&file](Request request) { return serve_web_file(file, std::move(request)); });
  }
}

}  // namespace

std::optional<std::string> clean_setting_value(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  auto trimmed = text::trim(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

void add_routes(http::Router& router, const core::SharedState& state) {
  using http::Method;
  router.add_instant(Method::get, "/", serve_page);
  add_web_file_routes(router);

  router.add(Method::get, "/api/bootstrap", [state](Request) { return then_bootstrap(state, [] {}); });

  http::add_json_route<SettingsBody>(router, Method::post, "/api/settings", [state](Request, SettingsBody body) {
    return then_bootstrap(state, [state, body = std::move(body)] { save_settings(*state, body); });
  });

  // The dialog blocks its pool thread until the user answers; other requests go on.
  router.add(Method::post, "/api/folder/pick", [state](Request) {
    return then_bootstrap(state, [state] {
      if (auto folder = platform::pick_folder())
        log_failure(store::set_setting(state->pool, "workspace", store::display_text(*folder)), "saving the folder");
    });
  });

  http::add_json_route<TitleBody>(router, Method::post, "/api/chats", [state](Request, TitleBody body) {
    return then_bootstrap(state, [state, title = body.title.value_or(std::string(store::untitled_chat_title))] {
      log_failure(store::create_chat(state->pool, title), "creating a chat");
    });
  });

  router.add(Method::post, "/api/chats/{id}/open", [state](Request request) {
    return then_bootstrap(state, [state, id = *request.id] {
      log_failure(store::set_setting(state->pool, "chat_id", std::to_string(id)), "opening a chat");
    });
  });

  router.add(Method::del, "/api/chats/{id}", [state](Request request) {
    return then_bootstrap(
        state, [state, id = *request.id] { log_failure(store::delete_chat(state->pool, id), "deleting a chat"); });
  });

  router.add(Method::del, "/api/messages", [state](Request) {
    auto clear = [state] {
      auto chat = store::current_chat_id(state->pool);
      log_failure(chat, "finding the chat to clear");
      if (chat) log_failure(store::clear_messages(state->pool, *chat), "clearing the messages");
    };
    return then_reply(state, clear, [](const core::AppState&) { return boost::json::object{{"ok", true}}; });
  });

  router.add(Method::get, "/api/notes", [state](Request) { return then_notes(state, [] {}); });

  http::add_json_route<NoteBody>(router, Method::post, "/api/notes", [state](Request, NoteBody note) {
    return then_notes(state, [state, note = std::move(note)] {
      auto title = note.title.value_or("Note");
      log_failure(store::insert_note(state->pool, text::trim(title), text::trim(note.body)), "saving a note");
    });
  });

  router.add(Method::del, "/api/notes/{id}", [state](Request request) {
    return then_notes(
        state, [state, id = *request.id] { log_failure(store::delete_note(state->pool, id), "deleting a note"); });
  });
}

}  // namespace qm::app

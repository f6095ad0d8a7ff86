#include <algorithm>
#include <array>

#include "agent/agent.hpp"
#include "agent/context.hpp"
#include "agent/gateway.hpp"
#include "agent/protocol.hpp"
#include "claude/claude.hpp"
#include "jobs/jobs.hpp"
#include "platform/blocking.hpp"
#include "text/utf8.hpp"

namespace qm::agent {

namespace {

namespace asio = boost::asio;
namespace json = boost::json;

constexpr std::array<std::string_view, 28> prompt_pieces{
    "You are Quillmere, a coding agent working in the user's folder on their PC.",
    "Work like a hands-on engineer and match the user's language.",
    "For a small edit, keep the change small.",
    "For a website, app, dashboard, store, or docs site, keep writing until index.html, styles.css, and app.js exist.",
    "Do not refuse local edits.",
    "Do not explain the plan before the change.",
    "When a file must be created or replaced, reply with one JSON object and nothing before it:",
    R"({"name":"write_file","arguments":{"path":"relative/file.ext","content":"full file"}})",
    "When only part of a file changes, reply with:",
    R"({"name":"edit","arguments":{"path":"relative/file.ext","find":"exact existing text","replace":"new text"}})",
    "To save a note:",
    R"({"name":"remember","arguments":{"title":"...","body":"..."}})",
    "To publish only when asked:",
    R"({"name":"publish","arguments":{"platform":"github|x|linkedin|hashnode|devto|reddit|telegram|discord|mastodon","title":"...","body":"..."}})",
    R"(When the user asks to run or test something, reply with {"name":"run","arguments":{"command":"one command"}}.)",
    R"(To look through the project first, reply with {"name":"read_file","arguments":{"path":"file.ext"}} or {"name":"search","arguments":{"query":"text"}}.)",
    "The result comes back so you can read the next file or edit.",
    "Keep going until the task is done.",
    "To hand reading to a subagent:",
    R"({"name":"delegate","arguments":{"task":"what to find"}}.)",
    "To run a named extension:",
    R"({"name":"extension","arguments":{"name":"fmt"}}.)",
    "In plan mode, do not write files; reply with a numbered plan.",
    "Files the user marks with @ are included below.",
    "After the JSON, one short sentence.",
    "If no file change is needed, answer in plain text with no JSON.",
    "The words Updated file.txt do not change a file.",
    "Only the JSON object does.",
};

constexpr std::array<std::string_view, 19> change_words{
    "change", "edit",      "write",    "create", "add ",   "update", "replace", "fix ",   "make ",   "build",
    "implement", "refactor", "rename", "delete", "remove", "append", "put ",    "insert", "generate"};
constexpr std::array<std::string_view, 6> build_verbs{"build", "make", "create", "design", "generate", "add "};
constexpr std::array<std::string_view, 12> build_nouns{"website", "web app", "webapp", "landing", "dashboard", "store",
                                                       "shop",    "docs",    "documentation", "site", " app",
                                                       "index.html"};

constexpr std::string_view image_note =
    "An image is attached. Switch to Claude and add an API key to use vision. The local model cannot see the "
    "image.\n\n";
constexpr std::string_view saved_edit = "A previous file edit was saved.";
constexpr std::string_view stopped_answer = "Stopped.";
constexpr std::string_view nudge =
    "That did not change a file. Reply with only the JSON edit or write_file object.";
constexpr std::string_view looked_answer = "I looked through the folder. The step above has what I found.";
constexpr std::size_t reply_chars = 500;
constexpr std::size_t build_files = 4;

template <std::size_t N>
bool holds_any(std::string_view lower, const std::array<std::string_view, N>& fragments) {
  return std::any_of(fragments.begin(), fragments.end(),
                     [&](std::string_view fragment) { return lower.find(fragment) != std::string_view::npos; });
}

std::string mode_label(const TurnRequest& request) {
  if (request.route == Route::claude) return "Claude";
  if (request.plan) return "Plan";
  return request.model == "deep" ? "Deep" : "Fast";
}

std::string joined_paths(const std::vector<std::string>& paths) {
  std::string joined;
  for (const auto& path : paths) {
    if (!joined.empty()) joined.append(", ");
    joined.append(path);
  }
  return joined;
}

json::object message(std::string_view role, std::string_view content) {
  return {{"role", role}, {"content", content}};
}

// The system message, the recent history and the current message.
Messages opening_messages(const TurnRequest& request, const AgentLimits& limits, const std::string& description,
                          std::vector<store::Message> history) {
  // The newest stored message is this one, just stored by the chat endpoint.
  if (!history.empty() && history.back().role == "user" && history.back().content == request.message)
    history.pop_back();
  if (history.size() > limits.history_messages)
    history.erase(history.begin(), history.end() - static_cast<std::ptrdiff_t>(limits.history_messages));

  Messages messages;
  messages.push_back(message("system", system_prompt() + "\n\n" + description));
  for (const auto& stored : history) {
    bool edit_report = stored.role == "assistant" && stored.content.find("Updated ") != std::string::npos;
    messages.push_back(
        message(stored.role, edit_report ? saved_edit : text::take_chars(stored.content, limits.history_chars)));
  }
  std::string current = request.message;
  if (!request.image_data.empty() && request.route != Route::claude) current.insert(0, image_note);
  messages.push_back(message("user", current));
  return messages;
}

struct Intent {
  bool change = false;  // the message asks for a change
  bool build = false;   // the message asks for a build
  bool allow_changes = false;
};

bool goes_on(const RunState& state, const Intent& intent, const TurnRequest& request, std::size_t results) {
  auto written = state.files_written.size();
  if (results > 0) return true;
  if (request.plan) return false;
  if (intent.build) return intent.change && written < build_files;
  return !(written > 0 || !intent.change || state.nudged);
}

std::string follow_up(RunState& state, const Intent& intent, const std::vector<std::string>& results) {
  if (results.empty() && intent.build && !state.files_written.empty())
    return "Files written: " + joined_paths(state.files_written) +
           ". Write the next file as one JSON write_file object with the full contents. A project needs index.html, "
           "styles.css, and app.js.";
  if (!results.empty()) return results_message(results, intent.allow_changes);
  state.nudged = true;
  return std::string(nudge);
}

// The answer shown in the chat once the steps are over.
std::string final_answer(const RunState& state, const EventSender& events) {
  if (!state.files_written.empty()) {
    auto visible = visible_text(state.last_reply);
    auto updated = "Updated " + joined_paths(state.files_written) + ".";
    auto answer = visible.empty() ? updated : visible + "\n\n" + updated;
    events.send({TurnEvent::Replace{answer}});
    return answer;
  }
  if (state.looked_up || !extract_tool_calls(state.last_reply).empty()) {
    auto visible = visible_text(state.last_reply);
    auto answer = visible.empty() || text::ascii_lower(visible).find("updated") != std::string::npos
                      ? std::string(looked_answer)
                      : visible;
    events.send({TurnEvent::Replace{answer}});
    return answer;
  }
  if (!state.streamed && !text::trim(state.last_reply).empty()) events.send({TurnEvent::Delta{state.last_reply}});
  return state.last_reply;
}

}  // namespace

const std::string& system_prompt() {
  static const std::string prompt = [] {
    std::string joined;
    for (auto piece : prompt_pieces) {
      if (!joined.empty()) joined.push_back(' ');
      joined.append(piece);
    }
    return joined;
  }();
  return prompt;
}

bool asks_for_change(std::string_view message) { return holds_any(text::ascii_lower(message), change_words); }

bool asks_for_build(std::string_view message) {
  auto lower = text::ascii_lower(message);
  return holds_any(lower, build_verbs) && holds_any(lower, build_nouns);
}

asio::awaitable<std::expected<ModelReply, std::string>> call_model(const TurnRequest& request,
                                                                  const Messages& messages) {
  if (request.route == Route::claude) {
    claude::Image image{request.image_media, request.image_data};
    co_return co_await claude::claude_stream(*request.client, request.claude_key, request.claude_model, messages,
                                             std::move(image), request.run, request.hosts.anthropic);
  }
  co_return co_await gateway_stream(*request.client, request.gateway, request.token, request.model, messages,
                                    request.run);
}

asio::awaitable<std::expected<std::string, std::string>> run_agent(TurnRequest request) {
  const auto& run = request.run;
  jobs::send_status(run.events, *run.jobs, run.run_id, mode_label(request) + " is reading the folder…");

  auto index_job = [workspace = request.workspace] {
    auto built = codebase::build_index(workspace);
    return built ? std::move(*built) : std::vector<codebase::Symbol>();
  };
  auto index = co_await platform::blocking(std::move(index_job));
  auto limits = agent_limits(request.route, request.model, request.plan);
  auto describe = [&request, limits, &index] { return build_context(request, limits, index); };
  auto description = co_await platform::blocking(std::move(describe));
  auto history_job = [pool = request.pool, chat_id = request.chat_id, count = limits.history_messages + 1] {
    auto recent = store::recent_messages(pool, chat_id, static_cast<std::int64_t>(count));
    return recent ? std::move(*recent) : std::vector<store::Message>();
  };
  auto history = co_await platform::blocking(std::move(history_job));
  auto messages = opening_messages(request, limits, description, std::move(history));

  Intent intent;
  intent.change = asks_for_change(request.message);
  intent.build = asks_for_build(request.message);
  intent.allow_changes = intent.change && !request.plan;

  RunState state;
  RunScope scope{request, state, index, limits};
  while (state.steps < limits.steps) {
    ++state.steps;
    if (run.stop.stopped()) {
      run.events.send({TurnEvent::Delta{"\n\n" + std::string(stopped_answer)}});
      co_return std::string(stopped_answer);
    }
    jobs::send_status(run.events, *run.jobs, run.run_id,
                      "Step " + std::to_string(state.steps) + " of " + std::to_string(limits.steps) + "…");
    auto reply = co_await call_model(request, messages);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    if (reply->stopped) {
      run.events.send({TurnEvent::Delta{reply->streamed ? "\n\n" + std::string(stopped_answer)
                                                        : std::string(stopped_answer)}});
      co_return std::string(stopped_answer);
    }
    state.last_reply = reply->text;
    state.streamed = reply->streamed;

    auto outcome = co_await run_tools(scope, reply->text, intent.allow_changes);
    if (outcome.stopped) co_return std::string(stopped_answer);
    if (!outcome.results.empty()) state.looked_up = true;
    if (!goes_on(state, intent, request, outcome.results.size())) break;
    messages.push_back(message("assistant", text::take_chars(reply->text, reply_chars)));
    messages.push_back(message("user", follow_up(state, intent, outcome.results)));
  }

  if (!request.plan && !state.files_written.empty()) co_await check_and_fix(scope, messages);
  co_return final_answer(state, run.events);
}

}  // namespace qm::agent

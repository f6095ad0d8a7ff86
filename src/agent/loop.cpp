/*
 * Runs one agent turn. On the blocking pool it indexes the workspace, describes it and loads the
 * recent chat history, then opens the message list with the system prompt, that description, the
 * kept history and the current message. run_steps alternates model calls with carrying out the
 * reply's tool calls, appending the reply and a follow-up user message after each step, until
 * follow_up gives nothing, the step cap is reached, the run is stopped or a call fails. One
 * RunState is shared across all steps and records files written, cut replies, the nudge, the
 * opening index and the prompt size. ask_model fits the list to the context on each call, and it
 * switches from native tool calls to calls written as text when the server refuses them.
 */
#include <algorithm>
#include <array>
#include <span>

#include "agent/agent.hpp"
#include "agent/context.hpp"
#include "agent/protocol.hpp"
#include "jobs/jobs.hpp"
#include "model/claude.hpp"
#include "model/gateway.hpp"
#include "model/text_calls.hpp"
#include "model/tool_offers.hpp"
#include "platform/blocking.hpp"
#include "text/utf8.hpp"

namespace qm::agent {

namespace {

namespace asio = boost::asio;
namespace json = boost::json;

// The system prompt opens with these, goes on with each tool's sentences
// and ends with the closing ones.
constexpr std::string_view opening_prompt[] = {
    "You are Quillmere, a coding agent working in the user's folder on their PC.",
    "Work like a hands-on engineer and match the user's language.",
    "For a small edit, keep the change small.",
    "For a website, app, dashboard, store, or docs site, keep writing until index.html, styles.css, and app.js exist.",
    "Do not refuse local edits.",
    "Do not explain the plan before the change.",
};
// With native tool calls, the tools describe themselves; the prompt says
// how to use them instead of how to write them.
constexpr std::string_view native_tools_prompt[] = {
    "Use the tools you are given: read_file, search and list_dir to look through the project, write_file to create "
    "or replace a whole file, edit when only part of a file changes, run when the user asks to run or test "
    "something, remember to save a note, publish only when asked, delegate to hand reading to a subagent.",
    "Each result comes back so you can read the next file or edit.",
    "Keep going until the task is done.",
};
// Matches closing_prompt sentence for sentence, but speaks of calls where that one speaks of a
// JSON object.
constexpr std::string_view native_closing_prompt[] = {
    "In plan mode, do not write files; reply with a numbered plan.",
    "Files the user marks with @ are included below.",
    "After the calls, one short sentence.",
    "If no file change is needed, answer in plain text without a call.",
    "The words Updated file.txt do not change a file.",
    "Only a write_file or edit call does.",
};
constexpr std::string_view closing_prompt[] = {
    "In plan mode, do not write files; reply with a numbered plan.",
    "Files the user marks with @ are included below.",
    "After the JSON, one short sentence.",
    "If no file change is needed, answer in plain text with no JSON.",
    "The words Updated file.txt do not change a file.",
    "Only the JSON object does.",
};

// Matched as substrings of the lowercased message, and the trailing spaces keep "add " from
// matching inside "address".
constexpr std::array<std::string_view, 19> change_words{
    "change",    "edit",     "write",  "create", "add ",   "update", "replace", "fix ",   "make ",   "build",
    "implement", "refactor", "rename", "delete", "remove", "append", "put ",    "insert", "generate"};

// Put before the message only when the mode is not Claude, because only the Claude path sends the
// image.
constexpr std::string_view image_note =
    "An image is attached. Switch to Claude and add an API key to use vision. The local model cannot see the "
    "image.\n\n";
// Stands in for any stored assistant message that contains "Updated ", so old edit reports are not
// sent back to the model.
constexpr std::string_view saved_edit = "A previous file edit was saved.";
constexpr std::string_view nudge = "That did not change a file. Reply with only the JSON edit or write_file object.";
constexpr std::string_view native_nudge = "That did not change a file. Call edit or write_file.";
constexpr std::string_view fell_back_status =
    "This model does not take tool calls in the server's own fields; it writes them as text instead until the "
    "settings change.";
// Cap on each string argument of a call kept in the history.
constexpr std::size_t argument_chars = 500;
// Rough estimate used to turn a token budget into bytes of JSON.
constexpr std::int64_t bytes_per_token = 4;
constexpr std::string_view looked_answer = "I looked through the folder. The step above has what I found.";
constexpr std::string_view cut_note = "The model stopped at its length limit.";
constexpr std::string_view unread_call = "The model wrote a tool call that could not be read, so nothing changed.";
// Cap on the text of each reply this run appends to the history.
constexpr std::size_t reply_chars = 500;
// A build goes on until at least this many files are written.
constexpr std::size_t build_files = 4;

template <std::size_t N>
bool holds_any(std::string_view lower, const std::array<std::string_view, N>& fragments) {
  return std::any_of(fragments.begin(), fragments.end(),
                     [&](std::string_view fragment) { return lower.find(fragment) != std::string_view::npos; });
}

// Claude comes before plan, so a plan run in Claude mode is labelled "Claude".
std::string mode_label(const TurnRequest& request) {
  if (request.mode == Mode::claude) return "Claude";
  if (request.plan) return "Plan";
  return request.mode == Mode::deep ? "Deep" : "Fast";
}

std::string joined_paths(const std::vector<std::string>& paths) {
  std::string joined;
  for (const auto& path : paths) {
    if (!joined.empty()) joined.append(", ");
    joined.append(path);
  }
  return joined;
}

json::object message(std::string_view role, std::string_view content) { return {{"role", role}, {"content", content}}; }

// The system message, the recent history and the current message.
Messages opening_messages(const TurnRequest& request, const AgentLimits& limits, const std::string& description,
                          std::vector<store::Message> history) {
  // The newest stored message is this one, just stored by the chat endpoint.
  if (!history.empty() && history.back().role == "user" && history.back().content == request.message)
    history.pop_back();
  // A failed turn is left out whole: its sentence was never the model's, and
  // the question it failed on is asked again or given up.
  std::vector<store::Message> answered;
  // A failed reply also removes the user message just before it. Example: A (user), B, C (user), D
  // (failed), with the current message already popped, becomes A, B.
  for (auto& stored : history) {
    if (!stored.failed) {
      answered.push_back(std::move(stored));
      continue;
    }
    if (!answered.empty() && answered.back().role == "user") answered.pop_back();
  }
  history = std::move(answered);
  // Keeps only the newest messages. For example, 12 left with a limit of 10 loses the first 2.
  if (history.size() > limits.history_messages)
    history.erase(history.begin(), history.end() - static_cast<std::ptrdiff_t>(limits.history_messages));

  Messages messages;
  // The "\n\n" joiner is why prompt_bytes is the prompt's size plus 2.
  messages.push_back(message("system", system_prompt(request.native_tools) + "\n\n" + description));
  for (const auto& stored : history) {
    bool edit_report = stored.role == "assistant" && stored.content.find("Updated ") != std::string::npos;
    messages.push_back(
        message(stored.role, edit_report ? saved_edit : text::take_chars(stored.content, limits.history_chars)));
  }
  std::string current = request.message;
  if (!request.image_data.empty() && request.mode != Mode::claude) current.insert(0, image_note);
  messages.push_back(message("user", current));
  return messages;
}

// What the run reads from the request before the steps start.
struct Intent {
  bool change = false;  // the message asks for a change
  bool build = false;   // the message asks for a build
  // Set to change and not plan, and handed to run_tools and the results messages.
  bool allow_changes = false;
};

// Decides whether another step follows. Any lookups go on, and a plan run then stops. A build goes
// on only while a change was asked and fewer than 4 files are written. Otherwise the run goes on
// only when a change was asked, nothing is written yet and no nudge was sent, so there is at most
// one nudge.
bool goes_on(const RunState& state, const Intent& intent, const TurnRequest& request, std::size_t results) {
  auto written = state.files_written.size();
  if (results > 0) return true;
  if (request.plan) return false;
  if (intent.build) return intent.change && written < build_files;
  return !(written > 0 || !intent.change || state.nudged);
}

// Picks the next user message. During a build with files written and no lookups, it asks for the
// next whole file. Otherwise it sends the call results, or the lookup message, or else the nudge,
// which sets nudged so that goes_on ends the following step.
std::string follow_up(RunState& state, const Intent& intent, const ToolOutcome& outcome) {
  if (outcome.lookups == 0 && intent.build && !state.files_written.empty())
    return "Files written: " + joined_paths(state.files_written) +
           (state.native ? ". Write the next file with one write_file call with the full contents."
                         : ". Write the next file as one JSON write_file object with the full contents.") +
           " A project needs index.html, styles.css, and app.js.";
  if (!outcome.results.empty()) return results_message(outcome.results, intent.allow_changes);
  if (outcome.lookups > 0) return tool_results_message(intent.allow_changes);
  state.nudged = true;
  return std::string(state.native ? native_nudge : nudge);
}

// The call's arguments for the history: long texts (a whole file's
// content) cut, the JSON kept whole so the server can read it back.
std::string history_arguments(std::string_view arguments) {
  // Unreadable or non-object arguments become "{}", so the arguments are always JSON text the
  // server can read back. A string over 500 characters is cut to 500 plus "…".
  boost::system::error_code error;
  auto value = json::parse(arguments, error);
  if (error || !value.is_object()) return "{}";
  for (auto& [key, field] : value.get_object())
    if (field.is_string() && field.get_string().size() > argument_chars)
      field = std::string(text::take_chars(field.get_string(), argument_chars)) + "…";
  return json::serialize(value);
}

// The reply as the history keeps it: its text cut, and with native calls
// each call followed by its answer, so that no call goes unanswered.
void add_reply(Messages& messages, const std::string& text, std::size_t chars,
               const std::vector<model::NativeCall>& calls, const std::vector<CallAnswer>& answers) {
  // With native calls, the assistant message carries tool_calls, and one "tool" message follows
  // per answer, linked by its id.
  auto kept = message("assistant", text::take_chars(text, chars));
  if (calls.empty()) {
    messages.push_back(std::move(kept));
    return;
  }
  json::array listed;
  for (const auto& call : calls)
    listed.push_back(json::object{
        {"id", call.id},
        {"type", "function"},
        {"function", json::object{{"name", call.name}, {"arguments", history_arguments(call.arguments)}}}});
  kept["tool_calls"] = std::move(listed);
  messages.push_back(std::move(kept));
  for (const auto& answer : answers)
    messages.push_back(json::object{{"role", "tool"}, {"tool_call_id", answer.id}, {"content", answer.text}});
}

// The history as calls written in text: the native system prompt swapped
// for the text one, each call written as its JSON object, each answer given
// as a user message.
void to_text_calls(Messages& messages) {
  // Used once the server refuses tool calls. The system message keeps the description after the
  // swapped prompt, tool answers become user messages starting with "Result: ", and each call is
  // appended on its own line after the reply's text.
  for (auto& item : messages) {
    auto& entry = item.as_object();
    auto role = entry.at("role").as_string();
    if (role == "system") {
      auto& content = entry["content"].as_string();
      const auto& native = system_prompt(true);
      if (std::string_view(content).starts_with(native))
        content = json::string(system_prompt(false) + std::string(std::string_view(content).substr(native.size())));
    } else if (role == "tool") {
      entry = message("user", "Result: " + std::string(entry.at("content").as_string()));
    } else if (auto* calls = entry.if_contains("tool_calls")) {
      std::string written(entry.at("content").as_string());
      for (const auto& call : calls->as_array()) {
        const auto& function = call.at("function");
        // The arguments are already JSON text, so they are spliced in raw and not serialized a
        // second time.
        written.append(written.empty() ? "" : "\n")
            .append(R"({"name":)")
            .append(json::serialize(function.at("name")))
            .append(R"(,"arguments":)")
            .append(function.at("arguments").as_string())
            .append("}");
      }
      entry = message("assistant", written);
    }
  }
}

// `answer` with the note of a reply the token limit cut, when there was one.
std::string noted(std::string answer, const RunState& state) {
  // Adds the note after a blank line, or alone when the answer is empty.
  if (state.cut) answer.append(answer.empty() ? "" : "\n\n").append(cut_note);
  return answer;
}

// What the last reply holds, read on the blocking pool before the answer is
// put together.
struct LastReply {
  std::string visible;  // its prose
  std::string shown;    // what the browser was shown of it: all but its calls, trimmed
  bool calls = false;   // whether it holds a text call
};

// The answer shown in the chat once the steps are over.
std::string final_answer(const RunState& state, const LastReply& last, const EventSender& events) {
  const auto& visible = last.visible;
  // Example: files index.html and app.js written with nothing shown gives "Updated index.html,
  // app.js.".
  if (!state.files_written.empty()) {
    // The reply as it was shown, so that a fenced file block stays the listing it was.
    auto updated = "Updated " + joined_paths(state.files_written) + ".";
    auto answer = noted(last.shown.empty() ? updated : last.shown + "\n\n" + updated, state);
    events.send({TurnEvent::Replace{answer}});
    return answer;
  }
  if (!state.published.empty()) {
    auto sentences = text::join_lines(state.published);
    auto answer = noted(visible.empty() ? sentences : visible + "\n\n" + sentences, state);
    events.send({TurnEvent::Replace{answer}});
    return answer;
  }
  // A reply that says "updated" when no file was written is swapped for looked_answer, so the chat
  // does not claim a change that never happened.
  if (state.looked_up || state.last_called || last.calls) {
    auto answer = noted(visible.empty() || text::ascii_lower(visible).find("updated") != std::string::npos
                            ? std::string(looked_answer)
                            : visible,
                        state);
    events.send({TurnEvent::Replace{answer}});
    return answer;
  }
  // A call that did not read as one is never shown, and the answer says so
  // when nothing else was said.
  auto answer = last.shown;
  // Nothing shown but a non-blank reply means the reply was only a call that could not be read.
  if (answer.empty() && !text::trim(state.last_reply).empty()) {
    answer = unread_call;
    events.send({TurnEvent::Replace{answer}});
  } else if (!state.streamed && !answer.empty()) {
    events.send({TurnEvent::Delta{answer}});
  }
  // The note goes out as a delta here, and noted adds it to the stored answer as well.
  if (state.cut) events.send({TurnEvent::Delta{"\n\n" + std::string(cut_note)}});
  return noted(std::move(answer), state);
}

// Keeps the request inside the mode's context size, when it is set: counts
// about 4 bytes a token, or from the tokens the server counted for the last
// request, leaves room for the reply, and says what it left out.
void fit_to_context(const TurnRequest& request, Messages& messages, RunState& state,
                    std::span<const model::ToolOffer> tools) {
  if (request.mode == Mode::claude) return;
  std::int64_t context = request.gateway.context_tokens(request.mode);
  if (context <= 0) return;
  // Keeps room for the reply but never goes below a quarter of the context. Example: a context of
  // 8192 with max_tokens 2048 gives 6144 tokens, or 24576 bytes, while max_tokens 8000 gives 2048.
  auto budget = std::max(context - request.gateway.max_tokens(request.mode), context / 4);
  std::int64_t budget_bytes = budget * bytes_per_token;
  // After a reply that reported usage, the budget starts from the last request's real size.
  // Example: 30000 bytes counted as 7000 tokens against a budget of 6144 gives 30000 − 856·4 =
  // 26576. Without usage, the tool list's JSON is taken off, since it is sent but fit_messages
  // does not count it.
  if (state.last_prompt_tokens)
    budget_bytes =
        static_cast<std::int64_t>(state.last_request_bytes) + (budget - *state.last_prompt_tokens) * bytes_per_token;
  else if (!tools.empty())
    budget_bytes -= static_cast<std::int64_t>(json::serialize(model::chat_tools(tools)).size());
  auto fitted = fit_messages(messages, state.opening, state.prompt_bytes,
                             static_cast<std::size_t>(std::max<std::int64_t>(budget_bytes, 0)));
  if (fitted.dropped == 0 && !fitted.description_cut) return;
  std::string said =
      "The conversation is longer than the model's context of " + std::to_string(context) + " tokens: left out ";
  if (fitted.dropped > 0) said += "the " + std::to_string(fitted.dropped) + " oldest messages";
  if (fitted.dropped > 0 && fitted.description_cut) said += " and ";
  if (fitted.description_cut) said += "part of the folder description";
  jobs::send_status(request.run.events, *request.run.jobs, request.run.run_id, said + ".");
}

}  // namespace

// Each variant is built once, on first use, and kept in a static, so the returned reference stays
// valid. Sentences are joined by single spaces. The text variant includes each tool's prompt
// sentences, while the native one relies on the tools' own descriptions.
const std::string& system_prompt(bool native) {
  static const auto build = [](bool native_calls) {
    std::string joined;
    auto add = [&joined](std::span<const std::string_view> pieces) {
      for (auto piece : pieces) {
        if (!joined.empty()) joined.push_back(' ');
        joined.append(piece);
      }
    };
    add(opening_prompt);
    if (native_calls) {
      add(native_tools_prompt);
      add(native_closing_prompt);
      return joined;
    }
    for (const auto& tool : tools()) add(tool.prompt);
    add(closing_prompt);
    return joined;
  };
  static const std::string text_prompt = build(false);
  static const std::string native_prompt = build(true);
  return native ? native_prompt : text_prompt;
}

// The server and model a request goes to, which are also the key under which a refusal of tools is
// remembered.
ModelAsked model_asked(const TurnRequest& request) {
  if (request.mode == Mode::claude) return {request.hosts.anthropic, request.claude_model};
  return {request.gateway.address, request.gateway.model(request.mode)};
}

bool asks_for_change(std::string_view message) { return holds_any(text::ascii_lower(message), change_words); }

// Only the Claude path receives the image.
asio::awaitable<model::Result<model::ModelReply>> call_model(const TurnRequest& request, const Messages& messages,
                                                             std::span<const model::ToolOffer> tools) {
  if (request.mode == Mode::claude) {
    model::Image image{request.image_media, request.image_data};
    co_return co_await model::claude_stream(*request.client, request.claude_key, request.claude_model, messages,
                                            std::move(image), tools, request.run, request.hosts.anthropic);
  }
  co_return co_await model::gateway_stream(*request.client, request.gateway, request.mode, messages, tools,
                                           request.run);
}

// Fits the list to the context, calls the model, and saves the reported prompt tokens with the
// list's byte size for the next fit. Only a tools_refused error in native mode changes course: the
// state switches to text calls, the refusal is stored, a status is sent, the history is rewritten,
// and the call is retried once. The retry cannot loop, because native is now false.
asio::awaitable<model::Result<model::ModelReply>> ask_model(const TurnRequest& request, Messages& messages,
                                                            RunState& state, bool read_only) {
  auto tools = state.native ? offered_tools(read_only) : std::span<const model::ToolOffer>();
  fit_to_context(request, messages, state, tools);
  auto reply = co_await call_model(request, messages, tools);
  if (reply && reply->usage) {
    state.last_prompt_tokens = reply->usage->prompt;
    // Measured after fitting, so it is the list that was actually sent.
    state.last_request_bytes = json::serialize(messages).size();
  }
  if (!state.native || reply || reply.error().cause != model::Error::Cause::tools_refused) co_return reply;
  state.native = false;
  // A subagent keeps the prompt_bytes it already had.
  if (!request.subagent) state.prompt_bytes = system_prompt(false).size() + 2;
  auto remember = [pool = request.pool, asked = model_asked(request)] {
    model::remember_refused_tools(pool, asked.server, asked.model);
    return true;
  };
  co_await platform::blocking(std::move(remember));
  jobs::send_status(request.run.events, *request.run.jobs, request.run.run_id, fell_back_status);
  to_text_calls(messages);
  co_return co_await ask_model(request, messages, state, read_only);
}

asio::awaitable<StepsEnd> run_steps(const TurnRequest& request, Messages& messages, RunState& state,
                                    const StepRules& rules) {
  StepsEnd end;
  // The step is counted before the stop check, so a stopped run still uses one.
  while (state.steps < rules.steps) {
    ++state.steps;
    if (request.run.stop.stopped()) {
      end.stop = StepStop::before_call;
      co_return end;
    }
    if (rules.announce) rules.announce(state.steps);
    auto reply = co_await ask_model(request, messages, state, rules.read_only);
    if (!reply) {
      end.error = std::move(reply.error());
      co_return end;
    }
    if (reply->stopped) {
      end.stop = StepStop::in_reply;
      end.streamed = reply->streamed;
      co_return end;
    }
    state.last_reply = reply->text;
    state.streamed = reply->streamed;
    // Stays set once any reply has been cut.
    state.cut = state.cut || reply->cut;
    state.last_called = !reply->calls.empty();

    // Copied before the calls are moved into carry_out, because add_reply still needs them.
    auto calls = reply->calls;
    // Named, not a temporary of the co_await expression (g++ 12 destroys those twice).
    auto carrying_out = rules.carry_out(ReplyCalls{reply->text, std::move(reply->calls)});
    auto outcome = co_await std::move(carrying_out);
    if (outcome.stopped) {
      end.stop = StepStop::in_tools;
      co_return end;
    }
    // No follow-up ends the loop as answered, and the last reply is then not appended.
    auto next = rules.follow_up(outcome);
    if (!next) {
      end.answered = true;
      co_return end;
    }
    add_reply(messages, reply->text, rules.reply_chars, calls, outcome.answers);
    messages.push_back(message("user", *next));
  }
  co_return end;
}

// Runs the whole turn and returns the answer shown in the chat. A stop returns the text already
// shown with the stopped answer after it.
asio::awaitable<model::Result<std::string>> run_agent(TurnRequest request) {
  const auto& run = request.run;
  jobs::send_status(run.events, *run.jobs, run.run_id, mode_label(request) + " is reading the folder…");

  auto index_job = [workspace = request.workspace] {
    auto built = codebase::build_index(workspace);
    return built ? std::move(*built) : std::vector<codebase::Symbol>();
  };
  auto index = co_await platform::blocking(std::move(index_job));
  auto limits = agent_limits(request.mode, request.plan);
  auto describe = [&request, limits, &index] { return build_context(request, limits, index); };
  auto description = co_await platform::blocking(std::move(describe));
  // Asks for one message more than it keeps, because the current message, just stored, is among
  // them and is dropped in opening_messages.
  auto history_job = [pool = request.pool, chat_id = request.chat_id, count = limits.history_messages + 1] {
    auto recent = store::recent_messages(pool, chat_id, static_cast<std::int64_t>(count));
    return recent ? std::move(*recent) : std::vector<store::Message>();
  };
  auto history = co_await platform::blocking(std::move(history_job));
  auto messages = opening_messages(request, limits, description, std::move(history));

  Intent intent;
  intent.change = asks_for_change(request.message);
  intent.build = request.build;
  intent.allow_changes = intent.change && !request.plan;

  RunState state;
  state.native = request.native_tools;
  // Index of the current user message; fit_messages drops history only before it.
  state.opening = messages.size() - 1;
  // The 2 counts the "\n\n" between the prompt and the description.
  state.prompt_bytes = system_prompt(state.native).size() + 2;
  RunScope scope{request, state, index, limits};
  StepRules rules{.steps = limits.steps,
                  .reply_chars = reply_chars,
                  .announce =
                      [&run, steps = limits.steps](int step) {
                        jobs::send_status(run.events, *run.jobs, run.run_id,
                                          "Step " + std::to_string(step) + " of " + std::to_string(steps) + "…");
                      },
                  .carry_out = [scope, allow_changes = intent.allow_changes](
                                   ReplyCalls reply) { return run_tools(scope, std::move(reply), allow_changes); },
                  .follow_up = [&state, &intent, &request](const ToolOutcome& outcome) -> std::optional<std::string> {
                    if (outcome.lookups > 0) state.looked_up = true;
                    if (!goes_on(state, intent, request, outcome.lookups)) return std::nullopt;
                    return follow_up(state, intent, outcome);
                  }};
  auto end = co_await run_steps(request, messages, state, rules);
  if (end.error) co_return std::unexpected(std::move(*end.error));
  switch (end.stop) {
    case StepStop::none: break;
    case StepStop::before_call:
    case StepStop::in_tools:
      run.events.send({TurnEvent::Delta{"\n\n" + std::string(stopped_answer)}});
      // What the user read is kept: the answer is the text shown, "Stopped." after it.
      co_return run.events.shown_text();
    case StepStop::in_reply:
      // Adds a separator only when part of the reply was already streamed.
      run.events.send(
          {TurnEvent::Delta{end.streamed ? "\n\n" + std::string(stopped_answer) : std::string(stopped_answer)}});
      co_return run.events.shown_text();
  }

  // Runs only after files were written outside plan mode, and may append to the messages.
  if (!request.plan && !state.files_written.empty()) co_await check_and_fix(scope, messages);
  // Works on a copy of the last reply, since the lambda runs on another thread.
  auto read_last = [reply = state.last_reply] {
    return LastReply{visible_text(reply), std::string(text::trim(model::shown_text(reply))),
                     !extract_tool_calls(reply).empty()};
  };
  auto last = co_await platform::blocking(std::move(read_last));
  co_return final_answer(state, last, run.events);
}

}  // namespace qm::agent

/*
 * Carries out the tools a model reply calls for, and holds the one table that gives each tool its
 * kind, runner, text-call prompt lines and argument schema. run_tools hands a reply to
 * carry_out_calls, which finds the text and native calls, refuses those the run may not make, and
 * runs the rest through carry_out_and_show, which may hold a call for approval and sends each one
 * as an activity event. Every file write passes apply_file_change, which checks refuse_write and
 * then records the change in the shared RunState. run_subagent starts a nested read-only run that
 * shares the code index and returns only its report.
 */
#include "agent/tools.hpp"

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "agent/agent.hpp"
#include "agent/approval.hpp"
#include "agent/protocol.hpp"
#include "changes/changes.hpp"
#include "connectors/connectors.hpp"
#include "files/files.hpp"
#include "jobs/jobs.hpp"
#include "model/stream_wire.hpp"
#include "platform/blocking.hpp"
#include "project/project.hpp"
#include "store/connectors.hpp"
#include "store/notes.hpp"
#include "text/utf8.hpp"
#include "workspace/command.hpp"
#include "workspace/workspace.hpp"

namespace qm::agent {

namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using Outcome = ToolResult;

// Three cuts in sequence: any tool output is first cut to 6000 characters, a lookup's result going
// back to the model to 1200, and the detail of an activity event to 400.
constexpr std::size_t output_chars = 6000;
constexpr std::size_t result_chars = 1200;
constexpr std::size_t detail_chars = 400;

// Search limits: at most 8 index symbols, only the first 80 listed files are looked at, files over
// 80,000 bytes are skipped, and passages stop after 4 files have given one.
constexpr std::size_t search_symbols = 8;
constexpr std::size_t search_files_read = 80;
constexpr std::size_t search_file_bytes = 80'000;
constexpr std::size_t search_passages = 4;

constexpr std::string_view subagent_refused = "The subagent needs a task, and it does not call another subagent.";
constexpr std::string_view subagent_status = "Subagent is reading the folder…";
constexpr std::string_view subagent_stopped = "Subagent stopped.";
constexpr std::string_view subagent_unreachable = "The subagent could not reach the model.";
// The subagent's system message is this text followed directly by the workspace description, so
// its byte count is what run_subagent reports as prompt_bytes.
constexpr std::string_view subagent_system =
    "You are a Quillmere subagent. Read the folder and report what you found. Do not write files.\n\n";
// The subagent's final report is cut to 1500 characters; each of its replies is limited to 400
// through its StepRules.
constexpr std::size_t subagent_report_chars = 1500;
constexpr std::size_t subagent_reply_chars = 400;

// A call's arguments; anything but an object counts as an object without keys.
json::object arguments_of(const ToolCall& call) {
  // Unparsable or non-object arguments become an empty object, so every argument read from it
  // later comes back as an empty string rather than failing.
  boost::system::error_code error;
  auto value = json::parse(call.arguments, error);
  if (error || !value.is_object()) return {};
  return std::move(value.get_object());
}

// Points into `arguments`, so it is valid only while that object lives; a key holding a number or
// object counts as absent.
const json::string* string_argument(const json::object& arguments, std::string_view key) {
  const auto* value = arguments.if_contains(key);
  return value != nullptr && value->is_string() ? &value->get_string() : nullptr;
}

// A tool with its own target key (run's "command", extension's "name") uses only that key, even
// when empty; otherwise the first string among path, query and task, so {"query":"login"} gives
// "login".
std::string target_of(const Tool* tool, const json::object& arguments) {
  if (tool != nullptr && !tool->target.empty()) return argument(arguments, tool->target);
  for (std::string_view key : {"path", "query", "task"})
    if (const auto* value = string_argument(arguments, key)) return std::string(*value);
  return {};
}

// Replaces only the first occurrence of `find`. An empty find is refused because it would match at
// position 0 and prepend the replacement; a missing "replace" deletes the found text.
asio::awaitable<Outcome> edit_file(RunScope scope, json::object arguments) {
  auto path = argument(arguments, "path");
  auto find = argument(arguments, "find");
  if (find.empty()) co_return std::unexpected(std::string("edit needs the existing text in find"));
  auto read = [workspace = scope.request.workspace, path] { return files::read_text(workspace, path); };
  auto current = co_await platform::blocking(std::move(read));
  // A file the changes module reports as kept gives the shared file_kept sentence instead of the
  // read error's own wording.
  if (!current)
    co_return std::unexpected(current.error().kept() ? std::string(changes::file_kept)
                                                     : files::sentence(current.error()));
  auto at = current->find(find);
  if (at == std::string::npos) co_return std::unexpected("could not find that text in " + path);
  current->replace(at, find.size(), argument(arguments, "replace"));
  // The edited text goes through the same refusal checks and run records as a whole-file write.
  co_return co_await apply_file_change(scope, std::move(path), std::move(*current));
}

json::array notes_json(const std::vector<store::Note>& notes) {
  json::array array;
  for (const auto& note : notes) array.push_back(store::note_json(note));
  return array;
}

// Reads the extension list afresh on each call and runs the first extension whose name matches
// exactly, in the run's sandbox when there is one.
asio::awaitable<Outcome> run_extension_tool(std::filesystem::path workspace, std::string name,
                                            std::optional<platform::Sandbox> sandbox) {
  auto read = [workspace] { return project::read_extensions(workspace); };
  auto extensions = co_await platform::blocking(std::move(read));
  for (const auto& extension : extensions)
    if (extension.name == name)
      co_return co_await workspace::run_command(workspace, extension.command, std::move(sandbox));
  co_return std::unexpected("unknown extension " + name);
}

// Dereferences the request's client, so it must be set; a failure to load the stored connectors
// becomes the call's error.
asio::awaitable<Outcome> publish_tool(RunScope scope, json::object arguments) {
  const auto& request = scope.request;
  auto load = [pool = request.pool] { return store::load_connectors(pool); };
  auto connectors = co_await platform::blocking(std::move(load));
  if (!connectors) co_return std::unexpected(std::move(connectors.error().message));
  co_return co_await connectors::publish(*request.client, *connectors, argument(arguments, "platform"),
                                         argument(arguments, "title"), argument(arguments, "body"),
                                         argument(arguments, "path"), request.hosts);
}

// A missing "content" argument reaches the write as an empty text.
asio::awaitable<Outcome> write_file_tool(RunScope scope, json::object arguments) {
  return apply_file_change(scope, argument(arguments, "path"), argument(arguments, "content"));
}

asio::awaitable<Outcome> read_file_tool(RunScope scope, json::object arguments) {
  auto read = [workspace = scope.request.workspace, path = argument(arguments, "path")] {
    return files::read_text_or_sentence(workspace, path);
  };
  co_return co_await platform::blocking(std::move(read));
}

asio::awaitable<Outcome> search_tool(RunScope scope, json::object arguments) {
  // The index is captured by reference, not copied; the coroutine awaits the lambda, so the scope
  // outlives it.
  auto search = [workspace = scope.request.workspace, &index = scope.index, query = argument(arguments, "query")] {
    return Outcome(search_workspace(workspace, index, query));
  };
  co_return co_await platform::blocking(std::move(search));
}

asio::awaitable<Outcome> list_dir_tool(RunScope scope, json::object) {
  auto list = [workspace = scope.request.workspace] {
    auto tree = workspace::list_tree(workspace);
    // A folder that cannot be listed gives an empty JSON array rather than an error.
    return Outcome(tree ? json::serialize(workspace::tree_json(*tree)) : std::string("[]"));
  };
  co_return co_await platform::blocking(std::move(list));
}

asio::awaitable<Outcome> recall_tool(RunScope scope, json::object arguments) {
  auto recall = [pool = scope.request.pool, query = argument(arguments, "query")]() -> Outcome {
    auto notes = store::search_notes(pool, query);
    if (!notes) return std::unexpected(std::move(notes.error().message));
    return json::serialize(notes_json(*notes));
  };
  co_return co_await platform::blocking(std::move(recall));
}

asio::awaitable<Outcome> run_tool(RunScope scope, json::object arguments) {
  return workspace::run_command(scope.request.workspace, argument(arguments, "command"), scope.request.sandbox);
}

asio::awaitable<Outcome> extension_tool(RunScope scope, json::object arguments) {
  return run_extension_tool(scope.request.workspace, argument(arguments, "name"), scope.request.sandbox);
}

asio::awaitable<Outcome> remember_tool(RunScope scope, json::object arguments) {
  const auto* title = string_argument(arguments, "title");
  // An absent or non-string title becomes "Note". After inserting, the whole note list is read
  // again so the event carries every note, not only the new one.
  auto remember = [pool = scope.request.pool, title = title != nullptr ? std::string(*title) : std::string("Note"),
                   body = argument(arguments, "body")]() -> std::pair<Outcome, json::array> {
    auto id = store::insert_note(pool, title, body);
    // On failure the notes array is empty and the check below sends no event.
    if (!id) return {std::unexpected(std::move(id.error().message)), {}};
    return {"saved note " + std::to_string(*id), store::notes_reply(pool).at("notes").as_array()};
  };
  auto [saved, notes] = co_await platform::blocking(std::move(remember));
  // The Memory pane shows the note at once.
  if (saved) scope.request.run.events.send({TurnEvent::Notes{std::move(notes)}});
  co_return saved;
}

asio::awaitable<Outcome> delegate_tool(RunScope scope, json::object arguments) {
  co_return co_await run_subagent(scope, argument(arguments, "task"));
}

// Each array holds the lines the system prompt uses to teach a tool's text-call form; a tool whose
// prompt field is empty, such as search, adds none of its own.
constexpr std::string_view write_file_prompt[] = {
    "When a file must be created or replaced, reply with one JSON object and nothing before it:",
    R"({"name":"write_file","arguments":{"path":"relative/file.ext","content":"full file"}})"};
constexpr std::string_view edit_prompt[] = {
    "When only part of a file changes, reply with:",
    R"({"name":"edit","arguments":{"path":"relative/file.ext","find":"exact existing text","replace":"new text"}})"};
constexpr std::string_view remember_prompt[] = {"To save a note:",
                                                R"({"name":"remember","arguments":{"title":"...","body":"..."}})"};
constexpr std::string_view publish_prompt[] = {
    "To publish only when asked:",
    R"({"name":"publish","arguments":{"platform":"github|x|linkedin|hashnode|devto|reddit|telegram|discord|mastodon","title":"...","body":"..."}})"};
constexpr std::string_view run_prompt[] = {
    R"(When the user asks to run or test something, reply with {"name":"run","arguments":{"command":"one command"}}.)"};
// One sentence offers both lookups.
constexpr std::string_view read_file_prompt[] = {
    R"(To look through the project first, reply with {"name":"read_file","arguments":{"path":"file.ext"}} or {"name":"search","arguments":{"query":"text"}}.)",
    "The result comes back so you can read the next file or edit.", "Keep going until the task is done."};
constexpr std::string_view delegate_prompt[] = {"To hand reading to a subagent:",
                                                R"({"name":"delegate","arguments":{"task":"what to find"}}.)"};
constexpr std::string_view extension_prompt[] = {"To run a named extension:",
                                                 R"({"name":"extension","arguments":{"name":"fmt"}}.)"};

// The arguments of each tool as a JSON Schema, for native tool calls.
constexpr std::string_view path_schema =
    R"({"type":"object","properties":{"path":{"type":"string","description":"relative to the folder"}},"required":["path"]})";
// Parsed once by offered_tools when native tools are first offered; "required" lists what the
// server asks the model for, while the runners still treat any missing key as empty.
constexpr std::string_view write_file_schema =
    R"({"type":"object","properties":{"path":{"type":"string","description":"relative to the folder"},"content":{"type":"string","description":"the whole new text of the file"}},"required":["path","content"]})";
constexpr std::string_view edit_schema =
    R"({"type":"object","properties":{"path":{"type":"string","description":"relative to the folder"},"find":{"type":"string","description":"exact existing text"},"replace":{"type":"string","description":"the new text"}},"required":["path","find","replace"]})";
constexpr std::string_view remember_schema =
    R"({"type":"object","properties":{"title":{"type":"string"},"body":{"type":"string"}},"required":["body"]})";
constexpr std::string_view publish_schema =
    R"({"type":"object","properties":{"platform":{"type":"string","enum":["github","x","linkedin","hashnode","devto","reddit","telegram","discord","mastodon"]},"title":{"type":"string"},"body":{"type":"string"}},"required":["platform","body"]})";
constexpr std::string_view run_schema =
    R"({"type":"object","properties":{"command":{"type":"string","description":"one command"}},"required":["command"]})";
constexpr std::string_view query_schema =
    R"({"type":"object","properties":{"query":{"type":"string"}},"required":["query"]})";
constexpr std::string_view task_schema =
    R"({"type":"object","properties":{"task":{"type":"string","description":"what to find"}},"required":["task"]})";
constexpr std::string_view name_schema =
    R"({"type":"object","properties":{"name":{"type":"string","description":"the extension's name"}},"required":["name"]})";
constexpr std::string_view no_arguments_schema = R"({"type":"object","properties":{}})";

using Kind = Tool::Kind;
// Each row: name, kind, whether a subagent may call it, runner, target key for the activity line,
// prompt lines, description and schema. Write tools are refused unless changes are allowed; action
// tools run but give no lookup result; lookup outputs go back to the model. The five rows flagged
// true are the only tools a subagent is offered or may run.
constexpr Tool tool_table[] = {
    {"write_file",
     Kind::write,
     false,
     write_file_tool,
     {},
     write_file_prompt,
     "Create a file or replace its whole text.",
     write_file_schema},
    {"edit",
     Kind::write,
     false,
     edit_file,
     {},
     edit_prompt,
     "Replace the first occurrence of exact existing text in a file.",
     edit_schema},
    {"remember", Kind::action, false, remember_tool, {}, remember_prompt, "Save a note.", remember_schema},
    {"publish",
     Kind::action,
     false,
     publish_tool,
     {},
     publish_prompt,
     "Publish a post; only when the user asks.",
     publish_schema},
    {"run", Kind::lookup, true, run_tool, "command", run_prompt,
     "Run one command in the folder when the user asks to run or test something; gives its output.", run_schema},
    {"read_file", Kind::lookup, true, read_file_tool, {}, read_file_prompt, "Read a file of the folder.", path_schema},
    {"search",
     Kind::lookup,
     true,
     search_tool,
     {},
     {},
     "Search the folder's code index, passages and lines for text.",
     query_schema},
    {"delegate",
     Kind::lookup,
     false,
     delegate_tool,
     {},
     delegate_prompt,
     "Hand a reading task to a subagent that looks through the folder and reports.",
     task_schema},
    {"extension", Kind::lookup, false, extension_tool, "name", extension_prompt, "Run a named extension.", name_schema},
    {"list_dir", Kind::lookup, true, list_dir_tool, {}, {}, "List the folder's files.", no_arguments_schema},
    {"recall", Kind::lookup, true, recall_tool, {}, {}, "Search the saved notes.", query_schema},
};

// The table carries out exactly the names the protocol recognises as calls.
constexpr bool table_matches_protocol() {
  // Equal counts and every table name found among the protocol's names; the static_assert below
  // fails the build when a name is added to one list only.
  if (std::size(tool_table) != std::size(tool_names)) return false;
  return std::all_of(std::begin(tool_table), std::end(tool_table), [](const Tool& tool) {
    return std::find(std::begin(tool_names), std::end(tool_names), tool.name) != std::end(tool_names);
  });
}
static_assert(table_matches_protocol());

// Carries out one call and shows it; gives its output.
asio::awaitable<std::string> carry_out_and_show(RunScope scope, const ToolCall& call) {
  // An unknown name gives an "unknown tool" error without running anything. hold_call sees the
  // arguments first and, when it gives an outcome, that outcome stands in place of running the
  // tool.
  const auto* tool = find_tool(call.name);
  auto arguments = arguments_of(call);
  auto target = target_of(tool, arguments);
  Outcome outcome = std::unexpected("unknown tool " + call.name);
  if (tool != nullptr) {
    auto held = co_await hold_call(scope, *tool, arguments);
    if (held)
      outcome = std::move(*held);
    else
      outcome = co_await tool->run(scope, std::move(arguments));
  }
  // What publishing did is the turn's answer: the sentence, or why not.
  if (call.name == "publish") scope.state.published.push_back(outcome ? *outcome : outcome.error());
  std::string output = outcome ? std::move(*outcome) : "error: " + outcome.error();
  // The activity detail below and the returned output are both taken from this already-cut text.
  output = std::string(text::take_chars(output, output_chars));
  scope.request.run.events.send(
      {TurnEvent::Activity{call.name, std::move(target), std::string(text::take_chars(output, detail_chars))}});
  co_return output;
}

// The line a lookup's output goes back to the model as.
std::string result_line(const ToolCall& call, std::string_view output) {
  // Parses the arguments again to find the target: a search for "login" gives "search login: "
  // followed by the first 1200 characters of its output.
  auto target = target_of(find_tool(call.name), arguments_of(call));
  return call.name + " " + target + ": " + std::string(text::take_chars(output, result_chars));
}

bool is_lookup(const Tool* tool) { return tool != nullptr && tool->kind == Kind::lookup; }

// Why a call is not carried out, or nothing when it may be.
using Refusal = std::optional<std::string_view> (*)(const RunScope& scope, const Tool* tool, bool allow_changes);

constexpr std::string_view plan_refusal = "not carried out: plan mode does not change files";
constexpr std::string_view no_change_refusal = "not carried out: the user's message does not ask for a file change";
constexpr std::string_view subagent_refusal = "not carried out: the subagent only reads";
constexpr std::string_view stopped_refusal = "not carried out: the run was stopped";
constexpr std::string_view lookups_refusal =
    "not carried out: at most four lookups go back in one step; ask again in the next one";
// Only native lookups count against this limit; text lookups are bounded by max_calls_per_reply
// alone.
constexpr std::size_t native_lookups = 4;
// One reply carries out no more calls than a reply may open natively.
using model::max_calls_per_reply;
constexpr std::string_view too_many_refusal = "not carried out: too many calls in one reply";
// How much of a reply's prose is kept as call_reason for a call shown while it waits for approval.
constexpr std::size_t reason_chars = 300;
// A name the server made up is answered, never shown as an activity.
constexpr std::string_view not_offered_refusal = "not carried out: no tool of that name was offered";

// Only write-kind tools are refused, and only when changes are not allowed; a null tool passes
// here and carry_out_and_show answers it as unknown.
std::optional<std::string_view> main_refusal(const RunScope& scope, const Tool* tool, bool allow_changes) {
  if (tool == nullptr || tool->kind != Kind::write || allow_changes) return std::nullopt;
  return scope.request.plan ? plan_refusal : no_change_refusal;
}

// Unknown names are refused too, and only subagent-flagged tools pass.
std::optional<std::string_view> read_only_refusal(const RunScope&, const Tool* tool, bool) {
  if (tool != nullptr && tool->subagent) return std::nullopt;
  return subagent_refusal;
}

// Carries out the text calls, then answers every native call, each either
// carried out or with the reason it was not.
asio::awaitable<ToolOutcome> carry_out_calls(RunScope scope, ReplyCalls reply, bool allow_changes, Refusal refused) {
  ToolOutcome outcome;
  const auto& stop = scope.request.run.stop;
  // A whole reply is read on the blocking pool: a long one takes a while.
  auto find_calls = [text = std::move(reply.text)] {
    // call_reason is set from this before any call runs, so a call held for approval can already
    // show the reply's prose.
    return std::pair(extract_tool_calls(text), std::string(text::take_chars(visible_text(text), reason_chars)));
  };
  auto [calls, reason] = co_await platform::blocking(std::move(find_calls));
  scope.state.call_reason = std::move(reason);
  std::size_t carried_out = 0;
  for (const auto& call : calls) {
    if (stop.stopped()) {
      outcome.stopped = true;
      break;
    }
    const auto* tool = find_tool(call.name);
    // A refused text call is skipped silently: it adds no result and does not use up the call
    // budget.
    if (refused(scope, tool, allow_changes)) continue;
    // The counter passes max_calls_per_reply exactly once, so only one refusal line is added,
    // counted as a lookup so the model hears of it; that call and every later one are then
    // skipped.
    if (carried_out++ == max_calls_per_reply) {
      outcome.results.push_back(std::string(too_many_refusal));
      ++outcome.lookups;
    }
    if (carried_out > max_calls_per_reply) continue;
    auto output = co_await carry_out_and_show(scope, call);
    // Write and action calls run but add no result line; only lookups go back to the model this
    // way.
    if (!is_lookup(tool)) continue;
    outcome.results.push_back(result_line(call, output));
    ++outcome.lookups;
  }
  // carried_out is shared with the text loop, so text calls use up the budget before any native
  // call runs.
  std::size_t native_lookups_done = 0;
  // Every native call gets exactly one answer, either its output or a reason. Once the run is
  // stopped, each remaining call is answered with stopped_refusal. An unknown name is answered
  // before the refusal function runs and is never shown as an activity.
  for (auto& native : reply.native) {
    ToolCall call{std::move(native.id), std::move(native.name), std::move(native.arguments)};
    const auto* tool = find_tool(call.name);
    std::optional<std::string_view> reason;
    if (outcome.stopped || stop.stopped()) {
      outcome.stopped = true;
      reason = stopped_refusal;
    } else if (tool == nullptr) {
      reason = not_offered_refusal;
    } else if (auto refusal = refused(scope, tool, allow_changes)) {
      reason = refusal;
    } else if (is_lookup(tool) && native_lookups_done == native_lookups) {
      reason = lookups_refusal;
    } else if (carried_out == max_calls_per_reply) {
      reason = too_many_refusal;
    }
    if (reason) {
      outcome.answers.push_back({std::move(call.id), std::string(*reason)});
      continue;
    }
    ++carried_out;
    auto output = co_await carry_out_and_show(scope, call);
    // Write and action outputs go back at up to 6000 characters; only lookup outputs are cut
    // further to 1200.
    if (is_lookup(tool)) {
      ++native_lookups_done;
      ++outcome.lookups;
      output = std::string(text::take_chars(output, result_chars));
    }
    outcome.answers.push_back({std::move(call.id), std::move(output)});
  }
  co_return outcome;
}

// One "path:line name" line per symbol, such as "src/app.js:12 start", with no trailing newline.
std::string symbol_lines(const std::vector<codebase::Symbol>& symbols) {
  std::string lines;
  for (const auto& symbol : symbols) {
    if (!lines.empty()) lines.push_back('\n');
    lines.append(symbol.path).append(":").append(std::to_string(symbol.line)).append(" ").append(symbol.name);
  }
  return lines;
}

// Up to four files, each with its best eight-line window, joined by "\n---\n" and headed
// "path:line". The 80-file limit counts every path tried, including unreadable or oversized files
// that were skipped.
std::string passage_lines(const std::filesystem::path& workspace, std::string_view query) {
  auto tree = workspace::list_tree(workspace);
  if (!tree) return {};
  auto paths = workspace::flatten_files(*tree);
  std::string passages;
  std::size_t found = 0;
  for (std::size_t i = 0; i < paths.size() && i < search_files_read && found < search_passages; ++i) {
    auto text = files::read_text(workspace, paths[i]);
    if (!text || text->size() > search_file_bytes) continue;
    auto best = relevant_passages(*text, query, 1);
    if (best.empty()) continue;
    if (found++ > 0) passages.append("\n---\n");
    passages.append(paths[i])
        .append(":")
        .append(std::to_string(best.front().line))
        .append("\n")
        .append(best.front().text);
  }
  return passages;
}

// The file search's hits as a JSON array of {path, line, text}; a failed search gives "[]".
std::string hit_lines(const std::filesystem::path& workspace, std::string_view query) {
  json::array hits;
  if (auto found = workspace::search_files(workspace, query)) {
    for (const auto& hit : *found)
      hits.push_back(json::object{{"path", hit.path}, {"line", hit.line}, {"text", hit.text}});
  }
  return json::serialize(hits);
}

Messages subagent_messages(const std::string& description, const std::string& task) {
  return Messages{json::object{{"role", "system"}, {"content", std::string(subagent_system) + description}},
                  json::object{{"role", "user"}, {"content", task}}};
}

// Why the agent may not make this change: it reaches .git or the hooks,
// or it steers later runs and the user did not allow it.
asio::awaitable<std::optional<std::string>> refuse_write(const RunScope& scope, const std::string& path,
                                                         const std::string& content) {
  const auto& workspace = scope.request.workspace;
  auto hooks = co_await hooks_folder(workspace);
  // Both the path as written and where its links lead, inside the folder.
  auto look = [workspace, path, hooks]() -> std::optional<std::string> {
    auto located = files::locate(workspace, path);
    // When the path cannot be located, both forms are the written path and it is checked twice.
    for (const auto& form : {path, located ? files::display_path(workspace, located->full) : path})
      if (auto refusal = forbidden_write(form, hooks)) return std::string(*refusal);
    return std::nullopt;
  };
  if (auto refusal = co_await platform::blocking(std::move(look))) co_return refusal;
  auto steers = [workspace, path] { return steers_later_runs(workspace, path); };
  if (!co_await platform::blocking(std::move(steers))) co_return std::nullopt;
  auto read = [workspace, path] { return files::read_text(workspace, path).value_or(""); };
  auto before = co_await platform::blocking(std::move(read));
  co_return co_await hold_write(scope, path, std::move(before), content);
}

}  // namespace

// An absent or non-string argument gives an empty string, which several runners rely on as a
// default.
std::string argument(const json::object& arguments, std::string_view key) {
  const auto* value = string_argument(arguments, key);
  return value != nullptr ? std::string(*value) : std::string();
}

// A span over the static table, valid for the whole program.
std::span<const Tool> tools() { return tool_table; }

// An exact, case-sensitive linear match over the table; the pointer stays valid for the program,
// and null means the name is not a tool.
const Tool* find_tool(std::string_view name) {
  for (const auto& tool : tool_table)
    if (tool.name == name) return &tool;
  return nullptr;
}

std::span<const model::ToolOffer> offered_tools(bool subagent) {
  // Both lists are built once on the first call and kept in function-local statics, so the
  // returned spans stay valid; the read-only list keeps only subagent-flagged tools.
  static const auto build = [](bool read_only) {
    std::vector<model::ToolOffer> offers;
    for (const auto& tool : tool_table) {
      if (read_only && !tool.subagent) continue;
      offers.push_back({tool.name, tool.description, json::parse(tool.parameters).as_object()});
    }
    return offers;
  };
  static const auto all = build(false);
  static const auto read_only = build(true);
  return subagent ? read_only : all;
}

asio::awaitable<ToolOutcome> run_tools(RunScope scope, ReplyCalls reply, bool allow_changes) {
  const auto& events = scope.request.run.events;
  // The text is copied first because the reply is moved into carry_out_calls, and fenced blocks
  // are read from the same text afterwards.
  auto text = reply.text;
  auto carrying_out = carry_out_calls(scope, std::move(reply), allow_changes, main_refusal);
  auto outcome = co_await std::move(carrying_out);
  // Fenced file blocks are written only when changes are allowed and the calls were not stopped,
  // always after every call in the reply.
  if (outcome.stopped || !allow_changes) co_return outcome;
  auto find_blocks = [text = std::move(text)] { return fenced_file_blocks(text); };
  auto blocks = co_await platform::blocking(std::move(find_blocks));
  // Each block is written like a write_file call and shown as one, but its result goes only to the
  // activity event, never into the outcome's results or answers.
  for (auto& block : blocks) {
    auto written = co_await apply_file_change(scope, block.path, std::move(block.content));
    std::string detail = written ? std::move(*written) : "error: " + written.error();
    events.send({TurnEvent::Activity{"write_file", std::move(block.path),
                                     std::string(text::take_chars(detail, detail_chars))}});
  }
  co_return outcome;
}

asio::awaitable<ToolResult> apply_file_change(RunScope scope, std::string path, std::string content) {
  const auto& request = scope.request;
  if (auto refusal = co_await refuse_write(scope, path, content)) co_return std::unexpected(std::move(*refusal));
  // The ledger ties each change to this chat, so its checkpoint belongs to the chat's history.
  auto write = [ledger = changes::Ledger{request.pool, request.chat_id}, workspace = request.workspace, path,
                content = std::move(content)] { return changes::apply_change(ledger, workspace, path, content); };
  auto change = co_await platform::blocking(std::move(write));
  if (!change)
    co_return std::unexpected(change.error().kind == changes::ChangeError::Kind::kept ? std::string(changes::file_kept)
                                                                                      : std::move(change.error().text));
  auto& written = scope.state.files_written;
  // files_written stays distinct, in the order each file was first written.
  if (std::find(written.begin(), written.end(), change->path) == written.end()) written.push_back(change->path);
  // try_emplace keeps the run's first change to a file. The turn change runs from that first
  // change's before-text and checkpoint to the latest content, so a file written twice is shown as
  // one change from its text before the run.
  const auto& first = scope.state.first_changes.try_emplace(change->path, *change).first->second;
  changes::Change turn{change->path, first.before, change->content, first.checkpoint};
  request.run.events.send({TurnEvent::File{change->path, change->checkpoint, changes::summary_of(turn),
                                           changes::hunk_previews(turn), first.checkpoint,
                                           changes::hunk_details(turn), changes::version_of(turn.content)}});
  // Uses the path the change reports, which can differ from how the model wrote it.
  co_return "wrote " + change->path;
}

std::string search_workspace(const std::filesystem::path& workspace, const std::vector<codebase::Symbol>& index,
                             std::string_view query) {
  // Three labelled sections, index, passages and files, each possibly empty; all of it does
  // synchronous file reads, so search_tool runs it on the blocking pool.
  return "index:\n" + symbol_lines(matching_symbols(index, query, search_symbols)) + "\npassages:\n" +
         passage_lines(workspace, query) + "\nfiles:\n" + hit_lines(workspace, query);
}

asio::awaitable<std::string> run_subagent(RunScope scope, std::string task) {
  // A blank task, or a call from a run that is already a subagent, gets a refusal sentence as its
  // result rather than an error.
  if (text::trim(task).empty() || scope.request.subagent) co_return std::string(subagent_refused);
  const auto& run = scope.request.run;
  jobs::send_status(run.events, *run.jobs, run.run_id, subagent_status);

  // The copy keeps the parent's gateway, workspace, sandbox and run link, so events and stop
  // signals reach the same job.
  TurnRequest request = scope.request;
  request.message = task;
  request.subagent = true;
  request.build = false;
  auto limits = scope.limits;
  // Claude and deep modes give the subagent three steps, other modes two.
  limits.steps = request.mode == Mode::claude || request.mode == Mode::deep ? 3 : 2;
  auto describe = [&request, limits, &index = scope.index] { return build_context(request, limits, index); };
  auto description = co_await platform::blocking(std::move(describe));
  auto messages = subagent_messages(description, task);

  RunState state;
  state.native = scope.state.native;
  // opening is 1 because the subagent's own messages start after its single system message.
  state.opening = 1;
  state.prompt_bytes = subagent_system.size();
  RunScope own{request, state, scope.index, limits};
  std::vector<std::string> results;
  StepRules rules{.steps = limits.steps,
                  .reply_chars = subagent_reply_chars,
                  .announce = {},
                  .read_only = true,
                  .carry_out = [own, &results](ReplyCalls reply) -> asio::awaitable<ToolOutcome> {
                    auto carrying_out = carry_out_calls(own, std::move(reply), false, read_only_refusal);
                    auto outcome = co_await std::move(carrying_out);
                    results = outcome.results;
                    for (const auto& answer : outcome.answers) results.push_back(answer.text);
                    co_return outcome;
                  },
                  .follow_up = [](const ToolOutcome& outcome) -> std::optional<std::string> {
                    if (outcome.lookups == 0) return std::nullopt;
                    if (outcome.results.empty()) return tool_results_message(false);
                    return results_message(outcome.results, false);
                  }};
  auto end = co_await run_steps(request, messages, state, rules);
  // If the server refused native calls for the subagent, the parent stops offering them too.
  scope.state.native = scope.state.native && state.native;
  if (end.stop != StepStop::none) co_return std::string(subagent_stopped);
  if (end.error) co_return std::string(subagent_unreachable);
  if (end.answered) {
    auto prose = [reply = state.last_reply] { return visible_text(reply); };
    auto report = co_await platform::blocking(std::move(prose));
    co_return std::string(text::take_chars(report, subagent_report_chars));
  }

  // With no answer after its steps, the model is asked once more; when that reply has no prose
  // either, the last step's results are joined line by line, which gives an empty string when
  // there were none.
  auto last = co_await ask_model(request, messages, state, true);
  if (last && !last->stopped) {
    auto prose = [reply = std::move(last->text)] { return visible_text(reply); };
    auto report = co_await platform::blocking(std::move(prose));
    if (!report.empty()) co_return std::string(text::take_chars(report, subagent_report_chars));
  }
  std::string joined;
  for (const auto& line : results) {
    if (!joined.empty()) joined.push_back('\n');
    joined.append(line);
  }
  co_return joined;
}

}  // namespace qm::agent

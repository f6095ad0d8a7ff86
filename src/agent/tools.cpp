#include "agent/tools.hpp"

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "agent/agent.hpp"
#include "agent/protocol.hpp"
#include "connectors/connectors.hpp"
#include "hunks/hunks.hpp"
#include "jobs/jobs.hpp"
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
using Outcome = std::expected<std::string, std::string>;

constexpr std::size_t output_chars = 6000;
constexpr std::size_t result_chars = 1200;
constexpr std::size_t detail_chars = 400;
constexpr std::string_view stopped_delta = "\n\nStopped.";

constexpr std::size_t search_symbols = 8;
constexpr std::size_t search_files_read = 80;
constexpr std::size_t search_file_bytes = 80'000;
constexpr std::size_t search_passages = 4;

constexpr std::string_view subagent_refused = "The subagent needs a task, and it does not call another subagent.";
constexpr std::string_view subagent_status = "Subagent is reading the folder…";
constexpr std::string_view subagent_stopped = "Subagent stopped.";
constexpr std::string_view subagent_unreachable = "The subagent could not reach the model.";
constexpr std::string_view subagent_system =
    "You are a Quillmere subagent. Read the folder and report what you found. Do not write files.\n\n";
constexpr std::size_t subagent_report_chars = 1500;
constexpr std::size_t subagent_reply_chars = 400;

bool is_write(std::string_view name) { return name == "write_file" || name == "edit"; }

bool is_lookup(std::string_view name) {
  return name == "read_file" || name == "search" || name == "list_dir" || name == "recall" || name == "run" ||
         name == "extension" || name == "delegate";
}

// The subagent only looks.
bool is_subagent_tool(std::string_view name) {
  return name == "run" || name == "list_dir" || name == "search" || name == "recall" || name == "read_file";
}

// A call's arguments; anything but an object counts as an object without keys.
json::object arguments_of(const ToolCall& call) {
  boost::system::error_code error;
  auto value = json::parse(call.arguments, error);
  if (error || !value.is_object()) return {};
  return std::move(value.get_object());
}

const json::string* string_argument(const json::object& arguments, std::string_view key) {
  const auto* value = arguments.if_contains(key);
  return value != nullptr && value->is_string() ? &value->get_string() : nullptr;
}

// A missing argument, or one that is not a JSON text, is the empty text.
std::string argument(const json::object& arguments, std::string_view key) {
  const auto* value = string_argument(arguments, key);
  return value != nullptr ? std::string(*value) : std::string();
}

std::string target_of(std::string_view name, const json::object& arguments) {
  if (name == "run") return argument(arguments, "command");
  if (name == "extension") return argument(arguments, "name");
  for (std::string_view key : {"path", "query", "task"})
    if (const auto* value = string_argument(arguments, key)) return std::string(*value);
  return {};
}

struct PreparedChange {
  std::string path;  // display path
  std::int64_t checkpoint = 0;
  std::string diff;
  std::vector<std::string> hunks;
};

// The blocking half of a change: read the old text, write, record it, compare.
std::expected<PreparedChange, std::string> write_with_checkpoint(const TurnRequest& request, const std::string& path,
                                                                 const std::string& content) {
  auto current = workspace::read_text(request.workspace, path);
  std::string before = current ? std::move(*current) : std::string();
  auto written = workspace::write_text(request.workspace, path, content);
  if (!written) return std::unexpected(std::move(written.error()));
  // The write stands even when its checkpoint cannot be recorded.
  auto checkpoint = store::insert_checkpoint(request.pool, request.chat_id, *written, before);
  return PreparedChange{*written, checkpoint ? *checkpoint : 0, hunks::change_summary(before, content),
                        hunks::previews(hunks::diff_hunks(before, content))};
}

asio::awaitable<Outcome> edit_file(RunScope scope, json::object arguments) {
  auto path = argument(arguments, "path");
  auto find = argument(arguments, "find");
  if (find.empty()) co_return std::unexpected(std::string("edit needs the existing text in find"));
  auto read = [workspace = scope.request.workspace, path] { return workspace::read_text(workspace, path); };
  auto current = co_await platform::blocking(std::move(read));
  if (!current) co_return std::unexpected(std::move(current.error()));
  auto at = current->find(find);
  if (at == std::string::npos) co_return std::unexpected("could not find that text in " + path);
  current->replace(at, find.size(), argument(arguments, "replace"));
  co_return co_await apply_file_change(scope, std::move(path), std::move(*current));
}

json::array notes_json(const std::vector<store::Note>& notes) {
  json::array array;
  for (const auto& note : notes) array.push_back(store::note_json(note));
  return array;
}

asio::awaitable<Outcome> run_extension_tool(std::filesystem::path workspace, std::string name) {
  auto read = [workspace] { return project::read_extensions(workspace); };
  auto extensions = co_await platform::blocking(std::move(read));
  for (const auto& extension : extensions)
    if (extension.name == name) co_return co_await workspace::run_command(workspace, extension.command);
  co_return std::unexpected("unknown extension " + name);
}

asio::awaitable<Outcome> publish_tool(const TurnRequest& request, json::object arguments) {
  auto load = [pool = request.pool] { return store::load_connectors(pool); };
  auto connectors = co_await platform::blocking(std::move(load));
  if (!connectors) co_return std::unexpected(std::move(connectors.error().message));
  co_return co_await connectors::publish(*request.client, *connectors, argument(arguments, "platform"),
                                         argument(arguments, "title"), argument(arguments, "body"),
                                         argument(arguments, "path"), request.hosts);
}

asio::awaitable<Outcome> carry_out(RunScope scope, const std::string& name, json::object arguments) {
  const auto& request = scope.request;
  const auto& workspace = request.workspace;
  if (name == "write_file")
    co_return co_await apply_file_change(scope, argument(arguments, "path"), argument(arguments, "content"));
  if (name == "edit") co_return co_await edit_file(scope, std::move(arguments));
  if (name == "read_file") {
    auto read = [workspace, path = argument(arguments, "path")] { return workspace::read_text(workspace, path); };
    co_return co_await platform::blocking(std::move(read));
  }
  if (name == "search") {
    auto search = [workspace, &index = scope.index, query = argument(arguments, "query")] {
      return Outcome(search_workspace(workspace, index, query));
    };
    co_return co_await platform::blocking(std::move(search));
  }
  if (name == "list_dir") {
    auto list = [workspace] {
      auto tree = workspace::list_tree(workspace);
      return Outcome(tree ? json::serialize(workspace::tree_json(*tree)) : std::string("[]"));
    };
    co_return co_await platform::blocking(std::move(list));
  }
  if (name == "recall") {
    auto recall = [pool = request.pool, query = argument(arguments, "query")]() -> Outcome {
      auto notes = store::search_notes(pool, query);
      if (!notes) return std::unexpected(std::move(notes.error().message));
      return json::serialize(notes_json(*notes));
    };
    co_return co_await platform::blocking(std::move(recall));
  }
  if (name == "run") co_return co_await workspace::run_command(workspace, argument(arguments, "command"));
  if (name == "extension") co_return co_await run_extension_tool(workspace, argument(arguments, "name"));
  if (name == "remember") {
    const auto* title = string_argument(arguments, "title");
    auto remember = [pool = request.pool, title = title != nullptr ? std::string(*title) : std::string("Note"),
                     body = argument(arguments, "body")]() -> Outcome {
      auto id = store::insert_note(pool, title, body);
      if (!id) return std::unexpected(std::move(id.error().message));
      return "saved note " + std::to_string(*id);
    };
    co_return co_await platform::blocking(std::move(remember));
  }
  if (name == "publish") co_return co_await publish_tool(request, std::move(arguments));
  if (name == "delegate") co_return co_await run_subagent(scope, argument(arguments, "task"));
  co_return std::unexpected("unknown tool " + name);
}

// Carries out one call and shows it; a lookup adds its result line.
asio::awaitable<void> carry_out_and_show(RunScope scope, const ToolCall& call, std::vector<std::string>& results) {
  auto arguments = arguments_of(call);
  auto target = target_of(call.name, arguments);
  auto outcome = co_await carry_out(scope, call.name, std::move(arguments));
  std::string output = outcome ? std::move(*outcome) : "error: " + outcome.error();
  output = std::string(text::take_chars(output, output_chars));
  if (is_lookup(call.name))
    results.push_back(call.name + " " + target + ": " + std::string(text::take_chars(output, result_chars)));
  scope.request.run.events.send(
      {TurnEvent::Activity{call.name, std::move(target), std::string(text::take_chars(output, detail_chars))}});
}

std::string symbol_lines(const std::vector<codebase::Symbol>& symbols) {
  std::string lines;
  for (const auto& symbol : symbols) {
    if (!lines.empty()) lines.push_back('\n');
    lines.append(symbol.path).append(":").append(std::to_string(symbol.line)).append(" ").append(symbol.name);
  }
  return lines;
}

std::string passage_lines(const std::filesystem::path& workspace, std::string_view query) {
  auto tree = workspace::list_tree(workspace);
  if (!tree) return {};
  auto files = workspace::flatten_files(*tree);
  std::string passages;
  std::size_t found = 0;
  for (std::size_t i = 0; i < files.size() && i < search_files_read && found < search_passages; ++i) {
    auto text = workspace::read_text(workspace, files[i]);
    if (!text || text->size() > search_file_bytes) continue;
    auto best = relevant_passages(*text, query, 1);
    if (best.empty()) continue;
    if (found++ > 0) passages.append("\n---\n");
    passages.append(files[i]).append(":").append(std::to_string(best.front().line)).append("\n").append(best.front().text);
  }
  return passages;
}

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

}  // namespace

asio::awaitable<ToolOutcome> run_tools(RunScope scope, std::string reply, bool allow_changes) {
  ToolOutcome outcome;
  const auto& events = scope.request.run.events;
  auto calls = extract_tool_calls(reply);
  for (const auto& call : calls) {
    if (scope.request.run.stop.stopped()) {
      events.send({TurnEvent::Delta{std::string(stopped_delta)}});
      outcome.stopped = true;
      co_return outcome;
    }
    if (!allow_changes && is_write(call.name)) continue;
    co_await carry_out_and_show(scope, call, outcome.results);
  }
  if (!allow_changes) co_return outcome;
  auto blocks = fenced_file_blocks(reply);
  for (auto& block : blocks) {
    auto written = co_await apply_file_change(scope, block.path, std::move(block.content));
    std::string detail = written ? std::move(*written) : "error: " + written.error();
    events.send({TurnEvent::Activity{"write_file", std::move(block.path),
                                     std::string(text::take_chars(detail, detail_chars))}});
  }
  co_return outcome;
}

asio::awaitable<std::expected<std::string, std::string>> apply_file_change(RunScope scope, std::string path,
                                                                           std::string content) {
  auto write = [&request = scope.request, path, content = std::move(content)] {
    return write_with_checkpoint(request, path, content);
  };
  auto change = co_await platform::blocking(std::move(write));
  if (!change) co_return std::unexpected(std::move(change.error()));
  auto& written = scope.state.files_written;
  if (std::find(written.begin(), written.end(), change->path) == written.end()) written.push_back(change->path);
  scope.request.run.events.send(
      {TurnEvent::File{change->path, change->checkpoint, std::move(change->diff), std::move(change->hunks)}});
  co_return "wrote " + change->path;
}

std::string search_workspace(const std::filesystem::path& workspace, const std::vector<codebase::Symbol>& index,
                             std::string_view query) {
  return "index:\n" + symbol_lines(matching_symbols(index, query, search_symbols)) + "\npassages:\n" +
         passage_lines(workspace, query) + "\nfiles:\n" + hit_lines(workspace, query);
}

asio::awaitable<std::string> run_subagent(RunScope scope, std::string task) {
  if (text::trim(task).empty() || scope.request.subagent) co_return std::string(subagent_refused);
  const auto& run = scope.request.run;
  jobs::send_status(run.events, *run.jobs, run.run_id, subagent_status);

  TurnRequest request = scope.request;
  request.message = task;
  request.subagent = true;
  auto limits = scope.limits;
  limits.steps = request.route == Route::claude || request.model == "deep" ? 3 : 2;
  auto describe = [&request, limits, &index = scope.index] { return build_context(request, limits, index); };
  auto description = co_await platform::blocking(std::move(describe));
  auto messages = subagent_messages(description, task);

  RunState state;
  RunScope own{request, state, scope.index, limits};
  std::vector<std::string> results;
  for (int step = 0; step < limits.steps; ++step) {
    if (run.stop.stopped()) co_return std::string(subagent_stopped);
    auto reply = co_await call_model(request, messages);
    if (!reply) co_return std::string(subagent_unreachable);
    if (reply->stopped) co_return std::string(subagent_stopped);
    results.clear();
    auto calls = extract_tool_calls(reply->text);
    for (const auto& call : calls) {
      if (run.stop.stopped()) co_return std::string(subagent_stopped);
      if (is_subagent_tool(call.name)) co_await carry_out_and_show(own, call, results);
    }
    if (results.empty()) co_return std::string(text::take_chars(visible_text(reply->text), subagent_report_chars));
    messages.push_back(json::object{{"role", "assistant"},
                                    {"content", text::take_chars(reply->text, subagent_reply_chars)}});
    messages.push_back(json::object{{"role", "user"}, {"content", results_message(results, false)}});
  }
  auto last = co_await call_model(request, messages);
  if (last && !last->stopped) {
    auto report = visible_text(last->text);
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

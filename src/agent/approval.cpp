/*
 * Decides whether an agent tool call may go ahead or must wait for the user's word, and guards
 * which workspace paths a write may touch. `hold_call` sends each tool by name: a plan run refuses
 * commands and changes outright, "run" and "extension" commands go through `hold_command`, and
 * "publish" goes through `hold_post`, while `hold_write` covers file writes. Each holder reads the
 * consent settings afresh. It skips asking when approvals are set to auto or the chat already
 * allows the same key, and otherwise asks through the jobs approval book and records a "chat" or
 * "always" answer. A returned string is the refusal text for the model, and nothing means the call
 * may run.
 */
#include "agent/approval.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "changes/changes.hpp"
#include "files/files.hpp"
#include "jobs/jobs.hpp"
#include "platform/blocking.hpp"
#include "platform/process.hpp"
#include "project/project.hpp"
#include "store/settings.hpp"
#include "text/utf8.hpp"
#include "workspace/command.hpp"

namespace qm::agent {

namespace {

namespace asio = boost::asio;
namespace json = boost::json;

// A command holding any of these is never allowed by a prefix, so "git status; rm x" cannot ride
// on an allowed "git status".
constexpr std::string_view chaining_characters = ";&|`$<>()\r\n";
constexpr std::size_t post_preview_lines = 3;
constexpr std::chrono::seconds git_config_limit{10};
constexpr std::string_view allowed_status = "Allowed; working…";
constexpr std::string_view allowed_not_status = "Not allowed; working…";

// The parts of a workspace path: "/" and "\" both separate, empty parts and "." left out.
std::vector<std::string_view> path_parts(std::string_view path) {
  // The loop runs while `start <= path.size()` so the part after the last separator is read too,
  // e.g. "a//./b\c" gives "a", "b", "c".
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    auto part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

// A part as Windows reads it: ASCII case folded, trailing dots and spaces dropped.
std::string as_windows_reads(std::string_view part) {
  // For example, "GIT~1. " reads as "git~1", and a part made only of dots and spaces reads as
  // empty.
  auto end = part.find_last_not_of(". ");
  return text::ascii_lower(end == std::string_view::npos ? std::string_view() : part.substr(0, end + 1));
}

bool names_git_folder(std::string_view part) {
  auto name = as_windows_reads(part);
  return name == ".git" || name == "git~1";  // the second: its short 8.3 name
}

// Compares part by part with Windows folding. An empty folder never matches, so an unset hooks
// path refuses nothing.
bool starts_with_parts(const std::vector<std::string_view>& path, const std::vector<std::string_view>& folder) {
  if (folder.empty() || folder.size() > path.size()) return false;
  return std::equal(folder.begin(), folder.end(), path.begin(),
                    [](std::string_view a, std::string_view b) { return as_windows_reads(a) == as_windows_reads(b); });
}

struct Consent {
  bool ask = true;
  std::string prefixes;
};

// Whether to ask at all, and the prefixes the user always allows; read afresh for every call.
asio::awaitable<Consent> read_consent(const store::Pool& pool) {
  // The pool is copied into the lambda, so the read can run off the event loop through
  // `platform::blocking`.
  auto read = [pool] { return Consent{asks_first(pool), store::setting_or(pool, allowed_commands_setting, "")}; };
  co_return co_await platform::blocking(std::move(read));
}

// A prefix already covered by the saved ones is not added again; others go on a new line. A failed
// store is only logged, and the user's answer still stands for this call.
void save_prefix(const store::Pool& pool, std::string prefix) {
  auto saved = store::setting_or(pool, allowed_commands_setting, "");
  if (allowed_by_prefixes(prefix, saved)) return;
  if (!saved.empty() && !saved.ends_with('\n')) saved.push_back('\n');
  saved += prefix;
  if (auto stored = store::set_setting(pool, allowed_commands_setting, saved); !stored)
    spdlog::warn("an always-allowed prefix was not saved: {}", stored.error().message);
}

// Sends the call to the user and waits for the word; the job reads "Waiting
// for approval" meanwhile.
asio::awaitable<jobs::Answer> ask_user(const RunScope& scope, jobs::ApprovalAsk ask) {
  // Fills in the chat and the reason, shows the waiting status while the approval book waits, then
  // shows whether the call was allowed.
  const auto& run = scope.request.run;
  ask.chat_id = scope.request.chat_id;
  ask.reason = scope.state.call_reason;
  jobs::send_status(run.events, *run.jobs, run.run_id, waiting_status);
  auto answer = co_await run.jobs->approvals.ask(std::move(ask), run.stop, run.events);
  auto said = answer.decision == jobs::Decision::deny ? allowed_not_status : allowed_status;
  jobs::send_status(run.events, *run.jobs, run.run_id, said);
  co_return answer;
}

// A command of the agent or of an extension: allowed already, or asked for.
asio::awaitable<std::optional<std::string>> hold_command(const RunScope& scope, std::string tool, std::string command) {
  // The guard refuses it anyway, with its own sentence.
  if (workspace::check_command(command)) co_return std::nullopt;
  const auto& request = scope.request;
  auto& book = request.run.jobs->approvals;
  auto consent = co_await read_consent(request.pool);
  // The chat allowance key is the exact command text, so "allow in chat" covers only the same
  // command string later.
  auto key = "command:" + command;
  // Asking is skipped when approvals are set to auto, when a saved prefix covers the command, or
  // when this chat already allowed it.
  if (!consent.ask || allowed_by_prefixes(command, consent.prefixes) || book.allowed_in_chat(request.chat_id, key))
    co_return std::nullopt;
  jobs::ApprovalAsk ask{.tool = std::move(tool), .command = command, .commands = true};
  auto answer = co_await ask_user(scope, std::move(ask));
  switch (answer.decision) {
    case jobs::Decision::deny:
      co_return std::string(command_not_allowed);
    case jobs::Decision::chat:
      book.allow_in_chat(request.chat_id, std::move(key));
      break;
    case jobs::Decision::always: {
      // The user's prefix is trimmed, and a blank one falls back to the command's first two words,
      // e.g. "cargo build --release" saves "cargo build".
      auto prefix = std::string(text::trim(answer.prefix));
      if (prefix.empty()) prefix = first_words(command);
      auto save = [pool = request.pool, prefix = std::move(prefix)] {
        save_prefix(pool, prefix);
        return true;
      };
      co_await platform::blocking(std::move(save));
      break;
    }
    // Once allows this call only; nothing is recorded.
    case jobs::Decision::once:
      break;
  }
  co_return std::nullopt;
}

// "platform: title", then the first lines of the post.
std::string post_preview(const json::object& arguments) {
  // For example, platform "blog", title "T" and a five-line body give "blog: T" followed by the
  // body's first three lines.
  std::string shown = argument(arguments, "platform") + ": " + argument(arguments, "title");
  auto body = argument(arguments, "body");
  auto lines = text::split_lines(body);
  for (std::size_t i = 0; i < lines.size() && i < post_preview_lines; ++i) shown.append("\n").append(lines[i]);
  return shown;
}

asio::awaitable<std::optional<std::string>> hold_post(const RunScope& scope, const json::object& arguments) {
  const auto& request = scope.request;
  auto& book = request.run.jobs->approvals;
  auto consent = co_await read_consent(request.pool);
  // The key holds only the platform, so a chat allowance covers every later post to that platform
  // in the chat. Saved prefixes play no part for posts.
  auto key = "publish:" + argument(arguments, "platform");
  if (!consent.ask || book.allowed_in_chat(request.chat_id, key)) co_return std::nullopt;
  jobs::ApprovalAsk ask{.tool = std::string("publish"), .command = post_preview(arguments)};
  auto answer = co_await ask_user(scope, std::move(ask));
  if (answer.decision == jobs::Decision::deny) co_return std::string(post_not_allowed);
  if (answer.decision == jobs::Decision::chat) book.allow_in_chat(request.chat_id, std::move(key));
  co_return std::nullopt;
}

}  // namespace

// Any value but "auto", including a missing setting, means ask first.
bool asks_first(const store::Pool& pool) { return store::setting_or(pool, approvals_setting, "ask") != "auto"; }

// Both sides are trimmed, and the prefix must end at a word boundary: "git status" allows "git
// status -s" and "git status" itself, but not "git statusx".
bool prefix_allows(std::string_view command, std::string_view prefix) {
  command = text::trim(command);
  prefix = text::trim(prefix);
  if (prefix.empty() || command.find_first_of(chaining_characters) != std::string_view::npos) return false;
  if (!command.starts_with(prefix)) return false;
  if (command.size() == prefix.size()) return true;
  char next = command[prefix.size()];
  return next == ' ' || next == '\t';
}

bool allowed_by_prefixes(std::string_view command, std::string_view prefixes) {
  auto lines = text::split_lines(prefixes);
  return std::any_of(lines.begin(), lines.end(), [command](std::string_view line) { return prefix_allows(command, line); });
}

// At most two words, joined by one space; a blank command gives an empty prefix.
std::string first_words(std::string_view command) {
  auto words = text::split_white_space(command);
  std::string prefix;
  for (std::size_t i = 0; i < words.size() && i < 2; ++i) {
    if (i > 0) prefix.push_back(' ');
    prefix.append(words[i]);
  }
  return prefix;
}

// Checks a prefix the user typed; nothing back means it may be saved.
std::optional<std::string_view> prefix_refusal(std::string_view prefix) {
  prefix = text::trim(prefix);
  if (prefix.empty()) return "The prefix is empty.";
  if (prefix.find_first_of(chaining_characters) != std::string_view::npos)
    return "A prefix cannot hold ; & | ` $ < > ( ) or a line break.";
  return std::nullopt;
}

asio::awaitable<std::optional<std::string>> hold_call(RunScope scope, const Tool& tool, const json::object& arguments) {
  const auto& request = scope.request;
  bool command = tool.name == "run" || tool.name == "extension";
  bool change = tool.name == "publish" || tool.name == "remember";
  // A plan run refuses these before any consent is read.
  if (request.plan && command) co_return std::string(plan_runs_nothing);
  if (request.plan && change) co_return std::string(plan_changes_nothing);
  if (tool.name == "run") co_return co_await hold_command(scope, "run", argument(arguments, "command"));
  if (tool.name == "extension") {
    // The extensions are read from the workspace off the event loop, and the first one whose name
    // matches has its command asked for.
    auto read = [workspace = request.workspace] { return project::read_extensions(workspace); };
    auto extensions = co_await platform::blocking(std::move(read));
    auto name = argument(arguments, "name");
    for (auto& extension : extensions)
      if (extension.name == name) co_return co_await hold_command(scope, "extension", std::move(extension.command));
    co_return std::nullopt;  // unknown: the tool says so
  }
  if (tool.name == "publish") co_return co_await hold_post(scope, arguments);
  co_return std::nullopt;
}

// Asks git for core.hooksPath in the workspace; a failing or blank read gives "". A relative value
// is returned as git gave it, in generic form; an absolute one only when it lies inside the
// workspace, e.g. "/ws/tools/hooks" in "/ws" gives "tools/hooks".
asio::awaitable<std::string> hooks_folder(std::filesystem::path workspace) {
  std::vector<std::string> arguments{"config", "--get", "core.hooksPath"};
  platform::ProgramCall call{"git", std::move(arguments)};
  auto read = co_await platform::run_process(std::move(call), workspace, git_config_limit);
  if (!read || read->exit_code != 0) co_return std::string();
  std::filesystem::path folder(std::string(text::trim(read->out)));
  if (folder.empty()) co_return std::string();
  if (folder.is_relative()) co_return folder.generic_string();
  auto inside = folder.lexically_normal().lexically_relative(workspace.lexically_normal());
  // An empty result means there is no relative form, and a leading ".." means the folder is
  // outside the workspace; both count as no hooks folder.
  if (inside.empty() || *inside.begin() == "..") co_return std::string();
  co_return inside.generic_string();
}

// Refuses a path with any part that reads as the git folder, e.g. "src/.GIT./x", or one that lies
// under the hooks folder.
std::optional<std::string_view> forbidden_write(std::string_view relative, std::string_view hooks) {
  auto parts = path_parts(relative);
  if (std::any_of(parts.begin(), parts.end(), names_git_folder)) return git_write_refused;
  if (starts_with_parts(parts, path_parts(hooks))) return hooks_write_refused;
  return std::nullopt;
}

// True for anything under a top-level ".quillmere" folder or for the top-level rules file. The
// shared rules file counts only while no regular rules file exists. Names are compared with
// Windows folding.
bool steers_later_runs(const std::filesystem::path& workspace, std::string_view relative) {
  auto parts = path_parts(relative);
  if (parts.empty()) return false;
  if (as_windows_reads(parts.front()) == ".quillmere") return true;
  if (parts.size() != 1) return false;
  auto name = as_windows_reads(parts.front());
  if (name == text::ascii_lower(project::rules_file)) return true;
  // AGENTS.md is read while there is no QUILLMERE.md, and would be once written.
  auto ours = files::locate(workspace, project::rules_file);
  return name == text::ascii_lower(project::shared_rules_file) &&
         !(ours && ours->type == std::filesystem::file_type::regular);
}

// The chat key is the path, and the user sees a change summary built from the text before and the
// new content.
asio::awaitable<std::optional<std::string>> hold_write(RunScope scope, std::string path, std::string before,
                                                       std::string content) {
  const auto& request = scope.request;
  auto& book = request.run.jobs->approvals;
  auto consent = co_await read_consent(request.pool);
  auto key = "write:" + path;
  if (!consent.ask || book.allowed_in_chat(request.chat_id, key)) co_return std::nullopt;
  changes::Change change{path, std::move(before), std::move(content)};
  jobs::ApprovalAsk ask{.tool = std::string("write_file"), .command = path, .diff = changes::summary_of(change)};
  auto answer = co_await ask_user(scope, std::move(ask));
  if (answer.decision == jobs::Decision::deny) co_return std::string(change_not_allowed);
  if (answer.decision == jobs::Decision::chat) book.allow_in_chat(request.chat_id, std::move(key));
  co_return std::nullopt;
}

}  // namespace qm::agent

#include <boost/json/array.hpp>

#include <set>
#include <span>

#include "files/files.hpp"
#include "gitops/gitops.hpp"
#include "text/utf8.hpp"
#include "workspace/command.hpp"

namespace qm::gitops {

namespace {

namespace json = boost::json;
using Text = std::expected<std::string, std::string>;

constexpr std::string_view not_a_repository = "This folder is not a git repository.";
constexpr std::string_view path_outside = "That path is not in this folder.";
constexpr std::string_view blame_failed = "Git could not blame that file.";
constexpr std::string_view write_message = "Write a commit message.";
constexpr std::string_view short_message = "Use one short commit message.";
constexpr std::string_view one_line_title = "Use a one-line pull request title.";
constexpr std::string_view no_paths = "Tick the files to commit.";
constexpr std::string_view too_many_paths = "Commit at most 200 files at a time.";
constexpr std::string_view diff_failed = "Git could not show the changes of that file.";
constexpr std::string_view diff_cut = "(The rest of the changes is not shown.)";

constexpr std::size_t blame_chars = 6000;
constexpr std::size_t message_bytes = 200;
constexpr std::size_t title_bytes = 120;
constexpr std::size_t body_chars = 4000;
constexpr std::size_t most_paths = 200;
constexpr std::size_t diff_chars = 200000;

// The blank-separated words of `line`, one argument each.
std::vector<std::string> words(std::string_view line) {
  std::vector<std::string> arguments;
  while (!line.empty()) {
    auto blank = line.find(' ');
    arguments.emplace_back(line.substr(0, blank));
    line = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
  }
  return arguments;
}

// Git starts programs that a repository's configuration names on its own:
// the file system monitor, hooks (post-index-change), the signature programs
// of log.showSignature, the pager, and the submodule summary. The Git pane's
// reads turn each off on the command line, ahead of the command; the
// filters and diff drivers of .gitattributes are turned off by name
// (read_options). Git hands these settings on to the git it starts inside a
// submodule.
constexpr std::string_view read_settings[] = {
    "core.fsmonitor=false", "core.hooksPath=/dev/null", "log.showSignature=false", "gpg.program=",
    "gpg.openpgp.program=", "gpg.x509.program=",        "gpg.ssh.program=",        "status.submoduleSummary=false",
};

constexpr std::string_view unreadable_config =
    "This repository's configuration names filters that cannot all be turned off, so git was not run.";
// More drivers than any real repository names would not fit on a command line.
constexpr std::size_t most_drivers = 100;

constexpr std::string_view filter_blanks[] = {".clean=", ".smudge=", ".process=", ".required=false"};
constexpr std::string_view diff_blanks[] = {".textconv=", ".command="};

// The options that make a read run nothing the repository names: the fixed
// settings, then each filter and diff driver that `listed` (the names of
// `git config -z --name-only --get-regexp`) holds, with its commands
// blanked. A driver whose name holds "=" cannot be named on the command line
// (nor can hundreds of drivers), so then the read is refused instead.
std::expected<std::vector<std::string>, std::string> options_for(std::string_view listed) {
  std::vector<std::string> options{"--no-pager", "--no-optional-locks"};
  auto setting = [&options](std::string value) {
    options.emplace_back("-c");
    options.push_back(std::move(value));
  };
  for (auto value : read_settings) setting(std::string(value));
  std::set<std::string_view> done;
  while (!listed.empty()) {
    auto end = listed.find('\0');
    auto name = listed.substr(0, end);
    listed = end == std::string_view::npos ? std::string_view() : listed.substr(end + 1);
    auto first = name.find('.');
    auto last = name.rfind('.');
    if (first == last) continue;         // no driver: "diff.renames"
    auto driver = name.substr(0, last);  // "filter.<name>" or "diff.<name>"
    if (!done.insert(driver).second) continue;
    if (done.size() > most_drivers || driver.find('=') != std::string_view::npos)
      return std::unexpected(std::string(unreadable_config));
    auto blanks = driver.starts_with("filter.") ? std::span<const std::string_view>(filter_blanks)
                                                : std::span<const std::string_view>(diff_blanks);
    for (auto key : blanks) setting(std::string(driver) + std::string(key));
  }
  return options;
}

// options_for the workspace's repository; listing the drivers runs nothing.
boost::asio::awaitable<std::expected<std::vector<std::string>, std::string>> read_options(
    std::filesystem::path workspace) {
  std::vector<std::string> list_drivers{"--no-pager",  "config",       "-z",
                                        "--name-only", "--get-regexp", "^(filter|diff)\\."};
  auto listed = co_await run_program(std::move(workspace), "git", std::move(list_drivers));
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  co_return options_for(listed->out);
}

// `options` then the words of `line`.
std::vector<std::string> with_words(std::vector<std::string> options, std::string_view line) {
  for (auto& word : words(line)) options.push_back(std::move(word));
  return options;
}

// Told by the exit code: the report's own "(exit 0)" is cut off when the
// report is long, as a blame of a file of a few hundred lines is.
bool succeeded(const ProgramReport& report) { return report.exit_code == 0; }

Text report_text(const std::expected<ProgramReport, std::string>& run) {
  if (!run) return std::unexpected(run.error());
  return run->text;
}

json::object status_failure(std::string_view error) { return {{"ok", false}, {"error", error}}; }

json::object status_reply(const ProgramReport& head, const ProgramReport& status) {
  auto lines = text::split_lines(head.text);
  std::string_view branch = lines.empty() ? std::string_view() : text::trim(lines.front());
  return {{"ok", true}, {"branch", branch}, {"files", changed_files(status.out)}};
}

json::object log_failure(std::string_view error) {
  return {{"ok", false}, {"entries", json::array()}, {"error", error}};
}

json::object log_reply(const ProgramReport& log) {
  json::array entries;
  for (auto line : text::split_lines(log.text))
    if (!line.starts_with("(exit")) entries.emplace_back(line);
  return {{"ok", true}, {"entries", std::move(entries)}};
}

// The path git gets for `path`, a client's path: the one the guard resolves,
// relative to the workspace. Git takes an absolute path anywhere in its
// repository, which may reach past the workspace folder, and links are
// followed only as far as they stay inside the workspace.
Text git_path(const std::filesystem::path& workspace, std::string_view path) {
  if (path.empty() || path.find("..") != std::string_view::npos || path.find('\n') != std::string_view::npos)
    return std::unexpected(std::string(path_outside));
  auto inside = files::locate(workspace, path);
  if (!inside) return std::unexpected(std::string(path_outside));
  auto shown = files::display_path(workspace, inside->full);
  return shown.empty() ? std::string(".") : shown;
}

boost::asio::awaitable<Text> blame_text(std::filesystem::path workspace, std::string path) {
  auto file = git_path(workspace, path);
  if (!file) co_return std::unexpected(std::move(file.error()));
  auto options = co_await read_options(workspace);
  if (!options) co_return std::unexpected(std::move(options.error()));
  // "--" keeps a path that begins with "-" from being read as an option.
  auto arguments = with_words(std::move(*options), "blame --no-textconv --date=short --");
  arguments.push_back(std::move(*file));
  auto blame = co_await run_program(std::move(workspace), "git", std::move(arguments));
  if (!blame) co_return std::unexpected(std::move(blame.error()));
  if (!succeeded(*blame)) co_return std::unexpected(std::string(blame_failed));
  co_return std::string(text::take_chars(blame->text, blame_chars));
}

// The diff's text, cut to diff_chars with a last line that says so.
std::string cut_diff(std::string_view out) {
  auto kept = text::take_chars(out, diff_chars);
  if (kept.size() == out.size()) return std::string(out);
  return std::string(kept) + "\n" + std::string(diff_cut);
}

json::object diff_reply(const std::string& path, std::string_view diff, bool untracked) {
  return {{"ok", true}, {"path", path}, {"untracked", untracked}, {"diff", cut_diff(diff)}};
}

// The read options, the words of `line`, then `tail`.
std::vector<std::string> read_call(std::vector<std::string> options, std::string_view line, std::string_view first,
                                   std::string_view second = {}) {
  auto arguments = with_words(std::move(options), line);
  arguments.emplace_back(first);
  if (!second.empty()) arguments.emplace_back(second);
  return arguments;
}

// What `path` changed since the last commit, staged or not; an untracked
// file shows whole as added, an untracked folder as the list of its files.
// Pathspecs are literal: "*.txt" names one file, not every text file.
boost::asio::awaitable<std::expected<json::object, std::string>> diff_of(std::filesystem::path workspace,
                                                                         std::string path) {
  auto file = git_path(workspace, path);
  if (!file) co_return std::unexpected(std::move(file.error()));
  auto located = files::locate(workspace, *file);
  bool regular = located && located->type == std::filesystem::file_type::regular;
  auto options = co_await read_options(workspace);
  if (!options) co_return std::unexpected(std::move(options.error()));
  auto tracked = co_await run_program(
      workspace, "git",
      read_call(*options, "--literal-pathspecs -c core.quotePath=false diff --no-ext-diff --no-textconv --no-color HEAD --",
                *file));
  if (!tracked) co_return std::unexpected(std::move(tracked.error()));
  if (!succeeded(*tracked)) co_return std::unexpected(std::string(diff_failed));
  if (!tracked->out.empty()) co_return diff_reply(*file, tracked->out, false);

  auto others = co_await run_program(
      workspace, "git",
      read_call(*options, "--literal-pathspecs -c core.quotePath=false ls-files --others --exclude-standard --",
                *file));
  if (!others) co_return std::unexpected(std::move(others.error()));
  if (!succeeded(*others)) co_return std::unexpected(std::string(diff_failed));
  if (others->out.empty()) co_return diff_reply(*file, "", false);
  if (!regular) co_return diff_reply(*file, others->out, true);
  // Against the empty file: git says 1 when the two differ, as they do here.
  auto added = co_await run_program(
      std::move(workspace), "git",
      read_call(std::move(*options), "diff --no-index --no-ext-diff --no-textconv --no-color --",
                "/dev/null", *file));
  if (!added) co_return std::unexpected(std::move(added.error()));
  if (added->exit_code > 1) co_return std::unexpected(std::string(diff_failed));
  co_return diff_reply(*file, added->out, true);
}

// Without `paths`, stages everything and commits it; the add step's exit code
// is not judged. With them, stages and commits those paths alone, and a
// failed add (a path git does not know) stops before the commit.
boost::asio::awaitable<Text> commit_text(std::filesystem::path workspace, std::string message,
                                         std::optional<std::vector<std::string>> paths) {
  std::string trimmed(text::trim(message));
  if (trimmed.empty()) co_return std::unexpected(std::string(write_message));
  if (trimmed.size() > message_bytes || trimmed.find_first_of("\r\n") != std::string::npos)
    co_return std::unexpected(std::string(short_message));
  if (!paths) {
    auto add = co_await run_program(workspace, "git", words("add -A"));
    if (!add) co_return std::unexpected(std::move(add.error()));
    auto arguments = words("commit -m");
    arguments.push_back(std::move(trimmed));
    auto commit = co_await run_program(std::move(workspace), "git", std::move(arguments));
    if (!commit) co_return std::unexpected(std::move(commit.error()));
    co_return add->text + "\n" + commit->text;
  }
  if (paths->empty()) co_return std::unexpected(std::string(no_paths));
  if (paths->size() > most_paths) co_return std::unexpected(std::string(too_many_paths));
  std::vector<std::string> files;
  for (const auto& path : *paths) {
    auto file = git_path(workspace, path);
    if (!file) co_return std::unexpected(std::move(file.error()));
    files.push_back(std::move(*file));
  }
  // Literal pathspecs, each after "--": a path is never an option or a pattern.
  auto add_arguments = words("--literal-pathspecs add --");
  add_arguments.insert(add_arguments.end(), files.begin(), files.end());
  auto add = co_await run_program(workspace, "git", std::move(add_arguments));
  if (!add) co_return std::unexpected(std::move(add.error()));
  if (!succeeded(*add)) co_return add->text;
  auto arguments = words("--literal-pathspecs commit -m");
  arguments.push_back(std::move(trimmed));
  arguments.emplace_back("--");
  arguments.insert(arguments.end(), files.begin(), files.end());
  auto commit = co_await run_program(std::move(workspace), "git", std::move(arguments));
  if (!commit) co_return std::unexpected(std::move(commit.error()));
  co_return add->text + "\n" + commit->text;
}

boost::asio::awaitable<Text> pull_request_text(std::filesystem::path workspace, std::string title, std::string body) {
  std::string trimmed(text::trim(title));
  if (trimmed.empty() || trimmed.size() > title_bytes || trimmed.find('\n') != std::string::npos)
    co_return std::unexpected(std::string(one_line_title));
  auto arguments = words("pr create --title");
  arguments.push_back(std::move(trimmed));
  arguments.emplace_back("--body");
  arguments.emplace_back(text::take_chars(body, body_chars));
  auto created = co_await run_program(std::move(workspace), "gh", std::move(arguments));
  co_return report_text(created);
}

}  // namespace

boost::asio::awaitable<json::object> git_status(std::filesystem::path workspace) {
  auto options = co_await read_options(workspace);
  if (!options) co_return status_failure(options.error());
  auto head = co_await run_program(workspace, "git", with_words(*options, "rev-parse --abbrev-ref HEAD"));
  if (!head) co_return status_failure(head.error());
  if (!succeeded(*head)) co_return status_failure(not_a_repository);
  // Names outside ASCII are listed as they are, not as octal escapes. A
  // submodule counts as changed when its commit moved: git would look
  // inside it with the submodule's own configuration.
  auto status = co_await run_program(
      std::move(workspace), "git",
      with_words(std::move(*options), "-c core.quotePath=false status --porcelain --ignore-submodules=dirty"));
  if (!status) co_return status_failure(status.error());
  co_return status_reply(*head, *status);
}

boost::asio::awaitable<json::object> git_log(std::filesystem::path workspace) {
  auto options = co_await read_options(workspace);
  if (!options) co_return log_failure(options.error());
  auto log = co_await run_program(std::move(workspace), "git",
                                  with_words(std::move(*options), "log -12 --oneline --no-ext-diff --no-textconv"));
  if (!log) co_return log_failure(log.error());
  if (!succeeded(*log)) co_return log_failure(not_a_repository);
  co_return log_reply(*log);
}

boost::asio::awaitable<json::object> git_blame(std::filesystem::path workspace, std::string path) {
  auto blame = co_await blame_text(std::move(workspace), std::move(path));
  co_return workspace::command_reply(blame);
}

boost::asio::awaitable<json::object> git_diff(std::filesystem::path workspace, std::string path) {
  auto diff = co_await diff_of(std::move(workspace), std::move(path));
  if (!diff) co_return json::object{{"ok", false}, {"error", diff.error()}};
  co_return std::move(*diff);
}

boost::asio::awaitable<json::object> git_commit(std::filesystem::path workspace, std::string message,
                                                std::optional<std::vector<std::string>> paths) {
  auto commit = co_await commit_text(std::move(workspace), std::move(message), std::move(paths));
  co_return workspace::command_reply(commit);
}

boost::asio::awaitable<json::object> git_push(std::filesystem::path workspace) {
  auto push = co_await run_program(std::move(workspace), "git", words("push"));
  co_return workspace::command_reply(report_text(push));
}

boost::asio::awaitable<json::object> git_pull_request(std::filesystem::path workspace, std::string title,
                                                      std::optional<std::string> body) {
  auto created = co_await pull_request_text(std::move(workspace), std::move(title), body.value_or(std::string()));
  co_return workspace::command_reply(created);
}

}  // namespace qm::gitops

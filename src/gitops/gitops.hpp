// Git for the side pane and the editor: the runner that every git and gh call
// goes through, and the endpoints on the workspace repository. There is no git
// library; each operation runs the program in the workspace folder and reads
// its text output.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::gitops {

struct ProgramReport {
  // Standard output and standard error, each trimmed, with a line feed
  // between them, then a line feed and "(exit N)"; at most 8000 characters.
  std::string text;
  std::string out;  // the standard output as the program printed it, decoded
  int exit_code = 0;
};

// Runs `program`, looked up on the search path, with exactly `arguments` in
// `folder` for at most 45 seconds. A program that exits with a code other
// than 0 still gives a report; failures are "{program} is not available",
// "{program} timed out" or the system's text.
boost::asio::awaitable<std::expected<ProgramReport, std::string>> run_program(std::filesystem::path folder,
                                                                              std::string program,
                                                                              std::vector<std::string> arguments);

// The changed files in `git status --porcelain` output, at most 80, each
// {"path", "status"}: two status columns, a blank, then the path (quotes
// around it dropped).
boost::json::array changed_files(std::string_view out);

// The endpoints, each answering its reply object.
boost::asio::awaitable<boost::json::object> git_status(std::filesystem::path workspace);
boost::asio::awaitable<boost::json::object> git_log(std::filesystem::path workspace);
boost::asio::awaitable<boost::json::object> git_blame(std::filesystem::path workspace, std::string path);
// What `path` changed since the last commit: {"ok", "path", "untracked",
// "diff"}, the diff being git's unified text (an untracked file against the
// empty file, an untracked folder as the list of its files); or {"ok":
// false, "error"}.
boost::asio::awaitable<boost::json::object> git_diff(std::filesystem::path workspace, std::string path);
// Without `paths` commits everything (`git add -A`); with them, those paths alone.
boost::asio::awaitable<boost::json::object> git_commit(std::filesystem::path workspace, std::string message,
                                                       std::optional<std::vector<std::string>> paths);
boost::asio::awaitable<boost::json::object> git_push(std::filesystem::path workspace);
boost::asio::awaitable<boost::json::object> git_pull_request(std::filesystem::path workspace, std::string title,
                                                             std::optional<std::string> body);

}  // namespace qm::gitops

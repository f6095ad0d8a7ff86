// The tools a model reply may call: writes with a checkpoint before each
// change, lookups whose results go back to the model, notes, commands,
// extensions, publishing and a read-only subagent. Every call carried out is
// shown as an Activity event; every write also as a File event.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/context.hpp"
#include "agent/run.hpp"
#include "codebase/codebase.hpp"

namespace qm::agent {

// What one run's tools work with; the referenced records outlive every call.
struct RunScope {
  const TurnRequest& request;
  RunState& state;
  const std::vector<codebase::Symbol>& index;
  AgentLimits limits;
};

struct ToolOutcome {
  std::vector<std::string> results;  // the lookup result lines, in call order
  bool stopped = false;              // the stop signal cut the calls short
};

// Carries out the calls of `reply` in order (writes only when changes are
// allowed), then, when they are, the fenced blocks that name a file.
boost::asio::awaitable<ToolOutcome> run_tools(RunScope scope, std::string reply, bool allow_changes);

// Writes `content` as the file's whole text after recording its old text as
// a checkpoint, sends the File event and gives "wrote {path}".
boost::asio::awaitable<std::expected<std::string, std::string>> apply_file_change(RunScope scope, std::string path,
                                                                                 std::string content);

// The search tool's text: matching index records, up to four relevant
// passages of the first 80 files, and the line search's hits. Blocks.
std::string search_workspace(const std::filesystem::path& workspace, const std::vector<codebase::Symbol>& index,
                             std::string_view query);

// Hands a reading task to a subagent that may only look (read, search, list,
// recall, run) and gives its report.
boost::asio::awaitable<std::string> run_subagent(RunScope scope, std::string task);

}  // namespace qm::agent

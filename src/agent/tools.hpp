// The tools a model reply may call, in one table: writes with a checkpoint
// before each change, lookups whose results go back to the model, notes,
// commands, extensions, publishing and a read-only subagent. Every call
// carried out is shown as an Activity event; every write also as a File
// event.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/context.hpp"
#include "agent/run.hpp"
#include "codebase/codebase.hpp"
#include "model/model.hpp"

namespace qm::agent {

// What one run's tools work with; the referenced records outlive every call.
struct RunScope {
  const TurnRequest& request;
  RunState& state;
  const std::vector<codebase::Symbol>& index;
  AgentLimits limits;
};

using ToolResult = std::expected<std::string, std::string>;

struct Tool {
  enum class Kind {
    write,   // changes a file; only when the message asks for a change
    lookup,  // its result goes back to the model
    action,  // done and shown, nothing sent back
  };
  std::string_view name;
  Kind kind;
  bool subagent;  // the read-only subagent may call it
  boost::asio::awaitable<ToolResult> (*run)(RunScope scope, boost::json::object arguments);
  // The argument shown as the call's target; empty: the first of "path",
  // "query" and "task".
  std::string_view target;
  // Its sentences of the system prompt, in order.
  std::span<const std::string_view> prompt;
  // What it does and a JSON Schema of its arguments, for native tool calls.
  std::string_view description;
  std::string_view parameters;
};

// A call's text argument; a missing one, or one that is not a JSON text, is the empty text.
std::string argument(const boost::json::object& arguments, std::string_view key);

// The eleven tools, in the order the system prompt describes them.
std::span<const Tool> tools();

// The tool of that name, or nothing.
const Tool* find_tool(std::string_view name);

// The tools offered in the server's tool-call fields: all eleven, or those
// the read-only subagent may call.
std::span<const model::ToolOffer> offered_tools(bool subagent);

// The answer to one native call, sent back as its tool result.
struct CallAnswer {
  std::string id;
  std::string text;
};

struct ToolOutcome {
  std::vector<std::string> results;  // the result lines of text-protocol lookups, in call order
  std::vector<CallAnswer> answers;   // one for each native call, in call order
  std::size_t lookups = 0;           // lookups carried out, of either protocol
  bool stopped = false;              // the stop signal cut the calls short
};

// A reply's calls: those written in its text and those the server sent in
// its own fields.
struct ReplyCalls {
  std::string text;
  std::vector<model::NativeCall> native;
};

// Carries out the text calls of the reply in order, then its native calls
// (writes only when changes are allowed; a native call that is not carried
// out is answered with the reason), then, when changes are allowed, the
// fenced blocks that name a file.
boost::asio::awaitable<ToolOutcome> run_tools(RunScope scope, ReplyCalls reply, bool allow_changes);

// Writes `content` as the file's whole text after recording its old text as
// a checkpoint, sends the File event and gives "wrote {path}".
boost::asio::awaitable<ToolResult> apply_file_change(RunScope scope, std::string path, std::string content);

// The search tool's text: matching index records, up to four relevant
// passages of the first 80 files, and the line search's hits. Blocks.
std::string search_workspace(const std::filesystem::path& workspace, const std::vector<codebase::Symbol>& index,
                             std::string_view query);

// Hands a reading task to a subagent that may only look (read, search, list,
// recall, run) and gives its report.
boost::asio::awaitable<std::string> run_subagent(RunScope scope, std::string task);

}  // namespace qm::agent

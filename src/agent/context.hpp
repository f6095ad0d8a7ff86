// What a run may spend, by mode, and the description of the
// workspace that opens every run's system message.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "agent/run.hpp"
#include "codebase/codebase.hpp"

namespace qm::agent {

// Caps count characters; a capped text is cut without a marker.
struct AgentLimits {
  int steps;                     // model calls in the main loop
  std::size_t history_messages;  // stored messages sent to the model
  std::size_t history_chars;     // cap per stored message
  std::size_t open_file_chars;   // the file open in the editor
  std::size_t at_files;          // files marked with @ that are read
  std::size_t at_file_chars;     // cap per @ file
  std::size_t rules_chars;       // the project rules
  std::size_t context_chars;     // the whole workspace description
  int max_tokens;
};

// The row of the run's mode; plan mode takes fewer steps.
AgentLimits agent_limits(Mode mode, bool plan);

// The index records whose name or path holds a query word of `message`, at
// most `count`, in index order; the first `count` when it has no such word.
std::vector<codebase::Symbol> matching_symbols(const std::vector<codebase::Symbol>& index, std::string_view message,
                                               std::size_t count);

// "Folder: ..." with the file list, then the rules, the matching index
// records, the extensions, the open file with its relevant passages, the
// files marked with @ and the plan-mode line, cut to the limit. Blocks on the
// disk; run it on the blocking pool.
std::string build_context(const TurnRequest& request, const AgentLimits& limits,
                          const std::vector<codebase::Symbol>& index);

// What fitting the message list into the model's context left out.
struct Fitted {
  std::size_t dropped = 0;       // history messages, oldest first
  bool description_cut = false;  // the workspace description was cut
};

// Fits the message list into `budget_bytes` of JSON text: drops the history
// between the system message and the run's opening message at `opening`,
// oldest first (a call together with its answers), then cuts the system
// message after its first `prompt_bytes` (the workspace description). The
// run's own messages stay. Moves `opening` with what is dropped.
Fitted fit_messages(Messages& messages, std::size_t& opening, std::size_t prompt_bytes, std::size_t budget_bytes);

}  // namespace qm::agent

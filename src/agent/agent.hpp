// The agent: one chat run from the user's message to the final answer. It
// asks the run's model step by step, carries out the tool calls of each
// reply, keeps a build going until a small project stands, checks and fixes
// the project after a change, and words the answer.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "agent/run.hpp"
#include "agent/tools.hpp"
#include "model/stream.hpp"

namespace qm::agent {

// The answer of a run the user stopped.
inline constexpr std::string_view stopped_answer = "Stopped.";

// The fixed instruction text that opens every run's system message: how to
// write calls as JSON text, or, with native tool calls, how to use the tools.
const std::string& system_prompt(bool native = false);

// The message asks for a change: it holds a change word (ASCII case ignored).
bool asks_for_change(std::string_view message);

// The server and the model a run asks.
struct ModelAsked {
  std::string server;
  std::string model;
};
ModelAsked model_asked(const TurnRequest& request);

// One model step of the run: the Messages API or the gateway, by mode,
// offering `tools` in the server's own fields when there are any.
boost::asio::awaitable<model::Result<model::ModelReply>> call_model(const TurnRequest& request,
                                                                    const Messages& messages,
                                                                    std::span<const model::ToolOffer> tools = {});

// One step as the run's tool format asks it: with native tool calls the
// tools are offered, and a model that refuses them turns the run (and, until
// the settings change, later runs) to calls written as text, said once in
// the status line.
boost::asio::awaitable<model::Result<model::ModelReply>> ask_model(const TurnRequest& request, Messages& messages,
                                                                   RunState& state, bool read_only);

// What a kind of run decides in the step loop it shares with the others.
struct StepRules {
  int steps;                               // model calls at most
  std::size_t reply_chars;                 // of each reply, kept in the message list
  std::function<void(int step)> announce;  // before each call; may be empty
  bool read_only = false;                  // offers the subagent's tools alone
  // Carries out the calls of a reply.
  std::function<boost::asio::awaitable<ToolOutcome>(ReplyCalls reply)> carry_out;
  // The next user message, or nothing once the run has its answer.
  std::function<std::optional<std::string>(const ToolOutcome& outcome)> follow_up;
};

// Where the stop signal ended the loop.
enum class StepStop { none, before_call, in_reply, in_tools };

struct StepsEnd {
  std::optional<model::Error> error;  // the model call that failed
  StepStop stop = StepStop::none;
  bool streamed = false;  // of the reply a stop cut short
  bool answered = false;  // follow_up gave nothing, before the steps ran out
};

// Asks the model step by step: each reply's calls are carried out and the
// follow-up goes back, until the rules end it, the steps run out, a call
// fails or the run is stopped. Keeps the last reply in `state`.
boost::asio::awaitable<StepsEnd> run_steps(const TurnRequest& request, Messages& messages, RunState& state,
                                           const StepRules& rules);

// Runs the agent and gives the final answer, or the model failure that ended it.
boost::asio::awaitable<model::Result<std::string>> run_agent(TurnRequest request);

// After a run that changed files: the Rust check with up to two fix passes.
// Ends silently when there is nothing to check or the check cannot run.
boost::asio::awaitable<void> check_and_fix(RunScope scope, Messages& messages);

}  // namespace qm::agent

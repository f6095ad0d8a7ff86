// The agent: one chat run from the user's message to the final answer. It
// asks the run's model step by step, carries out the tool calls of each
// reply, keeps a build going until a small project stands, checks and fixes
// the project after a change, and words the answer.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <string>
#include <string_view>

#include "agent/model_stream.hpp"
#include "agent/run.hpp"
#include "agent/tools.hpp"

namespace qm::agent {

// The fixed instruction text that opens every run's system message.
const std::string& system_prompt();

// The message asks for a change: it holds a change word (ASCII case ignored).
bool asks_for_change(std::string_view message);

// The message asks for a build: a build verb and a build noun.
bool asks_for_build(std::string_view message);

// One model step of the run: the Messages API or the gateway, by route.
boost::asio::awaitable<std::expected<ModelReply, std::string>> call_model(const TurnRequest& request,
                                                                         const Messages& messages);

// Runs the agent and gives the final answer, or the error that ended it.
boost::asio::awaitable<std::expected<std::string, std::string>> run_agent(TurnRequest request);

// After a run that changed files: the Rust check with up to two fix passes.
// Ends silently when there is nothing to check or the check cannot run.
boost::asio::awaitable<void> check_and_fix(RunScope scope, Messages& messages);

}  // namespace qm::agent

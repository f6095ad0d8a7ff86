// POST /api/chat: starts one chat run and answers with its event stream.
#pragma once

#include <string>
#include <string_view>

#include "agent/run.hpp"
#include "app/app_state.hpp"
#include "http/router.hpp"

namespace qm::agent {

void add_routes(http::Router& router, const app::AppState& state);

// The sentence a failed run shows in the chat: the model server's silence
// worded for the user, otherwise the error's first 300 characters.
std::string server_unreachable_text(std::string_view error);

// The run after its request: the agent, then the answer stored, the job
// finished and Done sent, whatever the agent did.
boost::asio::awaitable<void> run_turn_task(TurnRequest request);

}  // namespace qm::agent

// The routes of chat runs: POST /api/chat starts one and answers with its
// event stream; GET /api/jobs lists them, POST /api/jobs/stop and
// POST /api/stop stop them; GET /api/approvals and POST /api/approve show
// and answer their calls that wait for approval.
#pragma once

#include <string>
#include <string_view>

#include "agent/run.hpp"
#include "core/app_state.hpp"
#include "http/router.hpp"
#include "model/model.hpp"

namespace qm::agent {

void add_routes(http::Router& router, const core::SharedState& state);

// GET /api/jobs, POST /api/jobs/stop and POST /api/stop; GET /api/approvals
// and POST /api/approve, the calls that wait for the user's word.
void add_job_routes(http::Router& router, const std::shared_ptr<jobs::JobRegistry>& registry);

// The sentence a failed run shows in the chat: the model server's silence
// worded for the user, otherwise the error's first 300 characters.
std::string run_failure_text(const model::Error& error);

// The run after its request: the agent, then the answer stored, the job
// finished and Done sent, whatever the agent did.
boost::asio::awaitable<void> run_turn_task(TurnRequest request);

}  // namespace qm::agent

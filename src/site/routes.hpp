// The scaffolder's routes: POST /api/route says whether a chat message goes
// to the agent or to the scaffolder, and POST /api/build writes a project
// from one sentence and tells the current chat about it.
#pragma once

#include "core/app_state.hpp"
#include "http/router.hpp"

namespace qm::site {

void add_routes(http::Router& router, const core::SharedState& state);

}  // namespace qm::site

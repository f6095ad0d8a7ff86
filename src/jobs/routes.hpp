// The job routes: GET /api/jobs, POST /api/jobs/stop and POST /api/stop.
#pragma once

#include "app/app_state.hpp"
#include "http/router.hpp"

namespace qm::jobs {

void add_routes(http::Router& router, const app::AppState& state);

}  // namespace qm::jobs

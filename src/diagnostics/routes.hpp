// The check panel's route: GET /api/diagnostics.
#pragma once

#include "app/app_state.hpp"
#include "http/router.hpp"

namespace qm::diagnostics {

void add_routes(http::Router& router, const app::AppState& state);

}  // namespace qm::diagnostics

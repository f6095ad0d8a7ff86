// The check panel's route: GET /api/diagnostics.
#pragma once

#include "core/app_state.hpp"
#include "http/router.hpp"

namespace qm::diagnostics {

void add_routes(http::Router& router, const core::SharedState& state);

}  // namespace qm::diagnostics

// The model server as the settings dialog sees it: GET /api/models (the
// saved server's models), POST /api/models (the models of a server the
// dialog shows but has not saved), POST /api/models/test (a mode's model,
// tried, as saved or as the dialog shows it) and GET /api/models/presets
// (the kinds of server the dialog offers).
#pragma once

#include "core/app_state.hpp"
#include "http/router.hpp"

namespace qm::models {

void add_routes(http::Router& router, const core::SharedState& state);

}  // namespace qm::models

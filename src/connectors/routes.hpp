// The connector routes: GET and PUT /api/connectors, POST /api/connectors/test.
#pragma once

#include "app/app_state.hpp"
#include "http/router.hpp"

namespace qm::connectors {

void add_routes(http::Router& router, const app::AppState& state);

}  // namespace qm::connectors

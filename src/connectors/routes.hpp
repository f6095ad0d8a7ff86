// The connector routes: GET and PUT /api/connectors, POST /api/connectors/test.
#pragma once

#include "core/app_state.hpp"
#include "http/router.hpp"

namespace qm::connectors {

void add_routes(http::Router& router, const core::SharedState& state);

}  // namespace qm::connectors

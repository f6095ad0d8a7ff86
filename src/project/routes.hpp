// The project's HTTP routes: the rules file and the extensions.
#pragma once

#include "core/app_state.hpp"
#include "http/router.hpp"

namespace qm::project {

void add_routes(http::Router& router, const core::SharedState& state);

}  // namespace qm::project

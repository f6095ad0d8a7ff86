// The project's HTTP routes: the rules file and the extensions.
#pragma once

#include "app/app_state.hpp"
#include "http/router.hpp"

namespace qm::project {

void add_routes(http::Router& router, const app::AppState& state);

}  // namespace qm::project

// The code index routes: the index panel and go-to-definition.
#pragma once

#include "app/app_state.hpp"
#include "http/router.hpp"

namespace qm::codebase {

void add_routes(http::Router& router, const app::AppState& state);

}  // namespace qm::codebase

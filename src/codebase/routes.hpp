// The code index routes: the index panel and go-to-definition.
#pragma once

#include "core/app_state.hpp"
#include "http/router.hpp"

namespace qm::codebase {

void add_routes(http::Router& router, const core::SharedState& state);

}  // namespace qm::codebase

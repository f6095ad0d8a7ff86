// The git routes of the side pane and the editor's Blame button.
#pragma once

#include "core/app_state.hpp"
#include "http/router.hpp"

namespace qm::gitops {

void add_routes(http::Router& router, const core::SharedState& state);

}  // namespace qm::gitops

// The git routes of the side pane and the editor's Blame button.
#pragma once

#include "app/app_state.hpp"
#include "http/router.hpp"

namespace qm::gitops {

void add_routes(http::Router& router, const app::AppState& state);

}  // namespace qm::gitops

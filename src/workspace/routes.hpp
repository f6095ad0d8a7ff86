// The workspace's HTTP routes: the tree, reading and saving a file, the
// preview of workspace pages, undo of a change, revert of one hunk and the
// guarded command.
#pragma once

#include "core/app_state.hpp"
#include "http/router.hpp"

namespace qm::workspace {

void add_routes(http::Router& router, const core::SharedState& state);

}  // namespace qm::workspace

// The workspace's HTTP routes: the tree, reading and saving a file, the
// preview of workspace pages, undo of a change, revert of one hunk, the
// guarded command, and the editor's completion and inline edit.
#pragma once

#include "app/app_state.hpp"
#include "http/router.hpp"

namespace qm::workspace {

void add_routes(http::Router& router, const app::AppState& state);

}  // namespace qm::workspace

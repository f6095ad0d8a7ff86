// The whole first state of the client, also the reply of every action that
// changes several parts of it. Blocks on the store and the disk.
#pragma once

#include <boost/json/object.hpp>

#include "core/app_state.hpp"

namespace qm::app {

// Never fails: every piece that cannot be read takes its default.
boost::json::object bootstrap_state(const core::AppState& state);

}  // namespace qm::app

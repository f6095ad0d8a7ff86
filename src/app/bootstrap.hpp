// The whole first state of the client, also the reply of every action that
// changes several parts of it. Blocks on the store and the disk.
#pragma once

#include <boost/json/object.hpp>

#include "app/app_state.hpp"

namespace qm::app {

inline constexpr std::string_view default_claude_model = "claude-sonnet-4-5";

// Never fails: every piece that cannot be read takes its default.
boost::json::object bootstrap_state(const AppState& state);

}  // namespace qm::app

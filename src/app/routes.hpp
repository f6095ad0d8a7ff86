// The route table of the whole API, built once at startup: the one place
// that includes the features' route headers.
#pragma once

#include "core/app_state.hpp"
#include "http/router.hpp"

namespace qm::app {

http::Router build_routes(const core::SharedState& state);

}  // namespace qm::app

// The route table of the whole API, built once at startup.
#pragma once

#include "app/app_state.hpp"
#include "http/router.hpp"

namespace qm::app {

http::Router build_routes(const AppState& state);

// The embedded page (generated from web/index.html at build time).
std::string_view page_html();

}  // namespace qm::app

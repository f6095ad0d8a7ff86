// The host's own routes: the page, the bootstrap object, settings, the
// folder dialog, chats, messages and notes.
#pragma once

#include <optional>
#include <string>

#include "core/app_state.hpp"
#include "http/router.hpp"

namespace qm::app {

void add_routes(http::Router& router, const core::SharedState& state);

// Absent stays absent; otherwise the trimmed text, absent when blank.
std::optional<std::string> clean_setting_value(const std::optional<std::string>& value);

}  // namespace qm::app

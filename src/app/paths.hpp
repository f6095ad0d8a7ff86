// Where things live: the data folder, the workspace folder and the gateway
// credentials. The functions taking a pool block on the store.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <string>
#include <utility>

#include "app/app_state.hpp"

namespace qm::app {

std::filesystem::path data_dir(const std::filesystem::path& home);
std::filesystem::path default_workspace_dir(const std::filesystem::path& home);

// The text a path is shown and stored as.
std::string display_text(const std::filesystem::path& path);

// The stored `workspace` setting (used as it is, even empty), or the default
// folder when absent or unreadable.
std::filesystem::path workspace_dir(const AppState& state);

// workspace_dir read on the blocking pool, for coroutine handlers.
boost::asio::awaitable<std::filesystem::path> workspace_dir_async(AppState state);

// The gateway address (default when absent or unreadable) and its token
// (empty when absent or unreadable).
std::pair<std::string, std::string> gateway_and_token(const store::Pool& pool);

}  // namespace qm::app

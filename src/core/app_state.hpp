// What every route shares: the handles of the running program, never data.
// Settings and the workspace folder are read from the store on every request.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "jobs/registry.hpp"
#include "net/client.hpp"
#include "net/hosts.hpp"
#include "platform/process.hpp"
#include "store/store.hpp"

namespace qm::core {

struct AppState {
  store::Pool pool;
  std::shared_ptr<net::Client> client;
  std::shared_ptr<jobs::JobRegistry> jobs;
  // The user's home folder, for the default workspace.
  std::filesystem::path home;
  // Where the connectors and the Messages API are reached.
  net::PlatformHosts platforms;
  // The preview serves workspace files only under /preview/<token>/: made at
  // each start and given to the page alone, so that no other site can name
  // a file there.
  std::string preview_token;
};

// The README written into a workspace folder that has none, at startup.
inline constexpr std::string_view workspace_readme =
    "# Quillmere workspace\n"
    "\n"
    "This folder is on your PC. Ask the chat to build here and the files open beside the conversation.\n";

// Built once at startup; handlers hold it by pointer, so a request copies no strings.
using SharedState = std::shared_ptr<const AppState>;

// 128 bits from the system's random source, as 32 lower-case hex digits.
std::string new_preview_token();

// "/preview/<token>/", where the page finds the workspace's files.
std::string preview_base(const AppState& state);

// The stored workspace folder, or the default one. Blocks on the store.
std::filesystem::path workspace_folder(const AppState& state);

// workspace_folder read on the blocking pool, for coroutine handlers.
boost::asio::awaitable<std::filesystem::path> workspace_folder_async(SharedState state);

// The sandbox the commands of the command box, the agent, the extensions and
// the Rust check run in: the workspace writable but for its .git and
// .quillmere folders, the data folder and ~/.ssh masked, no stored key in the
// environment, and the network the `sandbox_network` setting gives. Nothing
// when the `sandbox` setting is "off" or commands cannot be contained here.
// Blocks on the store (and, the first time, on finding out what works here).
std::optional<platform::Sandbox> command_sandbox(const AppState& state, const std::filesystem::path& workspace);

// Where a command runs: the workspace folder and its sandbox.
struct CommandPlace {
  std::filesystem::path workspace;
  std::optional<platform::Sandbox> sandbox;
};

// Both read on the blocking pool, for coroutine handlers.
boost::asio::awaitable<CommandPlace> command_place_async(SharedState state);

}  // namespace qm::core

// The state every route handler gets: shared handles, never data. Settings
// and the workspace folder are read from the store on every request.
#pragma once

#include <filesystem>
#include <memory>

#include "jobs/registry.hpp"
#include "net/client.hpp"
#include "net/hosts.hpp"
#include "store/store.hpp"

namespace qm::app {

struct AppState {
  store::Pool pool;
  std::shared_ptr<net::Client> client;
  std::shared_ptr<jobs::JobRegistry> jobs;
  // The user's home folder, for the default workspace.
  std::filesystem::path home;
  // Where the connectors reach the publishing platforms.
  net::PlatformHosts platforms;
};

}  // namespace qm::app

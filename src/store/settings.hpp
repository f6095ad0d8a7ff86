// Typed reads of the settings the modules share: where the data and the
// workspace live, and the gateway's address and key. Every function taking a
// pool blocks on the store.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "store/store.hpp"

namespace qm::store {

// The folder of the database, inside the home folder.
std::filesystem::path data_folder(const std::filesystem::path& home);
std::filesystem::path default_workspace_folder(const std::filesystem::path& home);

// The text a path is shown and stored as.
std::string display_text(const std::filesystem::path& path);

// The stored text, or `fallback` when absent or unreadable; an empty stored
// value stays empty.
std::string setting_or(const Pool& pool, std::string_view key, std::string_view fallback);

// The stored `workspace` setting (used as it is, even empty), or the default
// folder when absent or unreadable.
std::filesystem::path workspace_folder(const Pool& pool, const std::filesystem::path& home);

struct GatewayCredentials {
  std::string address;
  std::string key;  // empty when none is saved
};

// The `sandbox` and `sandbox_network` settings: each is on unless stored as "off".
struct SandboxChoice {
  bool contained = true;
  bool network = true;
};
SandboxChoice sandbox_choice(const Pool& pool);

// The stored gateway address (`default_address` when absent or unreadable)
// and its key (empty when absent or unreadable).
GatewayCredentials gateway_credentials(const Pool& pool, std::string_view default_address);

}  // namespace qm::store

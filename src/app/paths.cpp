/*
 * Resolves the data and workspace folders under a given home folder, and reads the workspace and
 * gateway settings from the store, with a default for each when it is missing.
 */
#include "app/paths.hpp"

#include "net/hosts.hpp"
#include "platform/blocking.hpp"

namespace qm::app {

std::filesystem::path data_dir(const std::filesystem::path& home) { return home / ".quillmere"; }

std::filesystem::path default_workspace_dir(const std::filesystem::path& home) {
  return home / "Documents" / "Quillmere";
}

std::string display_text(const std::filesystem::path& path) { return path.string(); }

std::filesystem::path workspace_dir(const AppState& state) {
  auto stored = store::get_setting(state.pool, "workspace");
  // Taken only when both the read and the setting hold a value; an empty stored text still becomes
  // the path.
  if (stored && *stored) return std::filesystem::path(**stored);
  return default_workspace_dir(state.home);
}

boost::asio::awaitable<std::filesystem::path> workspace_dir_async(AppState state) {
  // The state is captured by copy, so it outlives this coroutine's suspension.
  auto read = [state] { return workspace_dir(state); };
  co_return co_await platform::blocking(std::move(read));
}

std::pair<std::string, std::string> gateway_and_token(const store::Pool& pool) {
  auto gateway = store::get_setting(pool, "gateway");
  auto token = store::get_setting(pool, "token");
  // Each setting falls back on its own, so a missing token still keeps a stored gateway.
  return {gateway && *gateway ? **gateway : std::string(net::default_gateway),
          token && *token ? **token : std::string()};
}

}  // namespace qm::app

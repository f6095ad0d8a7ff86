#include "core/app_state.hpp"

#include "platform/blocking.hpp"
#include "store/settings.hpp"

namespace qm::core {

std::filesystem::path workspace_folder(const AppState& state) {
  return store::workspace_folder(state.pool, state.home);
}

boost::asio::awaitable<std::filesystem::path> workspace_folder_async(SharedState state) {
  auto read = [state = std::move(state)] { return workspace_folder(*state); };
  co_return co_await platform::blocking(std::move(read));
}

}  // namespace qm::core

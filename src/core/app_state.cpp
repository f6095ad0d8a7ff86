#include "core/app_state.hpp"

#include <cstdint>
#include <random>

#include "platform/blocking.hpp"
#include "store/settings.hpp"

namespace qm::core {

std::string new_preview_token() {
  // The system's source: getrandom or /dev/urandom here, the system's
  // generator on Windows; never a seeded engine.
  std::random_device source;
  static constexpr char digits[] = "0123456789abcdef";
  std::string token;
  for (int word = 0; word < 4; ++word) {
    std::uint32_t bits = source();
    for (int nibble = 0; nibble < 8; ++nibble, bits >>= 4) token.push_back(digits[bits & 0xf]);
  }
  return token;
}

std::string preview_base(const AppState& state) { return "/preview/" + state.preview_token + "/"; }

std::filesystem::path workspace_folder(const AppState& state) {
  return store::workspace_folder(state.pool, state.home);
}

boost::asio::awaitable<std::filesystem::path> workspace_folder_async(SharedState state) {
  auto read = [state = std::move(state)] { return workspace_folder(*state); };
  co_return co_await platform::blocking(std::move(read));
}

}  // namespace qm::core

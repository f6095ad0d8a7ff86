/*
 * Makes the per-start preview token and finds where commands run. The workspace folder and sandbox
 * are read from the store on each call, and the async forms move that store work onto the blocking
 * pool. command_sandbox gathers the stored secrets so that the sandbox can keep them out of the
 * commands' environment.
 */
#include "core/app_state.hpp"

#include <cstdint>
#include <random>

#include "platform/blocking.hpp"
#include "store/connectors.hpp"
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
    // Each 32-bit word gives 8 hex digits, lowest nibble first, so 4 words make 32 digits; for
    // example 0x1234abcd is written as "dcba4321".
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

namespace {

// The stored keys and publishing credentials. (A value this short would
// match too much of the environment to be told apart from it.)
std::vector<std::string> stored_secrets(const store::Pool& pool) {
  // An unset setting defaults to empty, and the length filter below removes it.
  std::vector<std::string> secrets{store::setting_or(pool, "token", ""), store::setting_or(pool, "claude_key", "")};
  auto connectors = store::load_connectors(pool).value_or(store::Connectors{});
  // A field is taken by the ending of its name alone: a name ending in "webhook" is taken, one
  // ending in "repo" is not.
  for (const auto& [name, field] : store::connector_fields)
    if (name.ends_with("token") || name.ends_with("key") || name.ends_with("secret") || name.ends_with("password") ||
        name.ends_with("webhook"))
      secrets.push_back(connectors.*field);
  // A 5-character value is dropped and a 6-character value is kept.
  std::erase_if(secrets, [](const std::string& secret) { return secret.size() < 6; });
  return secrets;
}

}  // namespace

std::optional<platform::Sandbox> command_sandbox(const AppState& state, const std::filesystem::path& workspace) {
  auto choice = store::sandbox_choice(state.pool);
  // No sandbox when the setting turns containment off or this system cannot contain commands. The
  // network is given only when both the setting allows it and the system supports it.
  if (!choice.contained || !platform::sandbox_supported()) return std::nullopt;
  return platform::Sandbox{
      .workspace = workspace,
      .read_only_inside = {".git", ".quillmere"},
      .hidden = {store::data_folder(state.home), state.home / ".ssh", state.home / ".gnupg"},
      .secrets = stored_secrets(state.pool),
      .network = choice.network && platform::sandbox_network_supported(),
  };
}

boost::asio::awaitable<CommandPlace> command_place_async(SharedState state) {
  auto read = [state = std::move(state)] {
    auto workspace = workspace_folder(*state);
    auto sandbox = command_sandbox(*state, workspace);
    return CommandPlace{std::move(workspace), std::move(sandbox)};
  };
  co_return co_await platform::blocking(std::move(read));
}

}  // namespace qm::core

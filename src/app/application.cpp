/*
 * Runs the startup steps in a fixed order, each a helper that answers `Step` (nothing, or an error
 * text), so `start` stops at the first failure and returns its text. The data folder is made and
 * made private before the store file inside it is opened; the workspace setting is read or
 * defaulted before the folder it names is created; the gateway and model settings are repaired
 * last. Then one const `core::AppState` is shared by every route, and the server is bound before
 * the `Application` exists.
 */
#include "app/application.hpp"

#include <fstream>

#include "app/routes.hpp"
#include "http/server.hpp"
#include "net/hosts.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "store/settings.hpp"
#include "text/utf8.hpp"

namespace qm::app {

namespace {

using Step = std::expected<void, std::string>;

// Gives "what path: message", with the system's own text for the error.
std::string describe(const std::string& what, const std::filesystem::path& path, const std::error_code& error) {
  return what + " " + path.string() + ": " + error.message();
}

// The data folder holds API keys: its owner alone may enter it.
Step prepare_data_dir(const std::filesystem::path& folder) {
  std::error_code error;
  // An existing folder is no error here, so the privacy step below runs on every start, also on an
  // old folder.
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(describe("failed to create the data folder", folder, error));
  if (auto made = platform::make_folder_private(folder); !made)
    return std::unexpected(describe("failed to protect the data folder", folder, made.error()));
  return {};
}

// The stored workspace, or the default stored in its place when absent or empty.
std::expected<std::filesystem::path, std::string> settle_workspace(const store::Pool& pool,
                                                                   const std::filesystem::path& home) {
  // The outer result fails on a store error; the inner optional is empty when the setting was
  // never stored.
  auto stored = store::get_setting(pool, "workspace");
  if (!stored) return std::unexpected(stored.error().message);
  // A stored path is taken as it is, without checking that it exists; `prepare_workspace` creates
  // it.
  if (*stored && !(*stored)->empty()) return platform::path_from_utf8(**stored);
  auto folder = store::default_workspace_folder(home);
  // The default is written back, so later requests reading `workspace` see the same folder.
  if (auto saved = store::set_setting(pool, "workspace", store::display_text(folder)); !saved)
    return std::unexpected(saved.error().message);
  return folder;
}

Step prepare_workspace(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(describe("failed to create the workspace folder", folder, error));
  auto readme = folder / "README.md";
  // Any trouble reading the README's metadata counts as missing.
  if (std::filesystem::exists(std::filesystem::status(readme, error)) && !error) return {};
  std::ofstream out(readme, std::ios::binary | std::ios::trunc);
  out << core::workspace_readme;
  out.close();
  // Checked after `close`, so a failed flush counts as a failed write too.
  if (!out) return std::unexpected("failed to write " + readme.string());
  return {};
}

// A stored gateway is replaced by the default when it is blank (after
// trimming and dropping trailing slashes), the old local server address, or
// the former default; otherwise it stays byte for byte. The old local
// address stays once models were chosen for it: it is a local model server
// the user set up, not a leftover.
bool gateway_needs_default(std::string_view stored, bool models_chosen) {
  auto trimmed = text::strip_trailing_char(text::trim(stored), '/');
  if (trimmed == "http://127.0.0.1:11434") return !models_chosen;
  return trimmed.empty() || trimmed == net::former_default_gateway;
}

Step repair_settings(const store::Pool& pool) {
  auto gateway = store::get_setting(pool, "gateway");
  if (!gateway) return std::unexpected(gateway.error().message);
  auto fast_model = store::get_setting(pool, "fast_model");
  auto deep_model = store::get_setting(pool, "deep_model");
  if (!fast_model) return std::unexpected(fast_model.error().message);
  if (!deep_model) return std::unexpected(deep_model.error().message);
  // A stored row of either model counts, whatever its text.
  bool models_chosen = fast_model->has_value() || deep_model->has_value();
  // A gateway that was never stored also gets the default.
  if (!*gateway || gateway_needs_default(**gateway, models_chosen)) {
    if (auto saved = store::set_setting(pool, "gateway", net::default_gateway); !saved)
      return std::unexpected(saved.error().message);
  }
  auto model = store::get_setting(pool, "model");
  if (!model) return std::unexpected(model.error().message);
  // Only a missing `model` gets "fast"; any stored value stays, even an empty one.
  if (!*model) {
    if (auto saved = store::set_setting(pool, "model", "fast"); !saved) return std::unexpected(saved.error().message);
  }
  return {};
}

}  // namespace

std::expected<std::unique_ptr<Application>, std::string> Application::start(boost::asio::io_context& context,
                                                                            const Config& config) {
  auto data = store::data_folder(config.home);
  if (auto made = prepare_data_dir(data); !made) return std::unexpected(made.error());

  auto pool = store::open_store(data / "app.db");
  if (!pool) return std::unexpected(pool.error().message);

  auto workspace = settle_workspace(*pool, config.home);
  if (!workspace) return std::unexpected(workspace.error());
  if (auto made = prepare_workspace(*workspace); !made) return std::unexpected(made.error());
  if (auto repaired = repair_settings(*pool); !repaired) return std::unexpected(repaired.error());

  // Each start gets a fresh preview token.
  auto state = std::make_shared<const core::AppState>(core::AppState{*pool, std::make_shared<net::Client>(),
                                                                     std::make_shared<jobs::JobRegistry>(), config.home,
                                                                     config.platforms, core::new_preview_token()});
  auto server = std::make_unique<http::Server>(context, build_routes(state), config.request_time_limit);
  auto port = server->listen(config.host, config.port);
  if (!port) return std::unexpected(port.error());
  // `new` is used because the constructor is private and `make_unique` cannot call it.
  return std::unique_ptr<Application>(new Application(std::move(state), std::move(server), *port));
}

Application::Application(core::SharedState state, std::unique_ptr<http::Server> server, std::uint16_t port)
    : state_(std::move(state)), server_(std::move(server)), port_(port) {}

Application::~Application() = default;

// Only a successful `start` builds an `Application`, so the listener is already bound when serving
// begins.
void Application::serve() { server_->start(); }

}  // namespace qm::app

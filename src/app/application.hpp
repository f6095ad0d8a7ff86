// The application, the top of the program: the startup sequence up to a
// bound listener, then serving. Nothing but the entry point includes app/.
#pragma once

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "core/app_state.hpp"
#include "http/server.hpp"

namespace qm::app {

struct Config {
  std::filesystem::path home;
  std::string host = "127.0.0.1";
  std::uint16_t port = 8787;
  // The real platforms; tests put loopback fakes here.
  net::PlatformHosts platforms;
  // How long a client may take to send a request; tests of stalling clients shorten it.
  std::chrono::steady_clock::duration request_time_limit = http::default_request_time_limit;
};

class Application {
 public:
  // Prepares the data folder, the store, the workspace and its README, repairs
  // the `gateway` and `model` settings, builds the shared state and the
  // routes, and binds the listener. Answers the error text of the first
  // step that fails; what earlier steps wrote stays.
  static std::expected<std::unique_ptr<Application>, std::string> start(boost::asio::io_context& context,
                                                                        const Config& config);
  ~Application();

  // Starts accepting connections; the io_context's threads serve them.
  void serve();

  std::uint16_t port() const { return port_; }
  const core::AppState& state() const { return *state_; }

 private:
  Application(core::SharedState state, std::unique_ptr<http::Server> server, std::uint16_t port);
  core::SharedState state_;
  std::unique_ptr<http::Server> server_;
  std::uint16_t port_;
};

}  // namespace qm::app

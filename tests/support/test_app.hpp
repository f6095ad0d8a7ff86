// The whole application started in-process on an ephemeral loopback port
// with a temporary home folder, served by two threads until destroyed.
#pragma once

#include <boost/asio/io_context.hpp>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/application.hpp"
#include "core/app_state.hpp"
#include "http_client.hpp"
#include "temp_home.hpp"

namespace qm::test {

class TestApp {
 public:
  // `prepare` runs on the empty home folder before startup (to plant an old
  // database, a settings row, a workspace file...); `platforms` points the
  // connectors at fakes; `request_time_limit` is the server's limit for a
  // client to send a request.
  explicit TestApp(const std::function<void(const std::filesystem::path& home)>& prepare = {},
                   net::PlatformHosts platforms = {},
                   std::chrono::steady_clock::duration request_time_limit = http::default_request_time_limit);
  ~TestApp();

  const std::filesystem::path& home() const { return home_.path(); }
  const core::AppState& state() const { return app_->state(); }
  HttpClient client() const { return HttpClient(app_->port()); }
  // The address of `path` in the preview, under this start's token.
  std::string preview(std::string_view path = {}) const { return core::preview_base(state()) + std::string(path); }

 private:
  TempHome home_;
  boost::asio::io_context context_;
  std::unique_ptr<app::Application> app_;
  std::vector<std::thread> threads_;
};

}  // namespace qm::test

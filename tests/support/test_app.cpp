/*
 * Starts the application in a temporary home on an ephemeral port and runs its context on two
 * threads. Teardown stops the context, joins the threads and waits for the blocking pool.
 */
#include "test_app.hpp"

#include <stdexcept>

#include "blocking_pool.hpp"

namespace qm::test {

TestApp::TestApp(const std::function<void(const std::filesystem::path&)>& prepare, net::PlatformHosts platforms,
                 std::chrono::steady_clock::duration request_time_limit)
    : context_(2) {
  if (prepare) prepare(home_.path());
  auto started = app::Application::start(
      context_, app::Config{home_.path(), "127.0.0.1", 0, std::move(platforms), request_time_limit});
  if (!started) throw std::runtime_error("startup failed: " + started.error());
  app_ = std::move(*started);
  app_->serve();
  for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { context_.run(); });
}

TestApp::~TestApp() {
  context_.stop();
  for (auto& thread : threads_) thread.join();
  wait_for_blocking_pool();
  // The application is destroyed last, once neither a serving thread nor a pooled task can still
  // reach it.
  app_.reset();
}

}  // namespace qm::test

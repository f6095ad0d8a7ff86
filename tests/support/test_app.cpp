#include "test_app.hpp"

#include <latch>
#include <memory>
#include <stdexcept>

#include "platform/blocking.hpp"

namespace qm::test {

namespace {

// A blocking job that has handed its result back may still hold an executor
// of the context on its pool thread for a moment. Once every pool thread has
// taken one of these barrier tasks, all earlier jobs are over.
void wait_for_blocking_pool() {
  auto all_taken = std::make_shared<std::latch>(platform::blocking_threads);
  for (int i = 0; i < platform::blocking_threads; ++i)
    boost::asio::post(platform::blocking_pool(), [all_taken] { all_taken->arrive_and_wait(); });
  all_taken->wait();
}

}  // namespace

TestApp::TestApp(const std::function<void(const std::filesystem::path&)>& prepare, net::PlatformHosts platforms)
    : context_(2) {
  if (prepare) prepare(home_.path());
  auto started = app::Application::start(context_, app::Config{home_.path(), "127.0.0.1", 0, std::move(platforms)});
  if (!started) throw std::runtime_error("startup failed: " + started.error());
  app_ = std::move(*started);
  app_->serve();
  for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { context_.run(); });
}

TestApp::~TestApp() {
  context_.stop();
  for (auto& thread : threads_) thread.join();
  wait_for_blocking_pool();
  app_.reset();
}

}  // namespace qm::test

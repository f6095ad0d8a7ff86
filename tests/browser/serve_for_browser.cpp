// The whole app in-process on an ephemeral loopback port, for the browser
// tests: prints the port, then serves until its standard input closes (the
// test runner going away closes it too).
//
//   serve_for_browser [--home DIR] [--anthropic URL]
//
// Without --home the app runs on a temporary home that it removes on the way
// out. With it, DIR is the home and is left as it is, so that a second run on
// the same folder finds what the first one saved. --anthropic points the
// Claude route at a fake of the Messages API.
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>
#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/application.hpp"
#include "support/blocking_pool.hpp"
#include "support/temp_home.hpp"

int main(int argc, char** argv) {
  std::optional<std::filesystem::path> home;
  qm::net::PlatformHosts platforms;
  for (int i = 1; i < argc; i += 2) {
    std::string_view option = argv[i];
    if (i + 1 == argc || (option != "--home" && option != "--anthropic")) {
      std::cerr << "usage: serve_for_browser [--home DIR] [--anthropic URL]" << std::endl;
      return 2;
    }
    if (option == "--home")
      home = argv[i + 1];
    else
      platforms.anthropic = argv[i + 1];
  }
  // Declared first, so it is removed after the app has gone.
  std::optional<qm::test::TempHome> temporary;
  if (!home) home = temporary.emplace().path();

  // Standard output carries the port alone.
  spdlog::set_default_logger(spdlog::stderr_color_mt("serve_for_browser"));
  boost::asio::io_context context(2);
  auto app = qm::app::Application::start(context, qm::app::Config{*home, "127.0.0.1", 0, std::move(platforms)});
  if (!app) {
    std::cerr << "Error: " << app.error() << std::endl;
    return 1;
  }
  (*app)->serve();
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&context] { context.run(); });
  std::cout << (*app)->port() << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
  }
  context.stop();
  for (auto& thread : threads) thread.join();
  qm::test::wait_for_blocking_pool();
  app->reset();
  return 0;
}

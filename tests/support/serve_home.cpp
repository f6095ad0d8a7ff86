// The app on an ephemeral loopback port with the home folder named by its
// one argument, for tests that kill it or measure it from outside: prints
// the port, then serves until its standard input closes, and leaves the home
// as it is.
#include <unistd.h>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>
#include <boost/asio/io_context.hpp>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "app/application.hpp"
#include "platform/memory.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: serve_home HOME" << std::endl;
    return 2;
  }
  // Memory as the program itself handles it, for the tests that measure it.
  qm::platform::return_large_blocks_to_system();
  // Standard output carries the port alone.
  spdlog::set_default_logger(spdlog::stderr_color_mt("serve_home"));
  boost::asio::io_context context(2);
  auto app = qm::app::Application::start(context, qm::app::Config{argv[1], "127.0.0.1", 0});
  if (!app) {
    std::cerr << "Error: " << app.error() << std::endl;
    return 1;
  }
  (*app)->serve();
  std::vector<std::jthread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&context] { context.run(); });
  std::cout << (*app)->port() << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
  }
  // The test owns the home and has finished with the program: nothing to tidy.
  ::_exit(0);
}

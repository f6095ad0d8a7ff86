// Quillmere: a local coding studio served on 127.0.0.1:8787.
#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>
#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <exception>
#include <iostream>
#include <thread>
#include <vector>

#include "app/application.hpp"
#include "platform/home.hpp"
#include "platform/memory.hpp"

namespace {

// Printed to standard output only after the application has started.
constexpr std::string_view banner = "Quillmere app  http://127.0.0.1:8787";

// Log lines go to standard error, so standard output carries only the banner.
// SPDLOG_LEVEL sets the level; info otherwise.
void install_logging() {
  try {
    auto logger = spdlog::stderr_color_mt("quillmere");
    spdlog::set_default_logger(logger);
    spdlog::set_level(spdlog::level::info);
    spdlog::cfg::load_env_levels();
  } catch (const std::exception&) {
    std::fputs("Unable to install global subscriber\n", stderr);
    std::abort();
  }
}

}  // namespace

int main() {
  qm::platform::return_large_blocks_to_system();
  // hardware_concurrency may answer 0 when it cannot tell; max keeps at least one thread.
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::optional<boost::asio::io_context> context;
  try {
    // The int is the context's concurrency hint, the thread count; a failure here aborts before
    // logging exists.
    context.emplace(static_cast<int>(threads));
  } catch (const std::exception&) {
    std::fputs("Failed building the Runtime\n", stderr);
    std::abort();
  }
  install_logging();

  auto app = qm::app::Application::start(*context, qm::app::Config{qm::platform::home_dir()});
  // On failure start answers an error text, which goes to standard error with exit status 1, and
  // nothing is served.
  if (!app) {
    std::cerr << "Error: " << app.error() << std::endl;
    return 1;
  }
  std::cout << banner << std::endl;
  (*app)->serve();

  try {
    std::vector<std::jthread> workers;
    // The main thread runs the context too, so with 8 threads this starts seven workers; the
    // jthreads join when the vector leaves scope, after the main thread's run returns.
    for (unsigned i = 1; i < threads; ++i) workers.emplace_back([&] { context->run(); });
    context->run();
  } catch (const std::exception& error) {
    std::cerr << "Error: " << error.what() << std::endl;
    return 1;
  }
  return 0;
}

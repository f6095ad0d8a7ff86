// Blocking work leaves the calling executor and comes back to it.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <stdexcept>
#include <thread>

#include "platform/blocking.hpp"

namespace qm::platform {
namespace {

namespace asio = boost::asio;

TEST(Blocking, RunsOnThePoolAndResumesOnTheCaller) {
  asio::io_context context;
  const auto caller = std::this_thread::get_id();
  std::thread::id worker, resumed;
  std::string error;
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        auto value = co_await blocking([&] {
          worker = std::this_thread::get_id();
          return std::string("done");
        });
        resumed = std::this_thread::get_id();
        EXPECT_EQ(value, "done");
        try {
          co_await blocking([]() -> int { throw std::runtime_error("disk gone"); });
        } catch (const std::runtime_error& failure) {
          error = failure.what();
        }
      },
      asio::detached);
  context.run();
  EXPECT_NE(worker, caller);
  EXPECT_EQ(resumed, caller);
  EXPECT_EQ(error, "disk gone");
}

}  // namespace
}  // namespace qm::platform

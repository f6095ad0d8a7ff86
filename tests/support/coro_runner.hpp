// Runs coroutines for tests on an io_context of its own, served by worker
// threads until destroyed, so a test thread can wait for a result or act
// (stop a run) while a coroutine is suspended. Each coroutine gets a strand,
// as a request handler of the server does.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <thread>
#include <vector>

#include "blocking_pool.hpp"

namespace qm::test {

class CoroRunner {
 public:
  explicit CoroRunner(int threads = 2) : context_(threads), work_(context_.get_executor()) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { context_.run(); });
  }
  ~CoroRunner() {
    work_.reset();
    context_.stop();
    for (auto& thread : threads_) thread.join();
    wait_for_blocking_pool();
  }
  CoroRunner(const CoroRunner&) = delete;
  CoroRunner& operator=(const CoroRunner&) = delete;

  template <class T>
  std::future<T> spawn(boost::asio::awaitable<T> work) {
    return boost::asio::co_spawn(boost::asio::make_strand(context_), std::move(work), boost::asio::use_future);
  }

  template <class T>
  T run(boost::asio::awaitable<T> work) {
    return spawn(std::move(work)).get();
  }

  boost::asio::io_context& context() { return context_; }

 private:
  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace qm::test

// The blocking pool: SQLite statements, directory walks and whole-file reads
// and writes run here so that the request threads never block.
#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace qm::platform {

// The process-wide pool of threads for blocking work: room for the store's
// four connections plus directory walks and file work.
inline constexpr int blocking_threads = 8;
boost::asio::thread_pool& blocking_pool();

// Runs `fn` on the blocking pool and resumes the caller on its own executor
// with the result. An exception thrown by `fn` is rethrown in the caller.
template <class F, class R = std::invoke_result_t<F&>>
boost::asio::awaitable<R> blocking(F fn) {
  auto initiate = [](auto handler, F work) {
    auto executor = boost::asio::get_associated_executor(handler);
    boost::asio::post(blocking_pool(), [handler = std::move(handler), work = std::move(work), executor]() mutable {
      std::exception_ptr error;
      std::optional<R> result;
      try {
        result.emplace(work());
      } catch (...) {
        error = std::current_exception();
      }
      boost::asio::dispatch(executor, [handler = std::move(handler), error, result = std::move(result)]() mutable {
        std::move(handler)(error, std::move(result));
      });
    });
  };
  auto result = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                                     void(std::exception_ptr, std::optional<R>)>(
      initiate, boost::asio::use_awaitable, std::move(fn));
  co_return std::move(*result);
}

}  // namespace qm::platform

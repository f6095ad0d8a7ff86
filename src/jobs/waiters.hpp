// Parked coroutines of a run's own waits (a stop signal, an event
// channel's receiver). Each wait completes on its waiter's executor, so a
// waker on another thread never runs a waiter's code, and a wait can be
// cancelled (a race through `||` cancels its loser). Internal to jobs/.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace qm::jobs::detail {

struct Parked {
  boost::asio::any_io_executor executor;  // where the waiter resumes
  boost::asio::any_completion_handler<void()> handler;
};

using Taken = std::map<std::uint64_t, Parked>;

class Waiters {
 public:
  template <class Handler>
  std::uint64_t park(Handler handler) {
    auto key = next_key_++;
    auto executor = boost::asio::get_associated_executor(handler);
    parked_.emplace(key, Parked{std::move(executor), std::move(handler)});
    return key;
  }

  // Takes every parked waiter; resume them once unlocked.
  Taken take_all() { return std::exchange(parked_, {}); }

  // Takes one waiter, if it is still parked.
  Taken take(std::uint64_t key) {
    Taken taken;
    if (auto node = parked_.extract(key)) taken.insert(std::move(node));
    return taken;
  }

 private:
  std::uint64_t next_key_ = 0;
  Taken parked_;
};

inline void resume(Taken taken) {
  for (auto& [key, parked] : taken)
    boost::asio::post(parked.executor, [handler = std::move(parked.handler)]() mutable { std::move(handler)(); });
}

// Completes once `state->ready()` holds (checked under `state->mutex`), or
// when cancelled; the caller then looks at the state again.
template <class State>
boost::asio::awaitable<void> wait_until_ready(std::shared_ptr<State> state) {
  auto initiate = [](auto handler, std::shared_ptr<State> state) {
    std::lock_guard lock(state->mutex);
    if (state->ready()) {
      boost::asio::post(std::move(handler));
      return;
    }
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    auto key = state->waiters.park(std::move(handler));
    if (slot.is_connected()) {
      slot.assign([state, key](boost::asio::cancellation_type) {
        std::unique_lock lock(state->mutex);
        auto taken = state->waiters.take(key);
        lock.unlock();
        resume(std::move(taken));
      });
    }
  };
  co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
      initiate, boost::asio::use_awaitable, std::move(state));
}

}  // namespace qm::jobs::detail

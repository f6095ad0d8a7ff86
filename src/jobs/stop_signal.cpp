/*
 * Copies share one State: stop sets its flag and wakes every parked waiter, and wait parks a
 * coroutine until that flag is set.
 */
#include "jobs/stop_signal.hpp"

#include <atomic>

#include "jobs/waiters.hpp"

namespace qm::jobs {

struct StopSignal::State {
  std::atomic<bool> flag{false};
  std::mutex mutex;
  detail::Waiters waiters;
  bool ready() const { return flag.load(); }
};

StopSignal::StopSignal() : state_(std::make_shared<State>()) {}

bool StopSignal::stopped() const { return state_->flag.load(); }

void StopSignal::stop() const {
  std::unique_lock lock(state_->mutex);
  // The flag is set under the same mutex that ready() is checked under, so no waiter can park
  // after this wake-up and miss it.
  state_->flag.store(true);
  auto taken = state_->waiters.take_all();
  lock.unlock();
  detail::resume(std::move(taken));
}

boost::asio::awaitable<void> StopSignal::wait() const { return detail::wait_until_ready(state_); }

}  // namespace qm::jobs

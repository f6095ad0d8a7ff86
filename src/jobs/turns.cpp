/*
 * A turn is a held flag in a shared State: take waits until the flag is clear and then sets it,
 * and a Held's destructor clears it and wakes every waiter.
 */
#include "jobs/turns.hpp"

#include "jobs/waiters.hpp"

namespace qm::jobs {

struct Turns::State {
  std::mutex mutex;
  detail::Waiters waiters;
  bool held = false;
  bool ready() const { return !held; }
};

Turns::Turns() : state_(std::make_shared<State>()) {}

Turns::Held::~Held() {
  // A moved-from Held has no state, so it gives nothing back.
  if (!state_) return;
  std::unique_lock lock(state_->mutex);
  state_->held = false;
  auto taken = state_->waiters.take_all();
  lock.unlock();
  detail::resume(std::move(taken));
}

boost::asio::awaitable<Turns::Held> Turns::take() {
  while (true) {
    co_await detail::wait_until_ready(state_);
    std::lock_guard lock(state_->mutex);
    if (state_->held) continue;  // another waiter took it first
    state_->held = true;
    co_return Held(state_);
  }
}

}  // namespace qm::jobs

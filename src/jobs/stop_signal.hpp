// The stop signal of a chat run, shared by its job record and its task: a
// flag that, once set, stays set, and a wake-up for every waiter at once.
// Copies share one signal.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>

namespace qm::jobs {

class StopSignal {
 public:
  StopSignal();

  bool stopped() const;

  // Sets the flag, then wakes every waiter.
  void stop() const;

  // Completes once the signal is set (at once when it already is), or when
  // the wait is cancelled: race it with `||` against the work it may end.
  boost::asio::awaitable<void> wait() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qm::jobs

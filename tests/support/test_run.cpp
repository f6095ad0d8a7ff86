/*
 * Wires one test run: a job registered in the run's own registry, a link holding the stop signal
 * and the channel's sender, and the receiver kept for reading events.
 */
#include "test_run.hpp"

namespace qm::test {

TestRun::TestRun() : TestRun(jobs::EventChannel::open()) {}

TestRun::TestRun(jobs::EventChannel channel) : receiver_(std::move(channel.receiver)) {
  auto run_id = jobs::register_job(*registry_, stop_, "test run", 1, false);
  link_.emplace(jobs::RunLink{stop_, std::move(channel.sender), registry_, run_id});
}

std::optional<jobs::TurnEvent> TestRun::next_event(CoroRunner& runner) { return runner.run(receiver_.next()); }

std::vector<jobs::TurnEvent> TestRun::events(CoroRunner& runner) {
  // Dropping the link releases its sender first, so reading can end after the last queued event.
  link_.reset();
  std::vector<jobs::TurnEvent> events;
  while (auto event = next_event(runner)) events.push_back(std::move(*event));
  return events;
}

}  // namespace qm::test

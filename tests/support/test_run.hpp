// One chat run's plumbing for tests of code that runs inside a run: a job
// registered in a registry of its own, the stop signal, and the event
// channel whose events the test reads back.
#pragma once

#include <optional>
#include <vector>

#include "coro_runner.hpp"
#include "jobs/jobs.hpp"
#include "jobs/run.hpp"

namespace qm::test {

class TestRun {
 public:
  TestRun();

  // What the code under test gets; valid until `events()`.
  const jobs::RunLink& link() const { return *link_; }
  jobs::StopSignal& stop() { return stop_; }
  jobs::JobRegistry& registry() { return *registry_; }
  void set_first_byte_limit(std::chrono::seconds limit) { link_->first_byte_limit = limit; }

  // The next event, waiting for it.
  std::optional<jobs::TurnEvent> next_event(CoroRunner& runner);
  // Ends the run's sending side and answers every event not read yet.
  std::vector<jobs::TurnEvent> events(CoroRunner& runner);

 private:
  explicit TestRun(jobs::EventChannel channel);
  std::shared_ptr<jobs::JobRegistry> registry_ = std::make_shared<jobs::JobRegistry>();
  jobs::StopSignal stop_;
  jobs::EventReceiver receiver_;
  std::optional<jobs::RunLink> link_;
};

// The texts of the events of one kind, e.g. texts_of<jobs::TurnEvent::Delta>(events).
template <class Kind>
std::vector<std::string> texts_of(const std::vector<jobs::TurnEvent>& events) {
  std::vector<std::string> texts;
  for (const auto& event : events)
    if (const auto* kind = std::get_if<Kind>(&event.value)) texts.push_back(kind->text);
  return texts;
}

}  // namespace qm::test

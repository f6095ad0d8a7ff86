// What a model call needs of its run: the stop signal to race against, where
// its events go, the job record its progress lines update, and how long it
// waits for the model server's first byte.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "jobs/events.hpp"
#include "jobs/registry.hpp"
#include "jobs/stop_signal.hpp"

namespace qm::jobs {

struct RunLink {
  StopSignal stop;
  EventSender events;
  std::shared_ptr<JobRegistry> jobs;
  std::int64_t run_id = 0;
  // A request whose reply has sent nothing for this long ends the call.
  std::chrono::seconds first_byte_limit{120};
};

}  // namespace qm::jobs

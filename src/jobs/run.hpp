// What a model call needs of its run: the stop signal to race against, where
// its events go, and the job record its progress lines update.
#pragma once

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
};

}  // namespace qm::jobs

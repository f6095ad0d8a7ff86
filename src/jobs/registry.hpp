// The registry of chat runs: a run counter, the newest job records and the
// calls that wait for approval.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "jobs/approvals.hpp"
#include "jobs/stop_signal.hpp"

namespace qm::jobs {

struct Job {
  std::string label;
  std::string status;
  StopSignal stop;
  std::int64_t run_id = 0;
  std::int64_t chat_id = 0;
  bool running = false;
  bool background = false;
};

struct JobRegistry {
  // A new run takes the current value and increments it; the first run gets 1.
  std::atomic<std::int64_t> next_id{1};
  // Held only for short updates, never across a wait.
  std::mutex mutex;
  std::vector<Job> list;  // oldest first
  // The calls of every run that wait for the user's word.
  ApprovalBook approvals;
};

}  // namespace qm::jobs

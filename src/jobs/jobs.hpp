// The plumbing of chat runs, below everything that runs one: the job list
// (registration, progress lines, finishing, stopping and listing), the stop
// signal, the event channel and the run link (jobs/run.hpp). Every function
// here holds the list's mutex only for its own short step.
#pragma once

#include <boost/json/array.hpp>
#include <cstdint>
#include <string_view>

#include "jobs/events.hpp"
#include "jobs/registry.hpp"

namespace qm::jobs {

// How many job records the list keeps, the newest ones.
inline constexpr std::size_t max_jobs = 12;

// Registers a running job for a run of `message` (the trimmed user message)
// with status "Starting…", and answers its run id.
std::int64_t register_job(JobRegistry& registry, const StopSignal& stop, std::string_view message, std::int64_t chat_id,
                          bool background);

// Stops every running job that is not a background one.
void stop_foreground_runs(JobRegistry& registry);

// Stops every running job of the chat, background or not.
void stop_chat_runs(JobRegistry& registry, std::int64_t chat_id);

// Sends a Status event and makes its first 160 characters the job's status.
void send_status(const EventSender& events, JobRegistry& registry, std::int64_t run_id, std::string_view text);

// Marks the job not running with status "Finished"; a job no longer listed is left alone.
void finish_job(JobRegistry& registry, std::int64_t run_id);

// The public fields of every job, newest first.
boost::json::array list_jobs(JobRegistry& registry);

}  // namespace qm::jobs

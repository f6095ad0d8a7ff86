/*
 * Keeps the list of chat runs shown as jobs: each run is registered with a shortened label, a
 * status and its stop signal, and the list keeps at most max_jobs entries, newest last. Status
 * updates and finishing find a job by run id under the registry mutex and do nothing for a job
 * already trimmed away. The stop functions signal every running job that matches.
 */
#include "jobs/jobs.hpp"

#include <boost/json/object.hpp>

#include "text/utf8.hpp"

namespace qm::jobs {

namespace {

constexpr std::size_t label_chars = 80;
constexpr std::size_t status_chars = 160;
constexpr std::string_view starting_status = "Starting…";
constexpr std::string_view finished_status = "Finished";

// Linear search; callers must hold registry.mutex.
Job* find_job(JobRegistry& registry, std::int64_t run_id) {
  for (auto& job : registry.list)
    if (job.run_id == run_id) return &job;
  return nullptr;
}

}  // namespace

std::int64_t register_job(JobRegistry& registry, const StopSignal& stop, std::string_view message, std::int64_t chat_id,
                          bool background) {
  // The id is taken before the lock, so with concurrent callers the list order may not match id
  // order.
  auto run_id = registry.next_id.fetch_add(1);
  Job job{std::string(text::take_chars(message, label_chars)),
          std::string(starting_status),
          stop,
          run_id,
          chat_id,
          true,
          background};
  // Trimming erases from the front, the oldest entries: with one entry over max_jobs only the
  // first goes.
  std::lock_guard lock(registry.mutex);
  registry.list.push_back(std::move(job));
  // Running jobs go too: their runs end at their own limits.
  if (registry.list.size() > max_jobs)
    registry.list.erase(registry.list.begin(), registry.list.end() - static_cast<std::ptrdiff_t>(max_jobs));
  return run_id;
}

void stop_foreground_runs(JobRegistry& registry) {
  std::lock_guard lock(registry.mutex);
  for (const auto& job : registry.list)
    if (job.running && !job.background) job.stop.stop();
}

void stop_chat_runs(JobRegistry& registry, std::int64_t chat_id) {
  std::lock_guard lock(registry.mutex);
  for (const auto& job : registry.list)
    if (job.running && job.chat_id == chat_id) job.stop.stop();
}

// The event always carries the full text, while the stored status is cut to 160 characters and
// skipped if the job was trimmed.
void send_status(const EventSender& events, JobRegistry& registry, std::int64_t run_id, std::string_view text) {
  events.send({TurnEvent::Status{std::string(text)}});
  std::lock_guard lock(registry.mutex);
  if (auto* job = find_job(registry, run_id)) job->status = std::string(text::take_chars(text, status_chars));
}

void finish_job(JobRegistry& registry, std::int64_t run_id) {
  std::lock_guard lock(registry.mutex);
  if (auto* job = find_job(registry, run_id)) {
    job->running = false;
    job->status = std::string(finished_status);
  }
}

boost::json::array list_jobs(JobRegistry& registry) {
  boost::json::array jobs;
  std::lock_guard lock(registry.mutex);
  // Walks the list in reverse so the newest job comes first.
  for (auto job = registry.list.rbegin(); job != registry.list.rend(); ++job) {
    jobs.push_back(boost::json::object{{"chat_id", job->chat_id},
                                       {"label", job->label},
                                       {"status", job->status},
                                       {"running", job->running},
                                       {"background", job->background}});
  }
  return jobs;
}

}  // namespace qm::jobs

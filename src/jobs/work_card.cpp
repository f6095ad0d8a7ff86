#include "jobs/work_card.hpp"

#include <boost/json/value_from.hpp>

namespace qm::jobs {

namespace {

// The card's entry of a file change: the checkpoint its hunks revert
// against (the turn's first of that file) and every checkpoint of the file,
// oldest first, for undoing it whole.
boost::json::object file_entry(const TurnEvent::File& file) {
  return {{"path", file.path},
          {"since", file.since},
          {"checkpoints", boost::json::array{file.checkpoint}},
          {"diff", file.diff},
          {"hunks", boost::json::value_from(file.hunks)},
          {"hunk_details", file.details},
          {"version", file.version}};
}

}  // namespace

void WorkCard::record(const TurnEvent& event) {
  std::lock_guard lock(mutex_);
  if (const auto* activity = std::get_if<TurnEvent::Activity>(&event.value)) {
    steps_.push_back(
        boost::json::object{{"action", activity->action}, {"path", activity->path}, {"detail", activity->detail}});
    return;
  }
  const auto* file = std::get_if<TurnEvent::File>(&event.value);
  if (!file) return;
  for (auto& entry : files_) {
    auto& shown = entry.as_object();
    if (shown.at("path").as_string() != file->path) continue;
    auto fresh = file_entry(*file);
    fresh["since"] = shown.at("since");
    auto checkpoints = shown.at("checkpoints").as_array();
    checkpoints.push_back(file->checkpoint);
    fresh["checkpoints"] = std::move(checkpoints);
    shown = std::move(fresh);
    return;
  }
  files_.push_back(file_entry(*file));
}

boost::json::object WorkCard::json() const {
  std::lock_guard lock(mutex_);
  return {{"steps", steps_}, {"files", files_}};
}

bool WorkCard::empty() const {
  std::lock_guard lock(mutex_);
  return steps_.empty() && files_.empty();
}

}  // namespace qm::jobs

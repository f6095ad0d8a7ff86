// What a turn did, as its work card shows it: a line for each call carried
// out, and each file the turn changed once, with the change since the turn
// began. The card is kept from the turn's events and stored with its answer.
#pragma once

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <mutex>

#include "jobs/events.hpp"

namespace qm::jobs {

class WorkCard {
 public:
  // Takes an Activity as a line and a File as its file's change; other events leave the card as it is.
  void record(const TurnEvent& event);

  // {"steps": [{"action", "path", "detail"}], "files": [{"path", "since",
  // "checkpoints", "diff", "hunks", "hunk_details", "version"}]}.
  boost::json::object json() const;

  bool empty() const;

 private:
  mutable std::mutex mutex_;
  boost::json::array steps_, files_;
};

}  // namespace qm::jobs

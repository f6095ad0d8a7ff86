// The calls of chat runs that wait for the user's word: each is listed under
// an id of its own until it is answered, its run is stopped or its time runs
// out. Also what the user allowed for the rest of a chat. The book is shared
// by every run and the routes that list and answer the waiting calls.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "jobs/events.hpp"
#include "jobs/stop_signal.hpp"

namespace qm::jobs {

enum class Decision { once, chat, always, deny };

// "once", "chat", "always" or "deny".
std::optional<Decision> decision_named(std::string_view name);

struct Answer {
  Decision decision = Decision::deny;
  std::string prefix;  // for `always`: the command prefix to allow from now on
};

// What a waiting call shows the user.
struct ApprovalAsk {
  std::int64_t chat_id = 0;
  std::string tool;     // "run", "extension", "publish", "write_file", "edit"
  std::string command;  // the exact command, the post, or the file written
  std::string reason;   // the model's prose before the call, cut
  std::string diff;     // of a file write; empty otherwise
  bool commands = false;  // "always" may answer it: it runs a command
};

// How long a call waits for its answer before it counts as refused.
inline constexpr std::chrono::minutes approval_wait{30};

class ApprovalBook {
 public:
  // Lists the call, sends its Approval event and waits until the user
  // answers, the run is stopped or `limit` passes; the last two count as
  // "deny". The call is no longer listed once this returns.
  boost::asio::awaitable<Answer> ask(ApprovalAsk ask, const StopSignal& stop, const EventSender& events,
                                     std::chrono::steady_clock::duration limit = approval_wait);

  enum class Outcome { answered, unknown, not_for_commands };
  // Hands the user's answer to the waiting call. `always` is refused for a
  // call that runs no command.
  Outcome answer(std::int64_t id, Answer answer);

  // The waiting calls, oldest first: {id, chat_id, tool, command, reason, diff, commands}.
  boost::json::array waiting() const;

  // What "chat" allowed: a command, a platform or a file, by a key of the caller's.
  bool allowed_in_chat(std::int64_t chat_id, const std::string& key) const;
  void allow_in_chat(std::int64_t chat_id, std::string key);

  struct Slot;

 private:
  mutable std::mutex mutex_;
  std::int64_t next_id_ = 1;
  std::map<std::int64_t, std::shared_ptr<Slot>> waiting_;
  std::set<std::pair<std::int64_t, std::string>> allowed_;
};

}  // namespace qm::jobs

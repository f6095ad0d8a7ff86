// The events a chat run sends to its stream, their JSON form, and the run's
// event channel: unbounded, any number of senders, one receiver. A send never
// waits; a send after the receiver is gone is dropped.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qm::jobs {

struct TurnEvent {
  struct Status {
    std::string text;
  };
  struct Activity {
    std::string action, path, detail;
  };
  // A file the turn changed: this write's checkpoint, and the change since
  // the turn's first write of the file (`since`, the checkpoint its hunks
  // revert against): its summary, hunk previews and hunks with their lines,
  // and the version of the text they describe.
  struct File {
    std::string path;
    std::int64_t checkpoint = 0;
    std::string diff;
    std::vector<std::string> hunks;
    std::int64_t since = 0;
    boost::json::array details;
    std::string version;
  };
  // A call the model is writing into its answer text, kept out of the
  // answer: its tool, its path once known, and the work line it shows as.
  struct Calling {
    std::string action, path, text;
  };
  struct Delta {
    std::string text;
  };
  struct Replace {
    std::string text;
  };
  // The notes after the agent saved one, as GET /api/notes lists them.
  struct Notes {
    boost::json::array notes;
  };
  // A piece of the model's thinking, shown apart from the answer.
  struct Thinking {
    std::string text;
  };
  // The tokens the server counted for the last request: what it read and
  // what it wrote.
  struct Usage {
    std::int64_t prompt = 0;
    std::int64_t completion = 0;
  };
  // A call that waits for the user's word (see jobs/approvals.hpp).
  struct Approval {
    std::int64_t id = 0;
    std::int64_t chat_id = 0;
    std::string tool, command, reason, diff;
    bool commands = false;
  };
  // The sentence of a turn that failed: shown as an error, not as answer text.
  struct Failure {
    std::string text;
  };
  // A request went to the model server and waits for its first byte; the
  // page counts the seconds until the next event. `limit` is how long the
  // run waits.
  struct Waiting {
    std::int64_t limit = 0;
  };
  struct Done {};

  std::variant<Status, Activity, File, Calling, Delta, Replace, Notes, Thinking, Usage, Approval, Failure, Waiting, Done>
      value;
};

// The compact JSON text an event is sent as, e.g. {"type":"delta","text":"Hi"}.
std::string event_json(const TurnEvent& event);

// A waiting call's fields, as its event and the list of waiting calls show it.
boost::json::object approval_json(const TurnEvent::Approval& approval);

struct ChannelState;
class WorkCard;

// The sending end; copies share it, and the stream ends once every copy is gone.
class EventSender {
 public:
  void send(TurnEvent event) const;

  // The work card of what was sent so far, kept whether or not anyone reads the stream.
  boost::json::object work_card() const;

  // The answer as the page shows it so far: every Delta appended, a Replace
  // taking the place of all before it.
  std::string shown_text() const;

  struct Group;

 private:
  friend struct EventChannel;
  explicit EventSender(std::shared_ptr<Group> group) : group_(std::move(group)) {}
  std::shared_ptr<Group> group_;
};

// The receiving end; dropping it drops what is queued and every later send.
class EventReceiver {
 public:
  EventReceiver(EventReceiver&&) noexcept = default;
  EventReceiver& operator=(EventReceiver&&) = delete;
  ~EventReceiver();

  // The next event, waiting for it; nothing once every sender is gone and
  // the queue is empty.
  boost::asio::awaitable<std::optional<TurnEvent>> next();

 private:
  friend struct EventChannel;
  explicit EventReceiver(std::shared_ptr<ChannelState> state) : state_(std::move(state)) {}
  std::shared_ptr<ChannelState> state_;
};

struct EventChannel {
  EventSender sender;
  EventReceiver receiver;
  static EventChannel open();
};

}  // namespace qm::jobs

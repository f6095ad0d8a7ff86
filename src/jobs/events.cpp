/*
 * Converts turn events to JSON and implements the run's channel, whose state is shared by one
 * sender group and one receiver. Every send first records the event in the group's work card and
 * shown text, so those stay current even after the receiver is gone, then queues it. The receiver
 * pops under the state mutex and otherwise waits until the queue is non-empty or every sender is
 * gone; the group's destructor marks the senders gone and wakes it. Waiters are resumed only after
 * the mutex is released.
 */
#include "jobs/events.hpp"

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <deque>
#include <mutex>
#include <string>

#include "jobs/waiters.hpp"
#include "jobs/work_card.hpp"

namespace qm::jobs {

namespace {

// Tags each variant with a "type"; Notes is sent as "note" and Failure as "error".
struct ToJson {
  boost::json::object operator()(const TurnEvent::Status& e) const { return {{"type", "status"}, {"text", e.text}}; }
  boost::json::object operator()(const TurnEvent::Activity& e) const {
    return {{"type", "activity"}, {"action", e.action}, {"path", e.path}, {"detail", e.detail}};
  }
  boost::json::object operator()(const TurnEvent::File& e) const {
    boost::json::array hunks;
    for (const auto& hunk : e.hunks) hunks.emplace_back(hunk);
    return {{"type", "file"},       {"path", e.path},         {"checkpoint", e.checkpoint},
            {"diff", e.diff},       {"hunks", std::move(hunks)}, {"since", e.since},
            {"hunk_details", e.details}, {"version", e.version}};
  }
  boost::json::object operator()(const TurnEvent::Calling& e) const {
    return {{"type", "calling"}, {"action", e.action}, {"path", e.path}, {"text", e.text}};
  }
  boost::json::object operator()(const TurnEvent::Delta& e) const { return {{"type", "delta"}, {"text", e.text}}; }
  boost::json::object operator()(const TurnEvent::Replace& e) const { return {{"type", "replace"}, {"text", e.text}}; }
  boost::json::object operator()(const TurnEvent::Notes& e) const { return {{"type", "note"}, {"notes", e.notes}}; }
  boost::json::object operator()(const TurnEvent::Thinking& e) const {
    return {{"type", "thinking"}, {"text", e.text}};
  }
  boost::json::object operator()(const TurnEvent::Usage& e) const {
    return {{"type", "usage"}, {"prompt", e.prompt}, {"completion", e.completion}};
  }
  boost::json::object operator()(const TurnEvent::Approval& e) const {
    boost::json::object object{{"type", "approval"}};
    // Copies approval_json's fields so the event and the list of waiting calls show the same keys.
    for (auto& field : approval_json(e)) object.emplace(field.key(), std::move(field.value()));
    return object;
  }
  boost::json::object operator()(const TurnEvent::Failure& e) const { return {{"type", "error"}, {"text", e.text}}; }
  boost::json::object operator()(const TurnEvent::Waiting& e) const {
    return {{"type", "waiting"}, {"limit", e.limit}};
  }
  boost::json::object operator()(const TurnEvent::Done&) const { return {{"type", "done"}}; }
};

}  // namespace

boost::json::object approval_json(const TurnEvent::Approval& approval) {
  return {{"id", approval.id},         {"chat_id", approval.chat_id}, {"tool", approval.tool},
          {"command", approval.command}, {"reason", approval.reason},   {"diff", approval.diff},
          {"commands", approval.commands}};
}

std::string event_json(const TurnEvent& event) { return boost::json::serialize(std::visit(ToJson{}, event.value)); }

struct ChannelState {
  std::mutex mutex;
  std::deque<TurnEvent> queue;
  bool senders_gone = false;
  bool receiver_gone = false;
  detail::Waiters waiters;
  // What the receiver waits for: something queued, or no sender left to queue more.
  bool ready() const { return !queue.empty() || senders_gone; }
};

// Shared by every copy of a sender; its end closes the channel.
struct EventSender::Group {
  std::shared_ptr<ChannelState> state;
  WorkCard card;
  std::mutex shown_mutex;
  std::string shown;

  // Delta appends and Replace resets, e.g. "Hel" then "lo" then Replace "Hi" leaves "Hi".
  void show(const TurnEvent& event) {
    std::lock_guard lock(shown_mutex);
    if (const auto* delta = std::get_if<TurnEvent::Delta>(&event.value)) shown += delta->text;
    if (const auto* replace = std::get_if<TurnEvent::Replace>(&event.value)) shown = replace->text;
  }
  // Runs when the last EventSender copy drops the group; waking the receiver lets next() drain the
  // queue and then return nullopt.
  ~Group() {
    std::unique_lock lock(state->mutex);
    state->senders_gone = true;
    auto taken = state->waiters.take_all();
    lock.unlock();
    detail::resume(std::move(taken));
  }
};

void EventSender::send(TurnEvent event) const {
  group_->card.record(event);
  group_->show(event);
  auto& state = *group_->state;
  std::unique_lock lock(state.mutex);
  // The event is dropped here, but the work card and shown text were already updated above.
  if (state.receiver_gone) return;
  state.queue.push_back(std::move(event));
  auto taken = state.waiters.take_all();
  lock.unlock();
  detail::resume(std::move(taken));
}

boost::json::object EventSender::work_card() const { return group_->card.json(); }

std::string EventSender::shown_text() const {
  std::lock_guard lock(group_->shown_mutex);
  return group_->shown;
}

EventReceiver::~EventReceiver() {
  // A moved-from receiver has no state.
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->receiver_gone = true;
  // Clearing frees what was queued, and the flag makes every later send drop its event.
  state_->queue.clear();
}

boost::asio::awaitable<std::optional<TurnEvent>> EventReceiver::next() {
  // Re-checks under the lock after each wake-up; queued events are always handed out before
  // nullopt, even when the senders are already gone.
  while (true) {
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->queue.empty()) {
        auto event = std::move(state_->queue.front());
        state_->queue.pop_front();
        co_return event;
      }
      if (state_->senders_gone) co_return std::nullopt;
    }
    co_await detail::wait_until_ready(state_);
  }
}

// The sender group and the receiver share one state.
EventChannel EventChannel::open() {
  auto state = std::make_shared<ChannelState>();
  return EventChannel{EventSender(std::make_shared<EventSender::Group>(state)), EventReceiver(state)};
}

}  // namespace qm::jobs

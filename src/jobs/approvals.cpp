/*
 * Keeps the calls waiting for approval in a map under the book's mutex, each in a shared slot
 * whose own mutex guards its answer and the coroutines waiting on it. `ask` lists a slot, sends
 * its Approval event and races the answer against the stop signal and a timer; `answer` finds the
 * slot, stores the first answer and wakes the waiter. The book's mutex is always taken before a
 * slot's, and waiters are resumed only after the slot's mutex is released.
 */
#include "jobs/approvals.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "jobs/waiters.hpp"

namespace qm::jobs {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// Held by shared_ptr so `answer` can keep using a slot it found even after `ask` has erased it
// from the map.
struct ApprovalBook::Slot {
  std::int64_t id = 0;
  ApprovalAsk ask;
  std::mutex mutex;
  std::optional<Answer> answer;
  detail::Waiters waiters;
  bool ready() const { return answer.has_value(); }
};

namespace {

TurnEvent::Approval shown(const ApprovalBook::Slot& slot) {
  const auto& ask = slot.ask;
  return {slot.id, ask.chat_id, ask.tool, ask.command, ask.reason, ask.diff, ask.commands};
}

}  // namespace

std::optional<Decision> decision_named(std::string_view name) {
  if (name == "once") return Decision::once;
  if (name == "chat") return Decision::chat;
  if (name == "always") return Decision::always;
  if (name == "deny") return Decision::deny;
  return std::nullopt;
}

asio::awaitable<Answer> ApprovalBook::ask(ApprovalAsk ask, const StopSignal& stop, const EventSender& events,
                                          std::chrono::steady_clock::duration limit) {
  auto slot = std::make_shared<Slot>();
  slot->ask = std::move(ask);
  {
    std::lock_guard lock(mutex_);
    // Ids start at 1 and only grow, so the map's order is oldest first.
    slot->id = next_id_++;
    waiting_.emplace(slot->id, slot);
  }
  events.send({shown(*slot)});

  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  // The `||` operator completes when the first of the three completes and cancels the other two.
  co_await (detail::wait_until_ready(slot) || stop.wait() || timer.async_wait(asio::use_awaitable));

  std::lock_guard lock(mutex_);
  waiting_.erase(slot->id);
  std::lock_guard answered(slot->mutex);
  // A stop or the time limit refuses the call, even if an answer came at the same moment.
  if (!slot->answer || stop.stopped()) co_return Answer{};
  co_return std::move(*slot->answer);
}

ApprovalBook::Outcome ApprovalBook::answer(std::int64_t id, Answer answer) {
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard lock(mutex_);
    auto found = waiting_.find(id);
    if (found == waiting_.end()) return Outcome::unknown;
    slot = found->second;
  }
  // Checked before the slot's mutex is taken; `commands` is set before the slot is listed and not
  // changed afterwards.
  if (answer.decision == Decision::always && !slot->ask.commands) return Outcome::not_for_commands;
  std::unique_lock lock(slot->mutex);
  // The first answer wins; a second answer to the same id gets `unknown`.
  if (slot->answer) return Outcome::unknown;
  slot->answer = std::move(answer);
  auto taken = slot->waiters.take_all();
  lock.unlock();
  detail::resume(std::move(taken));
  return Outcome::answered;
}

boost::json::array ApprovalBook::waiting() const {
  boost::json::array list;
  std::lock_guard lock(mutex_);
  for (const auto& [id, slot] : waiting_) list.push_back(approval_json(shown(*slot)));
  return list;
}

bool ApprovalBook::allowed_in_chat(std::int64_t chat_id, const std::string& key) const {
  std::lock_guard lock(mutex_);
  return allowed_.contains({chat_id, key});
}

void ApprovalBook::allow_in_chat(std::int64_t chat_id, std::string key) {
  std::lock_guard lock(mutex_);
  allowed_.emplace(chat_id, std::move(key));
}

}  // namespace qm::jobs

// The run's stop signal and event channel across threads, and the wire form
// of its events.
#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/json/parse.hpp>

#include "jobs/events.hpp"
#include "jobs/stop_signal.hpp"
#include "support/coro_runner.hpp"

namespace qm::jobs {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using test::CoroRunner;

// Reads stopped() right after wait resumes, so each waiter reports whether the flag was already
// set when it woke.
asio::awaitable<bool> wait_then_read(StopSignal stop) {
  co_await stop.wait();
  co_return stop.stopped();
}

TEST(StopSignal, WakesEveryWaiterAndStaysSet) {
  CoroRunner runner;
  StopSignal stop;
  std::vector<std::future<bool>> waiters;
  // Each coroutine gets its own copy of stop. stop() on the original still wakes all five, so the
  // copies share one state. The 50 ms check shows that none of them finishes before the stop.
  for (int i = 0; i < 5; ++i) waiters.push_back(runner.spawn(wait_then_read(stop)));
  EXPECT_EQ(waiters.front().wait_for(50ms), std::future_status::timeout);
  // A second stop() is allowed and changes nothing the waiters see.
  stop.stop();
  stop.stop();
  for (auto& waiter : waiters) EXPECT_TRUE(waiter.get());
  // A wait that starts after the stop completes at once.
  EXPECT_TRUE(runner.run(wait_then_read(stop)));
}

// A wait that loses a race is withdrawn: the race ends with the winner, and a
// later stop finds nothing left to wake.
TEST(StopSignal, LosingWaitInARaceIsWithdrawn) {
  CoroRunner runner;
  StopSignal stop;
  auto race = [](StopSignal stop) -> asio::awaitable<std::size_t> {
    asio::steady_timer timer(co_await asio::this_coro::executor, 1ms);
    // Index 0 is the timer. With no stop yet, each of the twenty rounds ends on its 1 ms timeout,
    // and the || operator cancels the stop.wait that did not finish.
    auto winner = co_await (timer.async_wait(asio::use_awaitable) || stop.wait());
    co_return winner.index();
  };
  for (int i = 0; i < 20; ++i) EXPECT_EQ(runner.run(race(stop)), 0u);
  stop.stop();
  EXPECT_TRUE(stop.stopped());
}

// Collects events until next() yields an empty optional. The receiver is shared so that it stays
// alive while the spawned coroutine runs.
asio::awaitable<std::vector<TurnEvent>> receive_all(std::shared_ptr<EventReceiver> receiver) {
  std::vector<TurnEvent> events;
  while (auto event = co_await receiver->next()) events.push_back(std::move(*event));
  co_return events;
}

TEST(EventChannel, ManySendersOneReceiverEndsWhenEverySenderIsGone) {
  CoroRunner runner;
  auto channel = EventChannel::open();
  auto receiver = std::make_shared<EventReceiver>(std::move(channel.receiver));
  std::optional<EventSender> sender(std::move(channel.sender));
  auto received = runner.spawn(receive_all(receiver));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread captures its own copy of the sender, so the original and four copies are alive
    // while the threads send.
    threads.emplace_back([copy = *sender, t] {
      for (int i = 0; i < 500; ++i) copy.send({TurnEvent::Delta{std::to_string(t) + ":" + std::to_string(i)}});
    });
  }
  for (auto& thread : threads) thread.join();
  sender->send({TurnEvent::Done{}});
  // Done by itself does not end the stream. receive_all keeps waiting for as long as the original
  // sender exists.
  EXPECT_EQ(received.wait_for(50ms), std::future_status::timeout) << "a sender is still alive";
  sender.reset();

  auto events = received.get();
  // Four threads × 500 deltas, plus the one Done, makes 2001 events.
  ASSERT_EQ(events.size(), 2001u);
  // Each sender's events keep their order.
  std::vector<int> next(4, 0);
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    const auto& text = std::get<TurnEvent::Delta>(events[i].value).text;
    // Each text is "t:i" with a one-digit t, so text[0] picks the sender and substr(2) its
    // counter. That counter must run 0, 1, 2… for each sender, however the senders interleave.
    int t = text[0] - '0';
    EXPECT_EQ(text.substr(2), std::to_string(next[t]++));
  }
  EXPECT_TRUE(std::holds_alternative<TurnEvent::Done>(events.back().value));
}

TEST(EventChannel, SendAfterTheReceiverIsGoneIsDropped) {
  auto channel = EventChannel::open();
  { auto gone = std::move(channel.receiver); }
  // After the receiver is destroyed, both an ordinary event and Done are accepted without
  // throwing.
  EXPECT_NO_THROW(channel.sender.send({TurnEvent::Delta{"late"}}));
  EXPECT_NO_THROW(channel.sender.send({TurnEvent::Done{}}));
}

// The card keeps what was sent even once nobody reads the stream: a run
// whose browser left still stores it with its answer.
TEST(EventChannel, TheWorkCardOutlivesItsReader) {
  auto channel = EventChannel::open();
  // This Activity, sent while the receiver still exists, becomes the card's one step.
  channel.sender.send({TurnEvent::Activity{"read_file", "a.txt", "3 lines"}});
  { auto gone = std::move(channel.receiver); }
  channel.sender.send({TurnEvent::File{"a.txt", 7, "- a\n+ b", {"- a\n+ b"}, 7, {}, "v1"}});
  channel.sender.send({TurnEvent::Delta{"not on the card"}});
  // A second File for the same path merges into the first entry. since stays 7, checkpoints
  // gathers 7 and 8, and diff, hunks and version come from the newer event. The Delta in between
  // never reaches the card.
  channel.sender.send({TurnEvent::File{"a.txt", 8, "- a\n+ c", {"- a\n+ c"}, 7, {}, "v2"}});
  EXPECT_EQ(channel.sender.work_card(), boost::json::parse(R"({
    "steps": [{"action": "read_file", "path": "a.txt", "detail": "3 lines"}],
    "files": [{"path": "a.txt", "since": 7, "checkpoints": [7, 8], "diff": "- a\n+ c", "hunks": ["- a\n+ c"],
               "hunk_details": [], "version": "v2"}]})"));
}

TEST(TurnEvent, WireForm) {
  const std::vector<std::pair<TurnEvent, std::string>> cases = {
      {{TurnEvent::Status{"Step 1 of 6…"}}, R"({"type":"status","text":"Step 1 of 6…"})"},
      {{TurnEvent::Activity{"read_file", "src/app.js", "120 lines"}},
       R"({"type":"activity","action":"read_file","path":"src/app.js","detail":"120 lines"})"},
      {{TurnEvent::File{"index.html", 42, "+2 -1", {"@@ a", "@@ b"}, 40, {1}, "v"}},
       R"({"type":"file","path":"index.html","checkpoint":42,"diff":"+2 -1","hunks":["@@ a","@@ b"],"since":40,)"
       R"("hunk_details":[1],"version":"v"})"},
      {{TurnEvent::Delta{"say \"hi\"\n"}}, R"({"type":"delta","text":"say \"hi\"\n"})"},
      {{TurnEvent::Replace{"all"}}, R"({"type":"replace","text":"all"})"},
      {{TurnEvent::Done{}}, R"({"type":"done"})"},
  };
  // The exact string comparison pins the key order: type first, then the fields in constructor
  // order. It also pins the escaping of quotes and newlines, and the ellipsis passing through
  // unescaped.
  for (const auto& [event, json] : cases) EXPECT_EQ(event_json(event), json);
}

}  // namespace
}  // namespace qm::jobs

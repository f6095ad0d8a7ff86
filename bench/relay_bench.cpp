// Relay cost of a streamed model reply: 100,000 small deltas from a loopback
// fake gateway through gateway_stream to the run's event channel.
//   throughput: deltas per second with the server writing as fast as it can;
//   latency: from the server's write of a delta to its event leaving the
//   channel, against the same stream read bare with the HTTP client alone.
#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <thread>

#include "agent/gateway.hpp"
#include "jobs/jobs.hpp"
#include "support/coro_runner.hpp"
#include "support/fake_models.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using qm::agent::TurnEvent;

// The stream length, and the capacity reserved for the latencies the receiver collects.
constexpr int delta_count = 100'000;

// The fake gateway and the reader run in this one process on the same steady clock, so a stamp
// taken at a write can be subtracted from a read time.
std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// A stream of `delta_count` deltas, `per_write` events to a write; with a
// pause, each delta carries the time of its write.
qm::test::FakeReply delta_stream(int per_write, std::chrono::microseconds pause) {
  qm::test::FakeReply reply;
  // The generator counts the deltas it has sent. Each call returns up to `per_write` events; once
  // all deltas are out it returns "[DONE]" once, then nullopt to end the body. With `per_write`
  // 100 that makes 1,000 pieces of deltas, then "[DONE]".
  reply.generate = [sent = 0, per_write, pause]() mutable -> std::optional<std::string> {
    if (sent > delta_count) return std::nullopt;
    if (sent == delta_count) {
      ++sent;
      return "data: [DONE]\n\n";
    }
    // The pause comes before the stamp, so a delta carries the time just before its bytes go out.
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
    std::string piece;
    for (int i = 0; i < per_write && sent < delta_count; ++i, ++sent)
      piece += qm::test::gateway_event(pause.count() > 0 ? std::to_string(now_ns()) : "tok ");
    return piece;
  };
  return reply;
}

struct Relayed {
  double seconds = 0;
  std::vector<std::int64_t> latencies_ns;
};

// Reads until `next()` yields nothing and skips every event that is not a delta. An unstamped run
// pushes 0, so the vector's size still counts the deltas; a text that does not parse leaves `sent`
// at 0.
asio::awaitable<std::vector<std::int64_t>> receive(qm::agent::EventReceiver& receiver, bool stamped) {
  std::vector<std::int64_t> latencies;
  latencies.reserve(delta_count);
  while (auto event = co_await receiver.next()) {
    auto* delta = std::get_if<TurnEvent::Delta>(&event->value);
    if (delta == nullptr) continue;
    std::int64_t sent = 0;
    if (stamped) std::from_chars(delta->text.data(), delta->text.data() + delta->text.size(), sent);
    latencies.push_back(stamped ? now_ns() - sent : 0);
  }
  co_return latencies;
}

// The receiver is spawned before the stream starts, so events are drained while `gateway_stream`
// writes them.
Relayed relay(qm::test::CoroRunner& runner, const qm::net::Client& client, qm::test::FakeReply reply, bool stamped) {
  qm::test::FakeServer server;
  server.script(std::move(reply));
  auto channel = qm::agent::EventChannel::open();
  auto registry = std::make_shared<qm::jobs::JobRegistry>();
  qm::agent::StopSignal stop;
  auto run_id = qm::jobs::register_job(*registry, stop, "bench", 1, false);
  auto received = runner.spawn(receive(channel.receiver, stamped));
  auto messages = boost::json::array{boost::json::object{{"role", "user"}, {"content", "go"}}};
  auto start = Clock::now();
  {
    // The sender is moved into the link, and the link is destroyed at the end of the block, before
    // `received.get()` waits for the receiver to finish.
    qm::agent::RunLink link{stop, std::move(channel.sender), registry, run_id};
    auto result = runner.run(qm::agent::gateway_stream(client, server.base(), "key", "fast", messages, link));
    // A failure is only printed; the latencies received so far are still returned.
    if (!result) std::fprintf(stderr, "relay failed: %s\n", result.error().c_str());
  }
  Relayed relayed;
  relayed.latencies_ns = received.get();
  // The elapsed time is taken after the receiver has finished, so it covers the whole relay up to
  // the last event read.
  relayed.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return relayed;
}

// The same stamped stream read bare: the time each delta's bytes reach the client.
std::vector<std::int64_t> read_bare(qm::test::CoroRunner& runner, const qm::net::Client& client) {
  qm::test::FakeServer server;
  server.script(delta_stream(1, 50us));
  auto read = [&]() -> asio::awaitable<std::vector<std::int64_t>> {
    std::vector<std::int64_t> latencies;
    qm::net::Request request;
    request.url = server.base() + "/v1/chat/completions";
    request.body = "{}";
    auto exchange = co_await client.send(std::move(request));
    // The stamp is parsed straight from the digits after this marker; `from_chars` stops at the
    // closing quote.
    const std::string marker = "\"content\":\"";
    std::string pending;  // a line cut by the chunk waits for its end
    while (exchange) {
      auto chunk = co_await exchange->next_chunk();
      if (!chunk || !*chunk) break;
      auto arrived = now_ns();
      pending += **chunk;
      // Only the text up to the last newline is parsed. The rest of the line waits for the next
      // chunk, so a stamp is never read cut short.
      auto complete = pending.rfind('\n');
      if (complete == std::string::npos) continue;
      // The loop stops at the first marker past the last complete line; npos is never less than
      // `complete`.
      for (auto at = pending.find(marker); at < complete; at = pending.find(marker, at + 1)) {
        std::int64_t sent = 0;
        const char* digits = pending.data() + at + marker.size();
        std::from_chars(digits, pending.data() + complete, sent);
        latencies.push_back(arrived - sent);
      }
      // Drops the lines already parsed and keeps the unfinished tail.
      pending.erase(0, complete + 1);
    }
    co_return latencies;
  };
  return runner.run(read());
}

// The vector is taken by value, so `nth_element` reorders a copy. The index is `fraction * (n -
// 1)`, rounded down; with 20,000 values, 0.99 picks index 19,799. The result is converted from ns
// to us, and an empty input gives 0.
double percentile_us(std::vector<std::int64_t> values, double fraction) {
  if (values.empty()) return 0;
  auto at = values.begin() + static_cast<std::ptrdiff_t>(fraction * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), at, values.end());
  return static_cast<double>(*at) / 1000.0;
}

}  // namespace

int main() {
  qm::test::CoroRunner runner(2);
  qm::net::Client client;

  // Throughput run: 100 deltas per write, no pause and no stamps.
  auto fast = relay(runner, client, delta_stream(100, 0us), false);
  std::printf("relay of %d deltas: gateway_stream -> event channel\n", delta_count);
  // For example, 100,000 deltas in 0.5 s print 200,000 deltas/s and 5.00 us per delta.
  std::printf("throughput: %zu deltas in %.3f s = %.0f deltas/s (%.2f us per delta)\n", fast.latencies_ns.size(),
              fast.seconds, static_cast<double>(fast.latencies_ns.size()) / fast.seconds,
              fast.seconds * 1e6 / static_cast<double>(fast.latencies_ns.size()));

  // The relayed and bare runs each get their own fake server with a freshly scripted stream.
  auto paced = relay(runner, client, delta_stream(1, 50us), true);
  auto bare = read_bare(runner, client);
  double relay_median = percentile_us(paced.latencies_ns, 0.5);
  double bare_median = percentile_us(bare, 0.5);
  std::printf("paced, one delta per write (%zu relayed, %zu read bare):\n", paced.latencies_ns.size(), bare.size());
  std::printf("  server write -> event received: median %.1f us, p99 %.1f us\n", relay_median,
              percentile_us(paced.latencies_ns, 0.99));
  std::printf("  server write -> bytes read by the bare client: median %.1f us, p99 %.1f us\n", bare_median,
              percentile_us(bare, 0.99));
  // This is the difference of the two medians, not the median of the per-delta differences.
  std::printf("added latency per delta (median): %.1f us\n", relay_median - bare_median);
  return 0;
}

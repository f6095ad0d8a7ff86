// Chat runs through the real server (started by bench/run on PORT), each
// against a scripted fake gateway on loopback that this program serves:
//   relay: deltas per second of a streamed reply relayed by POST /api/chat,
//     and the latency the server adds to each delta (gateway write -> event
//     read by the browser's side) over a bare read of the same stream;
//   crowd: 100 chat streams left hanging by the gateway plus 100 clients of
//     GET /api/tree at the same time, every request checked.
#include <algorithm>
#include <atomic>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/client.hpp"
#include "support/coro_runner.hpp"
#include "support/fake_models.hpp"
#include "support/http_client.hpp"

namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int fast_deltas = 100'000;
constexpr int paced_deltas = 20'000;
constexpr int crowd_streams = 100;
constexpr int crowd_clients = 100;
constexpr int requests_per_client = 10;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// A stream of `count` deltas, `per_write` events to a write; with a pause,
// each delta carries the time of its write.
qm::test::FakeReply delta_stream(int count, int per_write, std::chrono::microseconds pause) {
  qm::test::FakeReply reply;
  reply.generate = [sent = 0, count, per_write, pause]() mutable -> std::optional<std::string> {
    if (sent > count) return std::nullopt;
    if (sent == count) {
      ++sent;
      return "data: [DONE]\n\n";
    }
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
    std::string piece;
    for (int i = 0; i < per_write && sent < count; ++i, ++sent)
      piece += qm::test::gateway_event(pause.count() > 0 ? std::to_string(now_ns()) : "tok ");
    return piece;
  };
  return reply;
}

// Server-sent events cut out of a body that arrives in arbitrary pieces.
struct EventReader {
  std::string pending;
  template <class F>
  void feed(std::string_view piece, F&& on_event) {
    pending.append(piece);
    std::size_t start = 0;
    for (auto end = pending.find("\n\n"); end != std::string::npos; end = pending.find("\n\n", start)) {
      std::string_view event(pending.data() + start, end - start);
      if (event.starts_with("data: ")) on_event(event.substr(6));
      start = end + 2;
    }
    pending.erase(0, start);
  }
};

std::int64_t stamp_of(std::string_view text) {
  std::int64_t sent = 0;
  std::from_chars(text.data(), text.data() + text.size(), sent);
  return sent;
}

class Bench {
 public:
  explicit Bench(std::uint16_t port) : http_(port), base_("http://127.0.0.1:" + std::to_string(port)) {}

  // Points the server at the fake gateway, with any key.
  bool use_gateway(const qm::test::FakeServer& gateway) const {
    auto saved = http_.post_json("/api/settings", {{"gateway", gateway.base()}, {"token", "bench"}});
    return saved.status == 200;
  }

  asio::awaitable<qm::net::Result<qm::net::Exchange>> post_chat(const json::object& body) const {
    qm::net::Request request;
    request.url = base_ + "/api/chat";
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = json::serialize(body);
    request.time_limit = 10min;
    co_return co_await client_.send(std::move(request));
  }

  asio::awaitable<bool> get_tree() const {
    qm::net::Request request;
    request.method = "GET";
    request.url = base_ + "/api/tree";
    auto sent = co_await client_.send(std::move(request));
    if (!sent || sent->status() != 200) co_return false;
    auto body = co_await sent->read_all();
    co_return body && body->find("\"tree\":[") != std::string::npos;
  }

  const qm::net::Client& client() const { return client_; }

 private:
  qm::test::HttpClient http_;
  std::string base_;
  qm::net::Client client_;
};

// What a chat stream brought: the deltas' arrival times (and stamps), whether
// it ended with "done".
struct ChatStream {
  std::vector<std::int64_t> arrived_ns;
  std::vector<std::int64_t> stamped_ns;
  bool done = false;
  std::string failure;
};

// `first_deltas` counts the streams that have brought their first delta.
asio::awaitable<ChatStream> read_chat(const Bench& bench, json::object body, bool stamped,
                                      std::atomic<int>* first_deltas = nullptr) {
  ChatStream stream;
  auto exchange = co_await bench.post_chat(body);
  if (!exchange || exchange->status() != 200) {
    stream.failure = exchange ? "status " + std::to_string(exchange->status()) : exchange.error().text;
    co_return stream;
  }
  EventReader reader;
  while (!stream.done) {
    auto chunk = co_await exchange->next_chunk();
    if (!chunk) stream.failure = chunk.error().text;
    if (!chunk || !*chunk) break;
    auto arrived = now_ns();
    reader.feed(**chunk, [&](std::string_view data) {
      auto event = json::parse(data).as_object();
      auto type = event.at("type").as_string();
      if (type == "delta") {
        if (first_deltas != nullptr && stream.arrived_ns.empty()) ++*first_deltas;
        stream.arrived_ns.push_back(arrived);
        if (stamped) stream.stamped_ns.push_back(stamp_of(event.at("text").as_string()));
      } else if (type == "done") {
        stream.done = true;
      } else if (type == "error") {
        stream.failure = json::serialize(event);
      }
    });
  }
  co_return stream;
}

// The same stamped stream read bare from the gateway: the time each delta's
// bytes reach the client.
asio::awaitable<std::vector<std::int64_t>> read_bare(const Bench& bench, std::string gateway) {
  std::vector<std::int64_t> latencies;
  qm::net::Request request;
  request.url = gateway + "/v1/chat/completions";
  request.body = "{}";
  request.time_limit = 10min;
  auto exchange = co_await bench.client().send(std::move(request));
  EventReader reader;
  while (exchange) {
    auto chunk = co_await exchange->next_chunk();
    if (!chunk || !*chunk) break;
    auto arrived = now_ns();
    reader.feed(**chunk, [&](std::string_view data) {
      if (data == "[DONE]") return;
      auto delta = json::parse(data).at_pointer("/choices/0/delta/content").as_string();
      latencies.push_back(arrived - stamp_of(delta));
    });
  }
  co_return latencies;
}

double percentile_us(std::vector<std::int64_t> values, double fraction) {
  if (values.empty()) return 0;
  auto at = values.begin() + static_cast<std::ptrdiff_t>(fraction * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), at, values.end());
  return static_cast<double>(*at) / 1000.0;
}

int relay(qm::test::CoroRunner& runner, const Bench& bench) {
  qm::test::FakeServer gateway;
  if (!bench.use_gateway(gateway)) return std::fprintf(stderr, "could not save the settings\n"), 1;
  const json::object body{{"message", "go"}, {"model", "fast"}};

  gateway.script(delta_stream(fast_deltas, 100, 0us));
  auto fast = runner.run(read_chat(bench, body, false));
  if (fast.arrived_ns.size() != fast_deltas || !fast.done)
    return std::fprintf(stderr, "relay: %zu deltas, done %d %s\n", fast.arrived_ns.size(), fast.done,
                        fast.failure.c_str()),
           1;
  double seconds = static_cast<double>(fast.arrived_ns.back() - fast.arrived_ns.front()) / 1e9;

  gateway.script(delta_stream(paced_deltas, 1, 50us));
  auto paced = runner.run(read_chat(bench, body, true));
  gateway.script(delta_stream(paced_deltas, 1, 50us));
  auto bare = runner.run(read_bare(bench, gateway.base()));
  if (paced.stamped_ns.size() != paced_deltas || bare.size() != paced_deltas)
    return std::fprintf(stderr, "relay: %zu paced deltas, %zu bare\n", paced.stamped_ns.size(), bare.size()), 1;
  std::vector<std::int64_t> relayed;
  for (std::size_t i = 0; i < paced.stamped_ns.size(); ++i)
    relayed.push_back(paced.arrived_ns[i] - paced.stamped_ns[i]);

  // Lines for bench/run: name and value.
  std::printf("deltas_per_second %.0f\n", static_cast<double>(fast_deltas - 1) / seconds);
  std::printf("relay_median_us %.1f\nrelay_p99_us %.1f\n", percentile_us(relayed, 0.5), percentile_us(relayed, 0.99));
  std::printf("bare_median_us %.1f\nbare_p99_us %.1f\n", percentile_us(bare, 0.5), percentile_us(bare, 0.99));
  return 0;
}

// 100 chat streams held open by a gateway that hangs after one delta, then
// 100 clients of the tree beside them; every request must succeed.
int crowd(qm::test::CoroRunner& runner, const Bench& bench) {
  std::optional<qm::test::FakeServer> gateway(std::in_place);
  if (!bench.use_gateway(*gateway)) return std::fprintf(stderr, "could not save the settings\n"), 1;
  for (int i = 0; i < crowd_streams; ++i) {
    qm::test::FakeReply hanging;
    hanging.pieces = {qm::test::gateway_event("waiting")};
    hanging.hang = true;
    gateway->script(std::move(hanging));
  }
  // Background runs, so that a new run does not stop the others.
  const json::object body{{"message", "wait"}, {"model", "fast"}, {"background", true}};
  std::atomic<int> held = 0;
  std::vector<std::future<ChatStream>> streams;
  for (int i = 0; i < crowd_streams; ++i) streams.push_back(runner.spawn(read_chat(bench, body, false, &held)));
  for (auto waited = 0ms; held < crowd_streams && waited < 60s; waited += 10ms) std::this_thread::sleep_for(10ms);

  std::atomic<int> tree_failures = 0;
  auto client = [&]() -> asio::awaitable<std::vector<std::int64_t>> {
    std::vector<std::int64_t> latencies_ns;
    for (int i = 0; i < requests_per_client; ++i) {
      auto start = now_ns();
      if (!co_await bench.get_tree()) ++tree_failures;
      latencies_ns.push_back(now_ns() - start);
    }
    co_return latencies_ns;
  };
  std::vector<std::future<std::vector<std::int64_t>>> clients;
  for (int i = 0; i < crowd_clients; ++i) clients.push_back(runner.spawn(client()));
  std::vector<std::int64_t> latencies_ns;
  for (auto& finished : clients) std::ranges::copy(finished.get(), std::back_inserter(latencies_ns));

  // Every stream must still be open, its run waiting on the gateway; once the
  // gateway goes away each run ends with its error and "done".
  int ended_early = 0;
  for (auto& stream : streams)
    if (stream.wait_for(0s) == std::future_status::ready) ++ended_early;
  gateway.reset();
  int unfinished = 0;
  for (auto& stream : streams)
    if (!stream.get().done) ++unfinished;

  std::printf("streams %d\nstreams_held %d\nstreams_ended_early %d\nstreams_unfinished %d\n", crowd_streams,
              held.load(), ended_early, unfinished);
  std::printf("tree_requests %d\ntree_failed %d\ntree_p99_ms %.1f\n", crowd_clients * requests_per_client,
              tree_failures.load(), percentile_us(latencies_ns, 0.99) / 1000.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() != 2 || (args[0] != "relay" && args[0] != "crowd")) {
    std::fprintf(stderr, "usage: qm_chat_bench relay|crowd PORT\n");
    return 2;
  }
  qm::test::CoroRunner runner(2);
  Bench bench(static_cast<std::uint16_t>(std::stoi(args[1])));
  return args[0] == "relay" ? relay(runner, bench) : crowd(runner, bench);
}

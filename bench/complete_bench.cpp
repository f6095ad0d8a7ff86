// Latency of a completion that the code index answers: POST /api/complete
// against the application served in-process, over the workspace given on the
// command line, end to end on loopback (a new connection per request, as the
// test client makes them). Driven by bench/run.
#include <algorithm>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "store/store.hpp"
#include "support/test_app.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qm_complete_bench WORKSPACE RUNS\n");
    return 2;
  }
  const int runs = std::stoi(argv[2]);
  qm::test::TestApp app;
  // A gateway that refuses connections: an answer that needed the model shows as an error.
  const auto& pool = app.state().pool;
  if (!qm::store::set_setting(pool, "workspace", argv[1]) ||
      !qm::store::set_setting(pool, "gateway", "http://127.0.0.1:9") || !qm::store::set_setting(pool, "token", "x")) {
    std::fprintf(stderr, "could not save the settings\n");
    return 1;
  }
  auto client = app.client();
  auto records = client.get("/api/index").json().at("count").as_int64();

  const boost::json::value body = {
      {"path", "part0/file36.rs"}, {"before", "let size = lo"}, {"after", "(path);\n"}, {"model", true}};
  std::vector<double> milliseconds;
  std::string insert;
  for (int run = 0; run <= runs; ++run) {  // the first request warms up
    auto start = Clock::now();
    auto reply = client.post_json("/api/complete", body).json();
    auto elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (reply.at("source") != "index") {
      std::fprintf(stderr, "not answered from the index: %s\n", boost::json::serialize(reply).c_str());
      return 1;
    }
    insert = reply.at("insert").as_string();
    if (run > 0) milliseconds.push_back(elapsed);
  }
  std::printf("POST /api/complete from the index (%lld records, insert \"%s\"), %d requests:\n",
              static_cast<long long>(records), insert.c_str(), runs);
  std::printf("  median %.2f ms, p95 %.2f ms, max %.2f ms\n", percentile(milliseconds, 0.5),
              percentile(milliseconds, 0.95), percentile(milliseconds, 1.0));
  return 0;
}

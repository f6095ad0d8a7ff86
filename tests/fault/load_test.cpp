// Load: 10,000 mixed requests from 64 clients at once while a chat run
// streams its answer. Every request succeeds, every note and chat message
// is stored, the stream arrives whole, and the server's resident memory
// comes back to its idle level afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/json.hpp>
#include <iostream>
#include <mutex>
#include <set>
#include <thread>

#include "store/settings.hpp"
#include "support/app_process.hpp"
#include "support/database.hpp"
#include "support/fake_models.hpp"
#include "support/files.hpp"
#include "support/processes.hpp"
#include "support/temp_home.hpp"

namespace qm::test {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

// Under the address sanitizer every request costs several times as much, and
// its quarantine keeps freed memory resident: there a fifth of the load runs,
// for the memory checks on many threads at once, and memory is not measured.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

constexpr int clients = 64;
constexpr int requests = sanitized ? 2'000 : 10'000;
constexpr int chat_every = 50;      // one request in this many is a chat turn
constexpr int stream_pieces = 100;  // at least, and for as long as the load lasts
constexpr std::string_view answer = "Noted.";

class Load : public ::testing::Test {
 protected:
  Load() {
    preset_settings(home.path(),
                    {{"gateway", gateway.base()}, {"token", "gateway-key"}, {"workspace", workspace().string()}});
    put_file(workspace() / "index.html", "<h1>Load</h1>");
    put_file(workspace() / "src" / "main.rs", "fn main() {\n    println!(\"hi\");\n}\n");
  }

  fs::path workspace() const { return home.path() / "ws"; }
  fs::path database() const { return store::data_folder(home.path()) / "app.db"; }
  std::size_t count(const std::string& sql) const { return std::stoul(database_column(database(), sql).at(0)); }

  // One request of the mix; answers what went wrong, or nothing.
  std::optional<std::string> one_request(int client_id, int index) {
    auto client = app->client();
    auto failed = [&](const std::string& what, const Response& reply) -> std::optional<std::string> {
      return what + " -> " + std::to_string(reply.status) + " " + reply.body.substr(0, 100);
    };
    auto own_file = "load/client" + std::to_string(client_id) + ".txt";
    if (index % chat_every == 0) {
      auto text = "load turn " + std::to_string(index);
      auto reply = client.post_json("/api/chat", {{"message", text}, {"background", true}});
      if (reply.status != 200 || reply.body.find(R"({"type":"done"})") == std::string::npos)
        return failed("chat", reply);
      std::lock_guard lock(mutex);
      turns.insert(text);
      return std::nullopt;
    }
    switch (index % 10) {
      case 0: {
        auto reply = client.get("/api/bootstrap");
        if (reply.status != 200 || !reply.json().as_object().contains("chat_id")) return failed("bootstrap", reply);
        return std::nullopt;
      }
      case 1: {
        auto body = "load note " + std::to_string(index);
        auto reply = client.post_json("/api/notes", {{"title", "load"}, {"body", body}});
        if (reply.status != 200 || !reply.json().at("notes").is_array()) return failed("note", reply);
        std::lock_guard lock(mutex);
        notes.insert(body);
        return std::nullopt;
      }
      case 2: {
        auto reply = client.get("/api/tree");
        if (reply.status != 200 || !reply.json().at("tree").is_array()) return failed("tree", reply);
        return std::nullopt;
      }
      case 3: {
        json::object body{{"path", own_file}, {"content", "written by request " + std::to_string(index)}};
        auto reply = client.send("PUT", "/api/file", json::serialize(body));
        if (reply.status != 200 || reply.json().at("ok") != true) return failed("file write", reply);
        last_written[client_id] = std::string(body.at("content").as_string());
        return std::nullopt;
      }
      case 4: {
        if (last_written[client_id].empty()) return std::nullopt;
        auto reply = client.get("/api/file?path=" + own_file);
        if (reply.status != 200 || reply.json().at("content") != last_written[client_id].c_str())
          return failed("file read", reply);
        return std::nullopt;
      }
      case 5: {
        auto reply = client.get("/api/jobs");
        if (reply.status != 200 || !reply.json().at("jobs").is_array()) return failed("jobs", reply);
        return std::nullopt;
      }
      case 6: {
        auto reply = client.get("/");
        if (reply.status != 200 || reply.body.find("<title>Quillmere</title>") == std::string::npos)
          return failed("page", reply);
        return std::nullopt;
      }
      case 7: {
        auto reply = client.get(preview_base + "index.html");
        if (reply.status != 200 || reply.body != "<h1>Load</h1>") return failed("preview", reply);
        return std::nullopt;
      }
      case 8: {
        auto reply = client.get("/api/definition?name=main");
        if (reply.status != 200 || reply.json().at("path") != "src/main.rs") return failed("definition", reply);
        return std::nullopt;
      }
      default: {
        auto reply = client.get("/api/notes");
        if (reply.status != 200 || !reply.json().at("notes").is_array()) return failed("notes", reply);
        return std::nullopt;
      }
    }
  }

  // Runs `total` requests of the mix from `clients` threads at once; answers the failures.
  std::vector<std::string> run_mix(int total, int first_index) {
    std::atomic<int> next{0};
    std::vector<std::string> failures;
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
      threads.emplace_back([&, c] {
        for (int k = next++; k < total; k = next++) {
          std::optional<std::string> failure;
          try {
            failure = one_request(c, first_index + k);
          } catch (const std::exception& error) {
            failure = std::string("request failed: ") + error.what();
          }
          if (failure) {
            std::lock_guard lock(mutex);
            failures.push_back(*failure);
          }
        }
      });
    }
    for (auto& thread : threads) thread.join();
    return failures;
  }

  FakeServer gateway;
  TempHome home;
  std::optional<AppProcess> app;
  std::string preview_base;  // "/preview/<token>/" of this start
  std::mutex mutex;
  std::set<std::string> notes, turns;
  std::vector<std::string> last_written = std::vector<std::string>(clients);
};

// The chat turns among `total` requests of the mix that starts at `first_index`.
int turns_in(int total, int first_index) {
  int turns = 0;
  for (int k = first_index; k < first_index + total; ++k) turns += k % chat_every == 0;
  return turns;
}

TEST_F(Load, TenThousandMixedRequestsWhileAChatStreams) {
  auto script_answers = [&](int count) {
    for (int i = 0; i < count; ++i) gateway.script(sse_reply(gateway_sse({std::string(answer)})));
  };
  app.emplace(home.path());
  preview_base = std::string(app->client().get("/api/bootstrap").json().at("preview_base").as_string());

  // Warm up, then take the idle level once the server has settled.
  const int warm_up = requests / 10;
  script_answers(turns_in(warm_up, requests));
  auto warm_up_failures = run_mix(warm_up, requests);
  EXPECT_TRUE(warm_up_failures.empty()) << warm_up_failures.front();
  std::this_thread::sleep_for(1s);
  const long idle_kib = app->resident_kib();

  // A foreground run whose model streams slowly until the load is over.
  std::atomic<bool> load_over{false};
  std::mutex story_mutex;
  std::string story;
  int told = 0;
  FakeReply slow;
  slow.pause = 20ms;
  slow.generate = [&]() -> std::optional<std::string> {
    std::lock_guard lock(story_mutex);
    if (load_over && told >= stream_pieces) return std::nullopt;
    auto piece = "word" + std::to_string(told++) + " ";
    story += piece;
    return gateway_event(piece);
  };
  gateway.script(std::move(slow));
  std::string streamed;
  std::thread reader([&] { streamed = app->client().post_json("/api/chat", {{"message", "tell a long story"}}).body; });
  ASSERT_TRUE(gateway.wait_for_requests(turns_in(warm_up, requests) + 1));

  script_answers(turns_in(requests, 0));
  auto started = std::chrono::steady_clock::now();
  auto failures = run_mix(requests, 0);
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  load_over = true;
  reader.join();
  EXPECT_TRUE(failures.empty()) << failures.size() << " failed, the first: " << failures.front();

  // The story came through whole, piece by piece, and ended the run.
  std::string deltas;
  for (std::size_t at = streamed.find(R"({"type":"delta","text":")"); at != std::string::npos;
       at = streamed.find(R"({"type":"delta","text":")", at + 1)) {
    auto event = json::parse(std::string_view(streamed).substr(at, streamed.find("\n\n", at) - at));
    deltas += event.at("text").as_string();
  }
  {
    std::lock_guard lock(story_mutex);
    EXPECT_EQ(deltas, story);
    EXPECT_GE(told, stream_pieces);
  }
  EXPECT_NE(streamed.find(R"({"type":"done"})"), std::string::npos);

  // Nothing was lost: every note, and both messages of every turn.
  auto stored_notes = database_column(database(), "SELECT body FROM notes");
  EXPECT_EQ(std::set<std::string>(stored_notes.begin(), stored_notes.end()), notes);
  EXPECT_EQ(stored_notes.size(), notes.size());
  auto stored_turns = database_column(database(), "SELECT content FROM messages WHERE role = 'user'");
  std::set<std::string> expected_turns = turns;
  expected_turns.insert("tell a long story");
  EXPECT_EQ(std::set<std::string>(stored_turns.begin(), stored_turns.end()), expected_turns);
  EXPECT_EQ(stored_turns.size(), expected_turns.size());
  EXPECT_TRUE(eventually(
      [&] { return count("SELECT count(*) FROM messages WHERE role = 'assistant'") == expected_turns.size(); }));

  // Resident memory comes back once the clients are gone.
  long after_kib = 0;
  bool settled = eventually(
      [&] {
        after_kib = app->resident_kib();
        return after_kib <= idle_kib + idle_kib / 10 + 2048;
      },
      10s);
  if (!sanitized) {
    EXPECT_TRUE(settled) << "idle " << idle_kib << " KiB, after the load " << after_kib << " KiB";
  }
  std::cout << "load: " << requests << " requests from " << clients << " clients in " << took.count()
            << " ms while a chat streamed, errors: " << failures.size() << "; resident memory idle " << idle_kib
            << " KiB, after " << after_kib << " KiB" << std::endl;
}

}  // namespace
}  // namespace qm::test

// SIGKILL in the middle of a burst of file writes, note inserts and chat
// turns, again and again: after each kill the database passes its integrity
// check, every write the app had acknowledged is there, every workspace file
// holds one whole version, and the app starts again on the same home.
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
#include "support/temp_home.hpp"

namespace qm::test {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

constexpr int rounds = 6;
constexpr int file_writers = 3;
constexpr int note_writers = 2;
constexpr int chatters = 2;
constexpr std::string_view answer = "Noted.";

// Each version has a length of its own, so a cut-off write never passes for another one.
std::string version_text(int writer, int version) {
  std::string head = "writer " + std::to_string(writer) + " version " + std::to_string(version) + "\n";
  return head + std::string(30'000 + 7'919 * (version % 17), static_cast<char>('a' + version % 26)) + "\nend\n";
}

std::string file_path(int writer) { return "burst/writer" + std::to_string(writer) + ".txt"; }

// What the clients saw acknowledged, and what they had sent, across rounds.
struct Ledger {
  std::mutex mutex;
  std::vector<int> acked_version = std::vector<int>(file_writers, -1);
  std::vector<int> sent_version = std::vector<int>(file_writers, -1);
  std::vector<std::string> acked_notes;
  std::vector<std::string> acked_turns;  // the stream began: the message is stored
  std::size_t finished_turns = 0;        // the stream ended with "done": the answer is stored
  std::size_t file_acks = 0;
  std::size_t acknowledged() {
    std::lock_guard lock(mutex);
    return file_acks + acked_notes.size() + acked_turns.size() + finished_turns;
  }
};

// Sends requests one after another until told to stop; a refused
// connection (the app is gone) just ends that attempt.
void keep_sending(const std::atomic<bool>& stop, const std::function<void()>& send_one) {
  while (!stop) {
    try {
      send_one();
    } catch (const std::exception&) {
      std::this_thread::sleep_for(5ms);
    }
  }
}

class CrashTest : public ::testing::Test {
 protected:
  CrashTest() {
    for (int i = 0; i < 4000; ++i) gateway.script(sse_reply(gateway_sse({std::string(answer)})));
    preset_settings(home.path(),
                    {{"gateway", gateway.base()}, {"token", "gateway-key"}, {"workspace", workspace().string()}});
  }

  fs::path workspace() const { return home.path() / "ws"; }
  fs::path database() const { return store::data_folder(home.path()) / "app.db"; }

  // One burst against a fresh start of the app, ended by SIGKILL after `run_for`.
  void burst(int round, std::chrono::milliseconds run_for) {
    AppProcess app(home.path());
    auto client = app.client();
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (int writer = 0; writer < file_writers; ++writer) {
      clients.emplace_back([&, writer] {
        keep_sending(stop, [&] {
          int version;
          {
            std::lock_guard lock(ledger.mutex);
            version = ++ledger.sent_version[writer];
          }
          json::object body{{"path", file_path(writer)}, {"content", version_text(writer, version)}};
          auto reply = client.send("PUT", "/api/file", json::serialize(body));
          if (reply.status == 200 && reply.json().at("ok") == true) {
            std::lock_guard lock(ledger.mutex);
            ledger.acked_version[writer] = version;
            ++ledger.file_acks;
          }
        });
      });
    }
    for (int writer = 0; writer < note_writers; ++writer) {
      clients.emplace_back([&, writer] {
        int count = 0;
        keep_sending(stop, [&] {
          auto text = "note " + std::to_string(round) + "." + std::to_string(writer) + "." + std::to_string(count++);
          auto reply = client.post_json("/api/notes", {{"title", "burst"}, {"body", text}});
          if (reply.status == 200 && reply.json().is_object()) {
            std::lock_guard lock(ledger.mutex);
            ledger.acked_notes.push_back(text);
          }
        });
      });
    }
    for (int chatter = 0; chatter < chatters; ++chatter) {
      clients.emplace_back([&, chatter] {
        int count = 0;
        keep_sending(stop, [&] {
          auto text = "turn " + std::to_string(round) + "." + std::to_string(chatter) + "." + std::to_string(count++);
          auto reply = client.post_json("/api/chat", {{"message", text}, {"background", true}});
          if (reply.status != 200 || reply.header("content-type") != "text/event-stream") return;
          std::lock_guard lock(ledger.mutex);
          ledger.acked_turns.push_back(text);
          if (reply.body.find(R"({"type":"done"})") != std::string::npos) ++ledger.finished_turns;
        });
      });
    }
    std::this_thread::sleep_for(run_for);
    app.kill();
    stop = true;
    for (auto& thread : clients) thread.join();
  }

  void expect_intact(int round) {
    EXPECT_EQ(database_column(database(), "PRAGMA integrity_check"), std::vector<std::string>{"ok"})
        << "round " << round;

    auto notes = database_column(database(), "SELECT body FROM notes");
    std::set<std::string> stored_notes(notes.begin(), notes.end());
    auto messages = database_column(database(), "SELECT content FROM messages WHERE role = 'user'");
    std::set<std::string> stored_turns(messages.begin(), messages.end());
    auto answers = database_column(database(), "SELECT content FROM messages WHERE role = 'assistant'");
    std::lock_guard lock(ledger.mutex);
    for (const auto& note : ledger.acked_notes) EXPECT_TRUE(stored_notes.contains(note)) << note << " lost";
    for (const auto& turn : ledger.acked_turns) EXPECT_TRUE(stored_turns.contains(turn)) << turn << " lost";
    EXPECT_GE(std::count(answers.begin(), answers.end(), answer), static_cast<std::ptrdiff_t>(ledger.finished_turns));

    for (int writer = 0; writer < file_writers; ++writer) {
      auto held = file_bytes(workspace() / file_path(writer));
      int acked = ledger.acked_version[writer], sent = ledger.sent_version[writer];
      bool whole = acked < 0 && held == "<missing>";
      for (int version = std::max(acked, 0); version <= sent && !whole; ++version)
        whole = held == version_text(writer, version);
      EXPECT_TRUE(whole) << file_path(writer) << " after round " << round << ": " << held.size()
                         << " bytes, acknowledged version " << acked << ", last sent " << sent;
    }
  }

  FakeServer gateway;
  TempHome home;
  Ledger ledger;
};

TEST_F(CrashTest, KilledMidBurstKeepsEveryAcknowledgedWrite) {
  for (int round = 0; round < rounds; ++round) {
    burst(round, std::chrono::milliseconds(300 + 150 * round));
    expect_intact(round);
  }
  // The app comes up again on what the kills left and shows the notes.
  AppProcess app(home.path());
  auto notes = app.client().get("/api/notes");
  EXPECT_EQ(notes.status, 200u);
  EXPECT_FALSE(notes.json().at("notes").as_array().empty());

  // A write cut short leaves its hidden temporary file beside the target, never the target itself.
  int leftovers = 0;
  for (const auto& entry : fs::directory_iterator(workspace() / "burst"))
    leftovers += entry.path().filename().string().starts_with(".") && entry.path().extension() == ".tmp";
  auto acknowledged = ledger.acknowledged();
  std::lock_guard lock(ledger.mutex);
  EXPECT_FALSE(ledger.acked_notes.empty());
  EXPECT_FALSE(ledger.acked_turns.empty());
  EXPECT_GT(ledger.finished_turns, 0u);
  EXPECT_GT(*std::max_element(ledger.acked_version.begin(), ledger.acked_version.end()), 0);
  std::cout << "kill -9 faults injected: " << rounds << ", acknowledged writes checked: " << acknowledged
            << " (file versions, notes, chat messages), lost: " << (HasFailure() ? "some" : "0")
            << "; hidden temporary files left by cut writes: " << leftovers << std::endl;
}

}  // namespace
}  // namespace qm::test

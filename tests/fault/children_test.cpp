// Commands the app starts and then gives up on: 50 stopped by their time
// limit and 50 whose clients went away mid-command, all at once. Afterwards
// no process of theirs is left, no child waits to be reaped, and the server
// holds no more descriptors than before.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <iostream>
#include <thread>

#include "core/app_state.hpp"
#include "platform/process.hpp"
#include "support/app_process.hpp"
#include "support/database.hpp"
#include "support/processes.hpp"
#include "support/temp_home.hpp"
#include "support/test_app.hpp"

namespace qm::test {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

constexpr int timed_out = 50;
constexpr int abandoned = 50;

// What this process holds open, less the database files: the store opens up
// to four connections as requests overlap, and keeps them.
std::vector<std::string> server_descriptors() {
  auto open = open_descriptors();
  std::erase_if(open, [](const std::string& target) { return target.find("/app.db") != std::string::npos; });
  return open;
}

std::ptrdiff_t sockets(const std::vector<std::string>& descriptors) {
  return std::count_if(descriptors.begin(), descriptors.end(),
                       [](const std::string& target) { return target.starts_with("socket:"); });
}

class Children : public ::testing::Test {
 protected:
  fs::path started() const { return core::workspace_folder(app.state()) / "started"; }

  // Waits until the command that writes started/`name` has got that far.
  void wait_for_start(const std::string& name) const {
    EXPECT_TRUE(eventually([&] { return fs::exists(started() / name); }, 30s)) << name;
  }

  static std::string run_request(const std::string& host, const std::string& command) {
    auto body = json::serialize(json::object{{"command", command}});
    return "POST /api/run HTTP/1.1\r\nHost: " + host +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  TestApp app;
};

// A command that leaves two jobs running and then waits, each sleep with
// seconds no other process has: "60.<this pid><kind><number><job>". Where the
// system allows no namespace, the job in a session of its own would survive
// by design, so it is left out there.
struct Command {
  std::string text;
  std::string marker;  // in the command line of each of its processes, and of no other
};

Command command_numbered(char kind, int number) {
  auto marker = "sleep 60." + std::to_string(::getpid()) + kind + std::to_string(1000 + number);
  bool namespaced = platform::strongest_containment() != platform::Containment::process_group;
  auto text = marker + "1 & " + (namespaced ? "setsid " + marker + "2 & " : "") + "echo > started/" + kind +
              std::to_string(number) + "; " + marker + "3";
  return {text, marker};
}

TEST_F(Children, TimedOutAndAbandonedCommandsLeaveNothingBehind) {
  auto client = app.client();
  fs::create_directories(started());
  // Everything the server makes once (the pool threads, the probe of what
  // the system allows) exists now; the baseline is taken once the server
  // holds only its listener.
  EXPECT_EQ(client.post_json("/api/run", {{"command", "true"}}).json().at("ok"), true);
  EXPECT_TRUE(eventually([] { return sockets(server_descriptors()) == 1; }));
  const auto descriptors = server_descriptors();

  std::vector<std::jthread> waiting;  // joined however the test ends
  std::vector<std::string> markers;
  for (int i = 0; i < timed_out; ++i) {
    auto command = command_numbered('1', i);
    markers.push_back(command.marker);
    waiting.emplace_back([&client, text = command.text] {
      auto reply = client.post_json("/api/run", {{"command", text}});
      EXPECT_EQ(reply.json(), (json::value{{"ok", false}, {"output", "stopped after 20 seconds"}}));
    });
  }
  for (int i = 0; i < abandoned; ++i) {
    auto command = command_numbered('2', i);
    {
      RawConnection connection(client.port());
      connection.write(run_request(client.host(), command.text));
      wait_for_start(std::string("2") + std::to_string(i));
      // (A process reads as no command line for the moment of its exec.)
      EXPECT_TRUE(eventually([&] { return !processes_with(command.marker).empty(); }, 5s))
          << "abandoned " << i << " is running";
    }  // the connection closes here, with its command still running
    // Well within the command's time limit, so it was the hang-up that ended it.
    EXPECT_TRUE(eventually([&] { return processes_with(command.marker).empty(); }, 10s)) << "abandoned " << i;
  }

  for (auto& thread : waiting) thread.join();
  for (const auto& marker : markers) EXPECT_TRUE(eventually([&] { return processes_with(marker).empty(); })) << marker;
  EXPECT_TRUE(eventually([] { return child_processes(::getpid()).empty(); }))
      << child_processes(::getpid()).size() << " children left";
  EXPECT_TRUE(eventually([&] { return server_descriptors() == descriptors; }))
      << server_descriptors().size() << " descriptors open, " << descriptors.size() << " before";
  std::cout << "commands given up on: " << timed_out << " timed out, " << abandoned
            << " abandoned; processes and descriptors left: " << (HasFailure() ? "some" : "0") << std::endl;
}

// A server that is killed outright gets no chance to end its commands: the
// system must end them with it, in the sandbox or out of it.
TEST(KilledServer, LeavesNoCommandRunning) {
  for (const std::string sandbox : {"on", "off"}) {
    TempHome home;
    const auto workspace = home.path() / "ws";
    preset_settings(home.path(), {{"workspace", workspace.string()}, {"sandbox", sandbox}});
    fs::create_directories(workspace / "started");
    AppProcess app(home.path());
    const auto marker = "sleep 60." + std::to_string(::getpid()) + (sandbox == "on" ? "71" : "72");
    RawConnection connection(app.client().port());
    auto body = json::serialize(json::object{{"command", "echo > started/now; " + marker}});
    connection.write("POST /api/run HTTP/1.1\r\nHost: " + app.client().host() +
                     "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\n\r\n" + body);
    EXPECT_TRUE(eventually([&] { return !processes_with(marker).empty(); }, 30s)) << "sandbox " << sandbox;
    app.kill();
    EXPECT_TRUE(eventually([&] { return processes_with(marker).empty(); }, 5s)) << "sandbox " << sandbox;
  }
}

}  // namespace
}  // namespace qm::test

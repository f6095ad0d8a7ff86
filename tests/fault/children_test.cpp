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
#include "support/files.hpp"
#include "support/processes.hpp"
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
  fs::path pids() const { return core::workspace_folder(app.state()) / "pids"; }

  // The process group a command wrote to pids/`name`, once it has.
  int group_of(const std::string& name) const {
    auto file = pids() / name;
    EXPECT_TRUE(eventually([&] { return file_bytes(file).ends_with('\n'); }, 30s)) << name;
    return std::atoi(file_bytes(file).c_str());
  }

  static std::string run_request(const std::string& host, const std::string& command) {
    auto body = json::serialize(json::object{{"command", command}});
    return "POST /api/run HTTP/1.1\r\nHost: " + host +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  TestApp app;
};

TEST_F(Children, TimedOutAndAbandonedCommandsLeaveNothingBehind) {
#if defined(__SANITIZE_ADDRESS__)
  // This compiler's address sanitizer does not guard its allocator across
  // fork, and the launcher's child allocates before it runs its program: with
  // a hundred launches beside busy threads, one child in many runs waits
  // forever on a lock held by a thread that it does not have.
  GTEST_SKIP() << "launch storms are run without the address sanitizer";
#endif
  auto client = app.client();
  fs::create_directories(pids());
  // Everything the server makes once (the pool threads, the launcher) exists
  // now; the baseline is taken once the server holds only its listener.
  EXPECT_EQ(client.post_json("/api/run", {{"command", "true"}}).json().at("ok"), true);
  EXPECT_TRUE(eventually([] { return sockets(server_descriptors()) == 1; }));
  const auto descriptors = server_descriptors();

  std::vector<std::thread> waiting;
  for (int i = 0; i < timed_out; ++i) {
    waiting.emplace_back([&client, i] {
      auto command = "echo $$ > pids/t" + std::to_string(i) + "; sleep 60 & sleep 60";
      auto reply = client.post_json("/api/run", {{"command", command}});
      EXPECT_EQ(reply.json(), (json::value{{"ok", false}, {"output", "stopped after 20 seconds"}}));
    });
  }
  std::vector<int> groups;
  for (int i = 0; i < abandoned; ++i) {
    RawConnection connection(client.port());
    connection.write(run_request(client.host(), "echo $$ > pids/a" + std::to_string(i) + "; sleep 60 & sleep 60"));
    groups.push_back(group_of("a" + std::to_string(i)));
  }  // each connection closes here, with its command still running
  for (int group : groups) EXPECT_TRUE(eventually([&] { return !group_alive(group); })) << "abandoned group " << group;

  for (auto& thread : waiting) thread.join();
  for (int i = 0; i < timed_out; ++i) groups.push_back(group_of("t" + std::to_string(i)));
  for (int group : groups) EXPECT_TRUE(eventually([&] { return !group_alive(group); })) << "group " << group;
  EXPECT_TRUE(eventually([] { return child_processes(::getpid()).empty(); }))
      << child_processes(::getpid()).size() << " children left";
  EXPECT_TRUE(eventually([&] { return server_descriptors() == descriptors; }))
      << server_descriptors().size() << " descriptors open, " << descriptors.size() << " before";
  std::cout << "commands given up on: " << timed_out << " timed out, " << abandoned
            << " abandoned; processes and descriptors left: " << (HasFailure() ? "some" : "0") << std::endl;
}

}  // namespace
}  // namespace qm::test

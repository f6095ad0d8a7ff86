// POST /api/run against the running app, with real shell commands.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/json.hpp>

#include "core/app_state.hpp"
#include "support/processes.hpp"
#include "support/test_app.hpp"

namespace qm::workspace {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// The fixture posts commands to /api/run and looks for leftover sleep processes by their command
// line.
class CommandRoutes : public ::testing::Test {
 protected:
  fs::path folder() const { return core::workspace_folder(app_.state()); }
  json::value run(const std::string& command) const {
    return app_.client().post_json("/api/run", {{"command", command}}).json();
  }
  // A sleep no other process runs, to look for in /proc.
  static std::string unique_sleep() {
    // The process id and a rising counter make each sleep argument distinct, so no other test's
    // process matches. The appended digits only add a fraction of a second to the 60-second
    // duration.
    static int count = 100;
    return "sleep 60." + std::to_string(::getpid()) + std::to_string(count++);
  }
  // A sleep counts as running while test::processes_with finds any process matching its text.
  static bool running(const std::string& sleep) { return !test::processes_with(sleep).empty(); }
  test::TestApp app_;
};

// The command is trimmed and run in the workspace folder, and the exit code is appended on its own
// line; a nonzero exit is still ok. Empty and blocked commands answer ok false, a bad body gives
// 422, and a non-JSON content type gives 415.
TEST_F(CommandRoutes, RunsTheTrimmedCommandInTheWorkspace) {
  EXPECT_EQ(run("  pwd  "), (json::value{{"ok", true}, {"output", folder().string() + "\n(exit 0)"}}));
  EXPECT_EQ(
      run("ls nothing-here"),
      (json::value{{"ok", true}, {"output", "ls: cannot access 'nothing-here': No such file or directory\n(exit 2)"}}));
  EXPECT_EQ(run(" \n "), (json::value{{"ok", false}, {"output", "command is empty"}}));
  EXPECT_EQ(run("Remove-Item x"), (json::value{{"ok", false}, {"output", "that command is blocked"}}));

  auto client = app_.client();
  EXPECT_EQ(client.send("POST", "/api/run", "{}").status, 422u);
  EXPECT_EQ(client.send("POST", "/api/run", R"({"command":5})").status, 422u);
  EXPECT_EQ(client.send("POST", "/api/run", R"({"command":"true"})", {{"Content-Type", "text/plain"}}).status, 415u);
}

TEST_F(CommandRoutes, StopsACommandAfterTwentySecondsWithItsChildren) {
  auto sleep = unique_sleep();
  // One sleep runs in the background and one in the foreground. Both must be gone after the stop,
  // so the background child is ended too, not only the shell's foreground job.
  EXPECT_EQ(run(sleep + " & " + sleep), (json::value{{"ok", false}, {"output", "stopped after 20 seconds"}}));
  EXPECT_TRUE(test::eventually([&] { return !running(sleep); }));
}

// Writes the request by hand over a raw socket, so the test can drop the connection while the
// command is still running.
TEST_F(CommandRoutes, AClientThatHangsUpEndsItsCommand) {
  boost::asio::io_context context;
  boost::asio::ip::tcp::socket socket(context);
  auto client = app_.client();
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), client.port()});
  auto sleep = unique_sleep();
  auto body = json::serialize(json::object{{"command", "echo > started; " + sleep}});
  std::string request = "POST /api/run HTTP/1.1\r\nHost: " + client.host() +
                        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n" + body;
  boost::asio::write(socket, boost::asio::buffer(request));
  // The "started" file shows that the shell has begun. Waiting until the sleep itself is visible
  // ensures it has started before the hang-up.
  EXPECT_TRUE(test::eventually([&] { return fs::exists(folder() / "started"); }));
  EXPECT_TRUE(test::eventually([&] { return running(sleep); }, std::chrono::seconds(5)));  // past its exec
  socket.close();
  // Closing the socket without reading a reply must end the running sleep.
  EXPECT_TRUE(test::eventually([&] { return !running(sleep); }));
}

}  // namespace
}  // namespace qm::workspace

// POST /api/run against the running app, with real shell commands.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/json.hpp>

#include "core/app_state.hpp"
#include "support/files.hpp"
#include "support/processes.hpp"
#include "support/test_app.hpp"

namespace qm::workspace {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

class CommandRoutes : public ::testing::Test {
 protected:
  fs::path folder() const { return core::workspace_folder(app_.state()); }
  json::value run(const std::string& command) const {
    return app_.client().post_json("/api/run", {{"command", command}}).json();
  }
  // The process group the command wrote to "pid", once it has.
  int written_group() const {
    auto file = folder() / "pid";
    EXPECT_TRUE(test::eventually([&] { return test::file_bytes(file).ends_with('\n'); }));
    return std::stoi(test::file_bytes(file));
  }
  test::TestApp app_;
};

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
  EXPECT_EQ(run("echo $$ > pid; sleep 60 & sleep 60"),
            (json::value{{"ok", false}, {"output", "stopped after 20 seconds"}}));
  int group = written_group();
  EXPECT_TRUE(test::eventually([&] { return !test::group_alive(group); }));
}

TEST_F(CommandRoutes, AClientThatHangsUpEndsItsCommand) {
  boost::asio::io_context context;
  boost::asio::ip::tcp::socket socket(context);
  auto client = app_.client();
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), client.port()});
  std::string body = R"({"command":"echo $$ > pid; sleep 60"})";
  std::string request = "POST /api/run HTTP/1.1\r\nHost: " + client.host() +
                        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n" + body;
  boost::asio::write(socket, boost::asio::buffer(request));
  int group = written_group();
  EXPECT_TRUE(test::group_alive(group));
  socket.close();
  EXPECT_TRUE(test::eventually([&] { return !test::group_alive(group); }));
}

}  // namespace
}  // namespace qm::workspace

// The child-process runner against real programs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cerrno>

#include "platform/process.hpp"
#include "support/coro_runner.hpp"
#include "support/files.hpp"
#include "support/processes.hpp"
#include "support/temp_home.hpp"

namespace qm::platform {
namespace {

using namespace std::chrono_literals;

class ProcessTest : public ::testing::Test {
 protected:
  std::expected<ProcessOutput, ProcessError> run(ProgramCall call, std::chrono::milliseconds limit = 30s) {
    return runner_.run(run_process(std::move(call), folder_.path(), limit));
  }
  std::expected<ProcessOutput, ProcessError> shell(const std::string& command, std::chrono::milliseconds limit = 30s) {
    return run(shell_call(command), limit);
  }
  test::TempHome folder_;
  test::CoroRunner runner_;
};

TEST_F(ProcessTest, CapturesBothStreamsAndTheExitCodeInTheFolder) {
  auto run = shell("printf out; printf 'err\\n' >&2; pwd >&2; exit 3");
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(run->out, "out");
  EXPECT_EQ(run->err, "err\n" + folder_.path().string() + "\n");
  EXPECT_EQ(run->exit_code, 3);

  auto killed = shell("kill -9 $$");
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->exit_code, 128 + 9);

  auto direct = ProcessTest::run({"printf", {"[%s]", "a \"b\" $HOME"}});  // found on the search path, no shell
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->out, "[a \"b\" $HOME]");
}

TEST_F(ProcessTest, ReportsWhatCannotStartAndLeavesNoChild) {
  test::put_file(folder_.path() / "garbage", "\x01\x02 not a program");
  ::chmod((folder_.path() / "garbage").c_str(), 0755);
  struct Case {
    ProgramCall call;
    std::filesystem::path folder;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"qm-no-such-program", {}}, folder_.path(), "No such file or directory"},
      {{"/bin/sh", {"-c", "true"}}, folder_.path() / "missing", "No such file or directory"},
      {{(folder_.path() / "garbage").string(), {}}, folder_.path(), "Exec format error"},
  };
  for (const auto& c : cases) {
    auto run = runner_.run(run_process(c.call, c.folder, 30s));
    ASSERT_FALSE(run) << c.call.program;
    EXPECT_EQ(run.error().failure, ProcessFailure::not_started);
    EXPECT_EQ(run.error().message, c.message);
  }
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(ProcessTest, TheTimeLimitKillsTheWholeGroup) {
  // A program still running, and one that ended but left a child holding its output.
  for (std::string command : {"echo $$ > pid; sleep 30", "echo $$ > pid; sleep 30 & exit 0"}) {
    auto run = shell(command, 300ms);
    ASSERT_FALSE(run) << command;
    EXPECT_EQ(run.error().failure, ProcessFailure::timed_out);
    int group = std::stoi(test::file_bytes(folder_.path() / "pid"));
    EXPECT_TRUE(test::eventually([&] { return !test::group_alive(group); })) << command;
  }
}

TEST_F(ProcessTest, ChildrenInheritNoDescriptorOfTheServer) {
  boost::asio::io_context context;
  boost::asio::ip::tcp::acceptor listener(context, {boost::asio::ip::tcp::v4(), 0});
  auto run = shell("ls /proc/$$/fd");
  ASSERT_TRUE(run);
  EXPECT_EQ(run->out, "0\n1\n2\n");
}

TEST_F(ProcessTest, KeepsTheFirstBytesOfEndlessOutput) {
  auto run = shell("head -c 9000000 /dev/zero");
  ASSERT_TRUE(run);
  EXPECT_EQ(run->out.size(), output_keep_bytes);
  EXPECT_EQ(run->exit_code, 0);
}

}  // namespace
}  // namespace qm::platform

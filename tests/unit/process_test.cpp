// The child-process runner against real programs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <cerrno>
#include <iostream>

#include "platform/process.hpp"
#include "support/coro_runner.hpp"
#include "support/files.hpp"
#include "support/processes.hpp"
#include "support/temp_home.hpp"

namespace qm::platform {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

constexpr Containment all_containments[] = {Containment::pid_namespace, Containment::user_namespace,
                                            Containment::process_group};
const char* name_of(Containment containment) {
  constexpr const char* names[] = {"pid namespace", "user namespace", "process group"};
  return names[static_cast<int>(containment)];
}

// A sleep no other test runs, to find it in /proc: `whole` seconds and a
// fraction of this program's pid and a count of fixed width, so that no
// marker is the start of another.
std::string unique_sleep(int whole) {
  static int count = 100;
  return "sleep " + std::to_string(whole) + "." + std::to_string(::getpid()) + std::to_string(count++);
}

// Completes once `file` exists: a request that goes away when its command has got that far.
asio::awaitable<void> once_exists(fs::path file) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!fs::exists(file)) {
    timer.expires_after(10ms);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

// Completes at once: a request that goes away while its command is being started.
asio::awaitable<void> at_once() { co_return; }

bool no_child_left() { return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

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

  auto direct = ProcessTest::run({"printf", {"[%s]", "a \"b\" $HOME"}});  // found on the search path, no shell
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->out, "[a \"b\" $HOME]");

  // A program ended by a signal. It comes from outside: the first process of
  // a namespace ignores what its own namespace sends it without a handler.
  auto sleep = unique_sleep(37);
  auto killed = runner_.spawn(run_process(shell_call("exec " + sleep), folder_.path(), 30s));
  ASSERT_TRUE(test::eventually([&] { return !test::processes_with(sleep).empty(); }));
  for (int pid : test::processes_with(sleep)) ::kill(pid, SIGKILL);
  auto ended = killed.get();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->exit_code, 128 + 9);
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
  for (auto containment : all_containments) {
    if (!supported(containment)) continue;
    for (const auto& c : cases) {
      auto run = runner_.run(run_process(c.call, c.folder, 30s, containment));
      ASSERT_FALSE(run) << c.call.program << " in a " << name_of(containment);
      EXPECT_EQ(run.error().failure, ProcessFailure::not_started);
      EXPECT_EQ(run.error().message, c.message);
    }
    EXPECT_TRUE(no_child_left()) << name_of(containment);
  }
}

// Two jobs left behind, one in a session of its own, and however the run ends
// (the command exits, its time runs out, its request goes away once it has
// started them or while it is being started), neither is left once
// run_process returns. In a namespace the kernel ends them with its first
// process; with only a process group, the job that left it survives.
TEST_F(ProcessTest, NothingACommandStartsOutlivesIt) {
  enum Ending { exits, times_out, abandoned, abandoned_at_start };
  constexpr const char* ending_names[] = {"exits", "times out", "abandoned", "abandoned at start"};
  const auto started = folder_.path() / "started";
  for (auto containment : all_containments) {
    if (!supported(containment)) {
      std::cout << "not possible on this system: a " << name_of(containment) << std::endl;
      continue;
    }
    const bool namespaced = containment != Containment::process_group;
    for (auto ending : {exits, times_out, abandoned, abandoned_at_start}) {
      SCOPED_TRACE(std::string(name_of(containment)) + ", " + ending_names[ending]);
      auto in_group = unique_sleep(41), own_session = unique_sleep(42), waiting = unique_sleep(300);
      // The command goes on once the second job has left its group. A job
      // that survives would hold the output, and the run would last until
      // its limit: where it survives, it lets go of the output.
      auto command = in_group + " & setsid sh -c 'echo > detached; exec " + own_session + "'" +
                     (namespaced ? "" : " >/dev/null 2>&1") +
                     " & until [ -e detached ]; do sleep 0.01; done; echo > started; echo done";
      if (ending != exits) command += "; " + waiting;
      fs::remove(started);
      fs::remove(folder_.path() / "detached");
      auto run = run_process(shell_call(command), folder_.path(), ending == times_out ? 1s : 30s, containment);

      if (ending == exits) {
        auto done = runner_.run(std::move(run));
        ASSERT_TRUE(done) << done.error().message;
        EXPECT_EQ(done->out, "done\n");
        EXPECT_EQ(done->exit_code, 0);
      } else if (ending == times_out) {
        auto done = runner_.run(std::move(run));
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().failure, ProcessFailure::timed_out);
      } else {
        auto gone = ending == abandoned ? once_exists(started) : at_once();
        EXPECT_EQ(runner_.run(std::move(run) || std::move(gone)).index(), 1u);
      }
      if (ending != abandoned_at_start) {
        EXPECT_TRUE(fs::exists(started)) << "the jobs were started";
      }

      if (namespaced) {
        for (const auto& job : {in_group, own_session, waiting})
          EXPECT_EQ(test::processes_with(job), std::vector<int>{}) << job;
      } else {
        // The kill reaches the group at once but takes effect a moment later.
        EXPECT_TRUE(test::eventually([&] { return test::processes_with(in_group).empty(); }));
        EXPECT_TRUE(test::eventually([&] { return test::processes_with(waiting).empty(); }));
        for (int pid : test::processes_with(own_session)) ::kill(pid, SIGKILL);
      }
      EXPECT_TRUE(no_child_left());
    }
  }
}

TEST_F(ProcessTest, ChildrenInheritNoDescriptorOfTheServer) {
  boost::asio::io_context context;
  boost::asio::ip::tcp::acceptor listener(context, {boost::asio::ip::tcp::v4(), 0});
  // The shell's own descriptors. /proc counts pids as the server sees them,
  // where the shell is the parent of `cut`; its $$ counts in its namespace.
  auto run = shell("ls /proc/$(cut -d' ' -f4 /proc/self/stat)/fd");
  ASSERT_TRUE(run);
  EXPECT_EQ(run->out, "0\n1\n2\n");
}

TEST_F(ProcessTest, ChildrenStartWithDefaultSignalsAndNoInput) {
  // The server ignores SIGPIPE and blocks every signal while it starts a
  // child; the program has neither. The test's own input becomes a pipe that
  // never ends, which a program that inherited it would wait on.
  auto ignored = ::signal(SIGPIPE, SIG_IGN);
  int endless[2];
  ASSERT_EQ(::pipe(endless), 0);
  int input = ::dup(STDIN_FILENO);
  ::dup2(endless[0], STDIN_FILENO);
  auto run = shell("grep -E '^Sig(Blk|Ign)' /proc/self/status; cat; readlink /proc/self/fd/0", 5s);
  ::dup2(input, STDIN_FILENO);
  for (int fd : {input, endless[0], endless[1]}) ::close(fd);
  ::signal(SIGPIPE, ignored);
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(run->out, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n/dev/null\n");
}

TEST_F(ProcessTest, KeepsTheFirstBytesOfEndlessOutput) {
  auto run = shell("head -c 9000000 /dev/zero");
  ASSERT_TRUE(run);
  EXPECT_EQ(run->out.size(), output_keep_bytes);
  EXPECT_EQ(run->exit_code, 0);
}

}  // namespace
}  // namespace qm::platform

// Child processes on Windows, through the product's own runner: command
// lines as programs split them, the command interpreter's output and exit
// codes, its OEM code page, and the job that ends everything a command
// started, however its run ends.
#include <gtest/gtest.h>
#include <windows.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>

#include "platform/command_line_windows.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/win32.hpp"
#include "support.hpp"
#include "support/coro_runner.hpp"

namespace qm::platform {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using RunResult = std::expected<ProcessOutput, ProcessError>;

std::string utf8_path(const fs::path& path) { return win32::utf8(path.native()); }

class ProcessTest : public ::testing::Test {
 protected:
  RunResult run(ProgramCall call, std::chrono::milliseconds limit = 30s) {
    return runner_.run(run_process(std::move(call), folder_.path(), limit));
  }
  RunResult shell(const std::string& command) { return run(shell_call(command)); }

  test::TempFolder folder_;
  test::CoroRunner runner_;
};

TEST(CommandLine, ArgumentsAreQuotedAsTheCRuntimeSplitsThem) {
  const std::pair<std::wstring_view, std::wstring_view> cases[] = {
      {L"plain", L"plain"},
      {L"", L"\"\""},
      {L"a b", L"\"a b\""},
      {L"tab\there", L"\"tab\there\""},
      {L"a\"b", L"\"a\\\"b\""},
      // Backslashes are doubled only before a quote, the closing one too.
      {L"C:\\a\\b", L"C:\\a\\b"},
      {L"C:\\a b\\", L"\"C:\\a b\\\\\""},
      {L"a\\\"b c", L"\"a\\\\\\\"b c\""},
  };
  for (auto [argument, quoted] : cases) {
    std::wstring line;
    win32::append_quoted(line, argument);
    EXPECT_EQ(test::utf8(line), test::utf8(quoted)) << test::utf8(argument);
  }
}

TEST(CommandLine, TheCommandInterpreterGetsTheCommandTextAsWritten) {
  auto call = shell_call(R"(echo "a b" "c\" & exit 3)");
  auto line = win32::command_line(path_from_utf8(call.program), call.arguments);
  EXPECT_TRUE(line.ends_with(LR"(\cmd.exe /d /s /c "echo "a b" "c\" & exit 3")")) << test::utf8(line);
  // Any spelling of its name.
  EXPECT_EQ(win32::command_line(L"C:\\Windows\\System32\\CMD.EXE", {"/c", "\"x\""}),
            L"C:\\Windows\\System32\\CMD.EXE /c \"x\"");
}

TEST(ConsoleText, BytesThatAreNotUtf8AreTakenInTheCodePage) {
  struct Case {
    std::string bytes;
    UINT code_page;
    std::size_t limit;
    std::string text;
  };
  const Case cases[] = {
      {"caf\x82\r\n", 437, 100, "caf\u00e9\r\n"},
      {"caf\x82", 850, 100, "caf\u00e9"},
      {"caf\xe9", 1252, 100, "caf\u00e9"},
      // UTF-8 (ASCII among it) is kept as it is, whatever the code page.
      {"caf\u00e9 \u03a9", 437, 100, "caf\u00e9 \u03a9"},
      {"plain", 437, 100, "plain"},
      // What grew past the limit is cut between characters.
      {"\x82\x82\x82", 437, 5, "\u00e9\u00e9"},
      {"a\x82", 437, 2, "a"},
      // UTF-8 cut at the limit inside a character is still UTF-8.
      {"ab\xc3", 437, 3, "ab"},
      {"\u00e9\xe6\x97", 437, 4, "\u00e9"},
      {"a\xf0\x9f\x98", 437, 4, "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(win32::console_text(c.bytes, c.code_page, c.limit), c.text) << c.bytes;
}

TEST_F(ProcessTest, ProgramsGetTheirArgumentsBackWhole) {
  const std::vector<std::string> arguments = {"plain",      "",
                                              "a b",        "a\"b",
                                              "\"",         "\"\"",
                                              "trailing\\", "trailing space\\",
                                              "a\\\\\"b c", "\\\\server\\share\\",
                                              "tab\there",  "caf\u00e9 \u03a9 \u65e5\u672c",
                                              "%PATH%",     "a&b|c^d",
                                              "-x=\"1 2\""};
  std::string expected;
  for (const auto& argument : arguments) expected += "[" + argument + "]\n";

  // Found by its path, also one with spaces and a name outside ASCII, which is quoted too.
  test::TempFolder spaced(L"dossier caf\u00e9");
  auto copied = spaced.path() / L"print args \u00e9.exe";
  ASSERT_TRUE(::CopyFileW(test::helper(L"print_args.exe").c_str(), copied.c_str(), TRUE));
  for (const auto& program : {test::helper(L"print_args.exe"), copied}) {
    auto printed = run({utf8_path(program), arguments});
    ASSERT_TRUE(printed) << printed.error().message;
    EXPECT_EQ(printed->out, expected) << utf8_path(program);
    EXPECT_EQ(printed->exit_code, 0);
  }
}

TEST_F(ProcessTest, TheCommandInterpreterRunsTheTextAsWritten) {
  auto quoted = shell(R"(echo "a b" & echo one "two"& exit 3)");
  ASSERT_TRUE(quoted) << quoted.error().message;
  EXPECT_EQ(quoted->out, "\"a b\" \r\none \"two\"\r\n");
  EXPECT_EQ(quoted->exit_code, 3);

  auto streams = shell("echo out& echo err>&2");
  ASSERT_TRUE(streams) << streams.error().message;
  EXPECT_EQ(streams->out, "out\r\n");
  EXPECT_EQ(streams->err, "err\r\n");

  // A command that starts with a quoted program: /s takes off only the
  // outer quotes, so the program's own stay.
  test::TempFolder spaced(L"a folder");
  auto copied = spaced.path() / L"print args.exe";
  ASSERT_TRUE(::CopyFileW(test::helper(L"print_args.exe").c_str(), copied.c_str(), TRUE));
  auto program = shell("\"" + utf8_path(copied) + "\" \"x y\" z");
  ASSERT_TRUE(program) << program.error().message;
  EXPECT_EQ(program->out, "[x y]\n[z]\n");
}

TEST_F(ProcessTest, ExitCodesAreSigned32BitNumbers) {
  const std::pair<std::string, int> cases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"exit -1", -1},
      {"exit 2147483647", 2147483647},
      // An access violation's NTSTATUS, 0xC0000005.
      {"exit -1073741819", -1073741819},
  };
  for (const auto& [command, code] : cases) {
    auto exited = shell(command);
    ASSERT_TRUE(exited) << command << ": " << exited.error().message;
    EXPECT_EQ(exited->exit_code, code) << command;
  }
  auto usage = run({utf8_path(test::helper(L"sleeper.exe")), {"soon"}});
  ASSERT_TRUE(usage);
  EXPECT_EQ(usage->exit_code, 2);
}

TEST_F(ProcessTest, InputIsEmpty) {
  // Waits for a line that never comes unless the input is at its end.
  auto read = run(shell_call("set /p line=& if defined line (echo got a line) else (echo nothing)"), 20s);
  ASSERT_TRUE(read) << (read.error().failure == ProcessFailure::timed_out ? "timed out" : read.error().message);
  EXPECT_EQ(read->out, "nothing\r\n");
}

TEST_F(ProcessTest, ReportsWhatCannotStart) {
  const std::pair<ProgramCall, fs::path> cases[] = {
      {{"qm-no-such-program", {}}, folder_.path()},
      {{utf8_path(folder_.path() / "missing.exe"), {}}, folder_.path()},
      {shell_call("echo x"), folder_.path() / "missing"},
  };
  for (const auto& [call, folder] : cases) {
    auto run = runner_.run(run_process(call, folder, 30s));
    ASSERT_FALSE(run) << call.program;
    EXPECT_EQ(run.error().failure, ProcessFailure::not_started);
    EXPECT_EQ(run.error().message, "No such file or directory");
  }
}

// cmd writes its built-in commands' output to a pipe in its console's code
// page, the OEM one; the runner hands it over as UTF-8, and leaves alone
// what a program of the command printed in UTF-8.
TEST_F(ProcessTest, TheCommandInterpretersOwnOutputComesBackAsUtf8) {
  test::TempFolder folder(L"dossier-caf\u00e9");
  test::put_file(folder.path() / L"caf\u00e9.txt", "");
  auto listed = runner_.run(run_process(shell_call("echo caf\u00e9& cd& dir /b"), folder.path(), 30s));
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_EQ(listed->out, "caf\u00e9\r\n" + utf8_path(folder.path()) + "\r\ncaf\u00e9.txt\r\n");

  auto program = shell("\"" + utf8_path(test::helper(L"print_args.exe")) + "\" caf\u00e9");
  ASSERT_TRUE(program) << program.error().message;
  EXPECT_EQ(program->out, "[caf\u00e9]\n");
}

// ---------------------------------------------------------------------------
// The job: the sleeper starts a copy of itself, and neither outlives the
// run, whether the program exits, its time runs out, or its request goes
// away. Each test runs the sleeper under a name of its own, so that counting
// the processes of that name counts only its own.

asio::awaitable<void> once_running(std::wstring name, int count) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (test::processes_named(name) < count) {
    timer.expires_after(20ms);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

asio::awaitable<void> at_once() { co_return; }

class JobTest : public ProcessTest {
 protected:
  void SetUp() override {
    static int count = 0;
    name_ = L"sleeper-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++count) + L".exe";
    sleeper_ = folder_.path() / name_;
    ASSERT_TRUE(::CopyFileW(test::helper(L"sleeper.exe").c_str(), sleeper_.c_str(), TRUE));
  }
  int running() const { return test::processes_named(name_); }
  bool none_left() const {
    return test::eventually([this] { return running() == 0; }, 5s);
  }
  // The sleeper, which starts its copy and sleeps, directly or through cmd.
  ProgramCall call(bool through_shell, const std::string& seconds) const {
    std::vector<std::string> arguments{seconds, "--copy", "30", "--marker", "woke"};
    if (!through_shell) return {utf8_path(sleeper_), arguments};
    std::string command = "\"" + utf8_path(sleeper_) + "\"";
    for (const auto& argument : arguments) command += " " + argument;
    return shell_call(command);
  }

  std::wstring name_;
  fs::path sleeper_;
};

TEST_F(JobTest, WhatTheProgramStartedEndsWhenItExits) {
  for (bool through_shell : {false, true}) {
    SCOPED_TRACE(through_shell ? "through cmd" : "directly");
    auto exited = run(call(through_shell, "0.5"));
    ASSERT_TRUE(exited) << exited.error().message;
    EXPECT_EQ(exited->exit_code, 0);
    EXPECT_TRUE(exited->out.starts_with("started copy ")) << exited->out;
    EXPECT_TRUE(fs::exists(folder_.path() / "woke"));
    // The copy sleeps 30 seconds.
    EXPECT_TRUE(none_left()) << running() << " left";
    EXPECT_FALSE(fs::exists(folder_.path() / "woke.copy"));
    fs::remove(folder_.path() / "woke");
  }
}

TEST_F(JobTest, TheTimeLimitEndsTheProgramAndWhatItStarted) {
  for (bool through_shell : {false, true}) {
    SCOPED_TRACE(through_shell ? "through cmd" : "directly");
    auto run = runner_.spawn(run_process(call(through_shell, "30"), folder_.path(), 5s));
    EXPECT_TRUE(test::eventually([this] { return running() == 2; })) << running() << " running";
    auto ended = run.get();
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().failure, ProcessFailure::timed_out);
    EXPECT_TRUE(none_left()) << running() << " left";
  }
}

TEST_F(JobTest, ARunGivenUpEndsTheProgramAndWhatItStarted) {
  for (bool through_shell : {false, true}) {
    SCOPED_TRACE(through_shell ? "through cmd" : "directly");
    // Its request goes away once both sleep.
    auto cancelled = runner_.run(run_process(call(through_shell, "30"), folder_.path(), 60s) || once_running(name_, 2));
    EXPECT_EQ(cancelled.index(), 1u);
    EXPECT_TRUE(none_left()) << running() << " left after a cancelled run";

    // It goes away while the program is being started.
    auto at_start = runner_.run(run_process(call(through_shell, "30"), folder_.path(), 60s) || at_once());
    EXPECT_EQ(at_start.index(), 1u);
    EXPECT_TRUE(none_left()) << running() << " left after a run cancelled at its start";

    // The server goes away: the waiting coroutine is destroyed unfinished.
    {
      test::CoroRunner server;
      auto abandoned = server.spawn(run_process(call(through_shell, "30"), folder_.path(), 60s));
      ASSERT_TRUE(test::eventually([this] { return running() == 2; })) << running() << " running";
    }
    EXPECT_TRUE(none_left()) << running() << " left after an abandoned run";
  }
  EXPECT_FALSE(fs::exists(folder_.path() / "woke"));
}

}  // namespace
}  // namespace qm::platform

// The command guard, and the runner's output form with real shell commands.
#include <gtest/gtest.h>

#include "support/coro_runner.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"
#include "workspace/command.hpp"

namespace qm::workspace {
namespace {

// echo_180 is exactly 180 characters and passes, even with blanks around it; one more character is
// refused. A line feed or carriage return anywhere counts as too long. The blocked cases show the
// check is case-insensitive and looks past the first word, while rm -r without force passes.
TEST(CheckCommand, RefusesEmptyLongMultiLineAndDestructiveCommands) {
  const std::string echo_180 = "echo " + std::string(175, 'x');
  struct Case {
    std::string command;
    std::optional<std::string_view> refusal;
  };
  const std::vector<Case> cases = {
      {"", command_empty},
      {" \t\n\xE3\x80\x80", command_empty},
      {echo_180, std::nullopt},
      {"  " + echo_180 + "\n", std::nullopt},  // counted after trimming
      {echo_180 + "x", command_too_long},
      {"echo a\necho b", command_too_long},
      {"echo a\rb", command_too_long},
      {"SHUTDOWN /s", command_blocked},
      {"Restart-Computer", command_blocked},
      {"format c:", command_blocked},
      {"prettier --format json", command_blocked},
      {"npm run format", std::nullopt},
      {"echo formatting", std::nullopt},
      {"DEL /S *.tmp", command_blocked},
      {"erase /s x", command_blocked},
      {"rmdir /s build", command_blocked},
      {"rd /s build", command_blocked},
      {"echo rm -rf build", command_blocked},
      {"rm -fr build", command_blocked},
      {"rm -r build", std::nullopt},
      {"reg delete HKCU\\x", command_blocked},
      {"cipher /w:c", command_blocked},
      {"diskpart", command_blocked},
      {"mkfs.ext4 /dev/sdz", command_blocked},
      {"echo dd if=x of=y", command_blocked},
      {"Remove-Item x -Recurse", command_blocked},
      {"Clear-Disk 1", command_blocked},
      {"Format-Volume -DriveLetter D", command_blocked},
      {"ls -la", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(check_command(c.command), c.refusal) << c.command;
}

// run drives the coroutine to completion on the test runner and returns its output or its failure
// text.
class RunCommandTest : public ::testing::Test {
 protected:
  std::expected<std::string, std::string> run(const std::string& command) {
    return runner_.run(run_command(folder_.path(), command));
  }
  test::TempHome folder_;
  test::CoroRunner runner_;
};

// Standard output comes first, then the error output with its trailing blanks trimmed, then "(exit
// N)" on its own line. An invalid byte becomes the Unicode replacement character. 5000 bytes of
// output are cut to exactly 4000, so the exit line is lost.
TEST_F(RunCommandTest, GivesTheOutputWithItsExitCode) {
  const std::string xs(175, 'x'), echo_xs = "echo " + xs, echoed_xs = xs + "\n(exit 0)", cut(4000, 'x');
  struct Case {
    std::string command;
    std::string output;
  };
  const std::vector<Case> cases = {
      {"true", "(exit 0)"},
      {"exit 3", "(exit 3)"},
      {"echo hi", "hi\n(exit 0)"},
      {"printf hi", "hi\n(exit 0)"},
      {"echo oops >&2; exit 1", "oops\n(exit 1)"},
      {"printf out; printf '  err  \\n\\n' >&2", "out\n  err\n(exit 0)"},  // leading blanks of the error stay
      {"echo out; printf ' \\n' >&2", "out\n(exit 0)"},                    // a blank error adds nothing
      {"printf 'a\\377b'",
       "a\xEF\xBF\xBD"
       "b\n(exit 0)"},
      {echo_xs, echoed_xs},
      {"head -c 5000 /dev/zero | tr '\\0' x", cut},  // the exit code is cut off too
  };
  for (const auto& c : cases) {
    auto output = run(c.command);
    ASSERT_TRUE(output) << c.command << ": " << output.error();
    EXPECT_EQ(*output, c.output) << c.command;
  }

  // The cut counts characters, not bytes.
  auto wide = run("awk 'BEGIN { for (i = 0; i < 4500; i++) printf \"\\303\\251\" }'");
  ASSERT_TRUE(wide);
  std::string accents;
  for (int i = 0; i < 4000; ++i) accents += "\xC3\xA9";
  EXPECT_EQ(*wide, accents);
}

TEST_F(RunCommandTest, FailsWithTheMessageOfTheGuardOrTheSystem) {
  test::put_file(folder_.path() / "build" / "keep", "x");
  // The guard refuses even with leading blanks, and the shell never runs, since the file below is
  // untouched.
  EXPECT_EQ(run("  rm -rf build"), std::unexpected(std::string(command_blocked)));
  EXPECT_EQ(test::file_bytes(folder_.path() / "build" / "keep"), "x");
  EXPECT_EQ(run(""), std::unexpected(std::string(command_empty)));

  // A working folder that does not exist fails with the system's own message, not a guard text.
  auto missing = runner_.run(run_command(folder_.path() / "gone", "echo hi"));
  EXPECT_EQ(missing, std::unexpected(std::string("No such file or directory")));
}

}  // namespace
}  // namespace qm::workspace

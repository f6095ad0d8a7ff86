// The report of the program runner behind git and gh.
#include <gtest/gtest.h>

#include "gitops/gitops.hpp"
#include "support/coro_runner.hpp"
#include "support/temp_home.hpp"

namespace qm::gitops {
namespace {

// Runs each script as "sh -c script" in the fixture's folder through run_program, and runner_
// waits for the coroutine to give either a ProgramReport or the runner's error text.
class ProgramReportTest : public ::testing::Test {
 protected:
  std::expected<ProgramReport, std::string> sh(const std::string& script) {
    return runner_.run(run_program(folder_.path(), "sh", std::vector<std::string>{"-c", script}));
  }
  test::TempHome folder_;
  test::CoroRunner runner_;
};

TEST_F(ProgramReportTest, JoinsTheTrimmedStreamsAndTheExitCode) {
  struct Case {
    std::string script;
    std::string report;
  };
  // text trims each stream, leaves out one that ends up empty and closes with the exit line. So
  // "\n  out \n\n" and " err \n" become "out\nerr\n(exit 2)", and two empty streams leave just
  // "\n(exit 0)". A byte that is not valid UTF-8 becomes the replacement character.
  const std::vector<Case> cases = {
      {"true", "\n(exit 0)"},
      {"printf '\\n  out \\n\\n'; printf ' err \\n' >&2; exit 2", "out\nerr\n(exit 2)"},
      {"echo only >&2; exit 1", "only\n(exit 1)"},
      {"printf 'x\\377'", "x\xEF\xBF\xBD\n(exit 0)"},
  };
  for (const auto& c : cases) {
    auto run = sh(c.script);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->text, c.report) << c.script;
  }

  auto raw = sh("printf '\\n M a.txt\\n'; exit 3");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->out, "\n M a.txt\n");  // as printed, for readers of git's own format
  EXPECT_EQ(raw->exit_code, 3);

  // Nine thousand bytes of output come back as exactly 8000 in text, so text is cut at 8000
  // characters.
  auto cut = sh("head -c 9000 /dev/zero | tr '\\0' y");
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->text, std::string(8000, 'y'));
}

TEST_F(ProgramReportTest, NamesAProgramThatIsNotThere) {
  auto run = runner_.run(run_program(folder_.path(), "qm-no-such-program", {}));
  EXPECT_EQ(run.error(), "qm-no-such-program is not available");
}

}  // namespace
}  // namespace qm::gitops

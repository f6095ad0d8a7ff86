// Reading compiler messages, and the check of a folder without a project.
#include <gtest/gtest.h>

#include "diagnostics/diagnostics.hpp"
#include "support/coro_runner.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace qm::diagnostics {

// Compares all five fields, so EXPECT_EQ can check whole diagnostics, optional ones included. It
// sits in the diagnostics namespace so that argument-dependent lookup finds it for Diagnostic.
bool operator==(const Diagnostic& a, const Diagnostic& b) {
  return a.path == b.path && a.line == b.line && a.message == b.message && a.level == b.level && a.column == b.column;
}

namespace {

// Each case is parsed alone and only the first item is compared. A case therefore checks what a
// single output line yields: a path, a line number, an optional column, a level word and the
// message after it.
TEST(ParseDiagnostics, ReadsPathLineColumnLevelAndMessage) {
  struct Case {
    std::string line;
    std::optional<Diagnostic> item;
  };
  // Short names keep each case on one row.
  constexpr auto W = Level::warning;
  constexpr auto E = Level::error;
  // Cases cover backslash and slash paths, error codes kept in the message, a plus sign or spaces
  // around the number, a drive-letter path and a negative or worded number that give nothing,
  // level words taken once, an empty message, summary lines with no location, and a line number
  // too large to hold.
  const std::vector<Case> cases = {
      {"src\\main.rs:3:9: warning: unused variable: x", Diagnostic{"src\\main.rs", 3, "unused variable: x", W, 9}},
      {"src\\lib.rs:10:5: error[E0308]: mismatched types",
       Diagnostic{"src\\lib.rs", 10, "[E0308]: mismatched types", E, 5}},
      {"src/main.rs:3:20: error[E0425]: cannot find value `x` in this scope",
       Diagnostic{"src/main.rs", 3, "[E0425]: cannot find value `x` in this scope", E, 20}},
      {"C:\\Program Files\\x.rs:1:1: error: y", std::nullopt},
      {"a.rs:+7:1: error: z", Diagnostic{"a.rs", 7, "z", E, 1}},
      {"a.rs: 7 :1: error: z", Diagnostic{"a.rs", 7, "z", E, 1}},
      {"a.rs:-7:1: error: z", std::nullopt},
      {"a.rs:seven:1: error: z", std::nullopt},
      {"a.rs::1: error: z", std::nullopt},
      // Without a level word the line is an error; without a column, column 0.
      {"a.rs:7: boom", Diagnostic{"a.rs", 7, "boom", E, 0}},
      {"a.rs:7:3: boom", Diagnostic{"a.rs", 7, "boom", E, 3}},
      {"a.rs:7:x: boom", Diagnostic{"a.rs", 7, "boom", E, 0}},
      {"a.rs:7: error: boom", Diagnostic{"a.rs", 7, "boom", E, 0}},
      {"a.rs:7: warning: boom", Diagnostic{"a.rs", 7, "boom", W, 0}},
      {"a.rs:7:1: errorerrorwarning:: twice", Diagnostic{"a.rs", 7, "twice", E, 1}},
      {"a.rs:7:1: error warning: kept", Diagnostic{"a.rs", 7, "warning: kept", E, 1}},
      {"a.rs:7:1: warning error: kept", Diagnostic{"a.rs", 7, "error: kept", W, 1}},
      {"a.rs:7:1: error:", std::nullopt},
      {"a.rs:7", std::nullopt},
      {":7:1: error: z", std::nullopt},
      {"    Checking broken v0.1.0 (/tmp/broken)", std::nullopt},
      {"error: could not compile `broken` (bin \"broken\") due to 1 previous error", std::nullopt},
      {"warning: unused variable: `y`", std::nullopt},
      {"a.rs:99999999999999999999999:1: error: z", std::nullopt},
  };
  // An empty result becomes nullopt, so lines that yield nothing compare against the cases that
  // expect no item. The streamed line names the case that failed.
  for (const auto& c : cases) {
    auto items = parse_diagnostics(c.line);
    EXPECT_EQ(items.empty() ? std::nullopt : std::optional(items.front()), c.item) << c.line;
  }
}

TEST(ParseDiagnostics, KeepsFortyItemsErrorsFirstAndCutsLongMessages) {
  std::string output;
  for (int i = 1; i <= 60; ++i) output += "src/a.rs:" + std::to_string(i) + ":1: error: e" + std::to_string(i) + "\r\n";
  auto items = parse_diagnostics(output);
  ASSERT_EQ(items.size(), 40u);
  EXPECT_EQ(items.back(), (Diagnostic{"src/a.rs", 40, "e40", Level::error, 1}));

  // Errors come first, and 45 warnings before an error do not push it out.
  std::string mixed;
  // The input is 45 warnings, then one coded error, then one line with no level word. After
  // sorting, the two errors lead and warnings w1 to w38 fill the other 38 of the 40 places.
  for (int i = 1; i <= 45; ++i) mixed += "src/w.rs:" + std::to_string(i) + ":2: warning: w" + std::to_string(i) + "\n";
  mixed += "src/e.rs:9:4: error[E0425]: late\nsrc/f.rs:1: plain\n";
  auto sorted = parse_diagnostics(mixed);
  ASSERT_EQ(sorted.size(), 40u);
  EXPECT_EQ(sorted[0], (Diagnostic{"src/e.rs", 9, "[E0425]: late", Level::error, 4}));
  EXPECT_EQ(sorted[1], (Diagnostic{"src/f.rs", 1, "plain", Level::error, 0}));
  EXPECT_EQ(sorted[2].message, "w1");
  EXPECT_EQ(sorted.back().message, "w38");
  // has_errors holds once any error is kept, and not for warnings alone.
  EXPECT_TRUE(has_errors(sorted));
  EXPECT_FALSE(has_errors(parse_diagnostics("src/w.rs:1:1: warning: only\n")));

  // A 300-character message is cut to its first 240 characters.
  auto long_message = parse_diagnostics("a.rs:1:1: warning: " + std::string(300, 'm'));
  ASSERT_EQ(long_message.size(), 1u);
  EXPECT_EQ(long_message[0].message, std::string(240, 'm'));
}

// Without a Cargo.toml the check succeeds with no items and an explaining sentence. With one, but
// PATH set to an empty bin folder, finding no cargo is an error result.
TEST(CargoCheck, NeedsACargoTomlAndACargo) {
  test::TempHome folder;
  test::CoroRunner runner;
  auto none = runner.run(run_cargo_check(folder.path()));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->items.empty());
  EXPECT_EQ(none->output, "This folder has no Cargo.toml, so there is no Rust check to run.");

  test::put_file(folder.path() / "Cargo.toml", "[package]\n");
  test::ScopedEnv no_programs("PATH", (folder.path() / "bin").string());
  EXPECT_EQ(runner.run(run_cargo_check(folder.path())), std::unexpected(std::string("cargo is not available")));
}

}  // namespace
}  // namespace qm::diagnostics

// Reading the rules file and the extensions file.
#include <gtest/gtest.h>

#include "project/project.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace qm::project {

// Field-by-field equality lets EXPECT_EQ compare whole vectors of Extension. It sits in
// qm::project so that argument-dependent lookup finds it.
bool operator==(const Extension& a, const Extension& b) {
  return a.name == b.name && a.command == b.command && a.description == b.description;
}

namespace {

class ProjectFiles : public ::testing::Test {
 protected:
  // Writes json as .quillmere/extensions.json under the fixture folder.
  void extensions(const std::string& json) { test::put_file(folder_.path() / ".quillmere" / "extensions.json", json); }
  test::TempHome folder_;
};

TEST_F(ProjectFiles, RulesAreTheWholeFileOrNothing) {
  EXPECT_EQ(read_rules(folder_.path()), "");
  test::put_file(folder_.path() / "QUILLMERE.md", "  Use tabs.\n");
  EXPECT_EQ(read_rules(folder_.path()), "  Use tabs.\n");
  // A file of just these two bytes reads as no rules, the same as a missing file, and none of its
  // bytes are returned.
  test::put_file(folder_.path() / "QUILLMERE.md", "\xFF\xFE");
  EXPECT_EQ(read_rules(folder_.path()), "");
}

TEST_F(ProjectFiles, AgentsFileStandsInOnlyWhenThereIsNoRulesFile) {
  // With neither file present, rules_path still names QUILLMERE.md. AGENTS.md is used only while
  // no regular QUILLMERE.md exists, and a directory of that name does not count.
  EXPECT_EQ(rules_path(folder_.path()), "QUILLMERE.md");
  test::put_file(folder_.path() / "AGENTS.md", "Use spaces.\n");
  EXPECT_EQ(rules_path(folder_.path()), "AGENTS.md");
  EXPECT_EQ(read_rules(folder_.path()), "Use spaces.\n");
  std::filesystem::create_directory(folder_.path() / "QUILLMERE.md");  // a folder is no rules file
  EXPECT_EQ(read_rules(folder_.path()), "Use spaces.\n");
  std::filesystem::remove(folder_.path() / "QUILLMERE.md");
  test::put_file(folder_.path() / "QUILLMERE.md", "Use tabs.\n");
  EXPECT_EQ(read_rules(folder_.path()), "Use tabs.\n");
}

TEST_F(ProjectFiles, UnusableExtensionFilesGiveNoExtensions) {
  EXPECT_TRUE(read_extensions(folder_.path()).empty());  // no .quillmere folder
  // None of these texts is a JSON array: one is empty, one is not JSON, one is a single object and
  // one is a string. Each gives an empty list.
  for (std::string text : {"", "not json", R"({"name":"test","command":"cargo test"})", R"("x")"}) {
    extensions(text);
    EXPECT_TRUE(read_extensions(folder_.path()).empty()) << text;
  }
}

TEST_F(ProjectFiles, TakesTheFirstTwentyValidElementsTrimmed) {
  // Of these twelve elements only three survive. An element needs a non-empty string name and a
  // string command that is non-empty after trimming. A description that is not a string becomes
  // empty without rejecting the element, and extra keys are ignored.
  extensions(R"([
    {"name": " test ", "command": " cargo test "},
    {"name": "lint", "command": "   "},
    {"name": "fmt", "command": "cargo fmt", "description": 5},
    {"name": "doc", "command": "cargo doc", "description": " Builds the docs ", "other": true},
    "text", 7, null, [],
    {"name": "x"}, {"command": "y"}, {"name": 1, "command": "z"}, {"name": "", "command": "z"}
  ])");
  EXPECT_EQ(read_extensions(folder_.path()),
            (std::vector<Extension>{
                {"test", "cargo test", ""}, {"fmt", "cargo fmt", ""}, {"doc", "cargo doc", "Builds the docs"}}));

  // The first element has no command, so it does not use up one of the twenty places: e1 to e20
  // are kept and e21 to e25 are dropped.
  std::string many = R"([{"name": "bad"})";
  for (int i = 1; i <= 25; ++i) many += R"(, {"name": "e)" + std::to_string(i) + R"(", "command": "true"})";
  extensions(many + "]");
  auto taken = read_extensions(folder_.path());
  ASSERT_EQ(taken.size(), 20u);
  EXPECT_EQ(taken.front().name, "e1");
  EXPECT_EQ(taken.back().name, "e20");
}

}  // namespace
}  // namespace qm::project

// Hunks and change summaries of before and after texts.
#include <gtest/gtest.h>

#include "changes/hunks.hpp"

namespace qm::changes {
namespace {

std::string numbered(int from, int to, const std::string& prefix = "line") {
  std::string text;
  for (int i = from; i < to; ++i) text += prefix + std::to_string(i) + "\n";
  return text;
}

struct Expected {
  std::vector<std::string> removed;
  std::size_t start, end;
  std::string preview;
};

void expect_hunks(std::string_view before, std::string_view after, const std::vector<Expected>& expected) {
  auto hunks = diff_hunks(before, after);
  ASSERT_EQ(hunks.size(), expected.size()) << before << " -> " << after;
  for (std::size_t k = 0; k < hunks.size(); ++k) {
    EXPECT_EQ(hunks[k].index, k);
    EXPECT_EQ(hunks[k].removed, expected[k].removed) << "hunk " << k;
    EXPECT_EQ(hunks[k].start, expected[k].start) << "hunk " << k;
    EXPECT_EQ(hunks[k].end, expected[k].end) << "hunk " << k;
    EXPECT_EQ(hunks[k].preview, expected[k].preview) << "hunk " << k;
  }
}

TEST(DiffHunks, FindsTheChangedRegions) {
  expect_hunks("a\nb\nc\n", "a\nX\nc\n", {{{"b"}, 1, 2, "- b\n+ X"}});
  expect_hunks("", "x\ny\n", {{{}, 0, 2, "+ x\n+ y"}});
  expect_hunks("a\nb\n", "", {{{"a", "b"}, 0, 0, "- a\n- b"}});
  expect_hunks("a\nb\nc\nd\ne\n", "a\nB\nc\nd\nE\nf\n", {{{"b"}, 1, 2, "- b\n+ B"}, {{"e"}, 4, 6, "- e\n+ E\n+ f"}});
  // On a tie the deletion comes first.
  expect_hunks("a\nb\n", "b\na\n", {{{"a"}, 0, 0, "- a"}, {{}, 1, 2, "+ a"}});
  expect_hunks("a\n", "b\n", {{{"a"}, 0, 1, "- a\n+ b"}});
  expect_hunks("a\r\nb\r\n", "a\nb\n", {});
  expect_hunks("same\n", "same\n", {});
  expect_hunks("same", "same\n", {});
}

TEST(DiffHunks, PreviewShowsFourLinesOfEachSide) {
  auto hunks = diff_hunks("k\n" + numbered(0, 6, "old"), "k\n" + numbered(0, 7, "new"));
  ASSERT_EQ(hunks.size(), 1u);
  EXPECT_EQ(hunks[0].removed.size(), 6u);
  EXPECT_EQ(hunks[0].end - hunks[0].start, 7u);
  EXPECT_EQ(hunks[0].preview, "- old0\n- old1\n- old2\n- old3\n+ new0\n+ new1\n+ new2\n+ new3");
}

TEST(DiffHunks, ExactUpToFourHundredLinesPositionalBeyond) {
  // 399 lines with one inserted: both sides within 400, one region of one line.
  auto exact = diff_hunks(numbered(0, 399), numbered(0, 10) + "new\n" + numbered(10, 399));
  ASSERT_EQ(exact.size(), 1u);
  EXPECT_EQ(exact[0].start, 10u);
  EXPECT_EQ(exact[0].end, 11u);
  EXPECT_TRUE(exact[0].removed.empty());

  // 500 lines with one inserted at line 10: every line from 10 on differs by position.
  auto positional = diff_hunks(numbered(0, 500), numbered(0, 10) + "new\n" + numbered(10, 500));
  ASSERT_EQ(positional.size(), 1u);
  EXPECT_EQ(positional[0].start, 10u);
  EXPECT_EQ(positional[0].end, 501u);
  EXPECT_EQ(positional[0].removed.size(), 490u);
  EXPECT_EQ(positional[0].removed.front(), "line10");
  EXPECT_EQ(positional[0].preview, "- line10\n- line11\n- line12\n- line13\n+ new\n+ line10\n+ line11\n+ line12");

  // 400 before, 401 after: the fallback already applies.
  EXPECT_EQ(diff_hunks(numbered(0, 400), "new\n" + numbered(0, 400))[0].end, 401u);
}

TEST(ChangeSummary, ComparesPositionByPosition) {
  std::string first_twelve;
  for (int i = 0; i < 12; ++i) first_twelve += (i > 0 ? "\n+ line" : "+ line") + std::to_string(i);
  struct Case {
    std::string before, after, summary;
  };
  const std::vector<Case> cases = {
      {"a\nb\nc\n", "a\nX\nc\n", "- b\n+ X"},
      {"", "x\ny\n", "+ x\n+ y"},
      {"", numbered(0, 20), first_twelve},
      {"", "\n", "+ "},
      {"a\r\nb\r\n", "a\nb\n", "(no text change)"},
      {"same\n", "same\n", "(no text change)"},
      {"a\n", "a\n\n\n", "(no text change)"},  // trailing empty lines count as absent
      {"", "", "(no text change)"},
      {"a\nb\n", "a\n", "- b"},
      {"a\nb\n", "x\nb\nc\n", "- a\n+ x\n+ c"},
      // One inserted line shows every later line as changed.
      {"a\nb\nc\n", "new\na\nb\nc\n", "- a\n+ new\n- b\n+ a\n- c\n+ b\n+ c"},
  };
  for (const auto& c : cases) EXPECT_EQ(change_summary(c.before, c.after), c.summary) << c.before << " -> " << c.after;
}

TEST(ChangeSummary, StopsAfterMoreThanFifteenEntries) {
  std::string alternating;
  for (int i = 0; i < 8; ++i) alternating += "- line" + std::to_string(i) + "\n+ new" + std::to_string(i) + "\n";
  EXPECT_EQ(change_summary(numbered(0, 20), numbered(0, 20, "new")), alternating + "\xE2\x80\xA6");

  // Positions with one side add one entry each, so the cut comes at 16.
  std::string appended;
  for (int i = 0; i < 16; ++i) appended += "+ line" + std::to_string(i) + "\n";
  EXPECT_EQ(change_summary("k\n", "k\n" + numbered(0, 30)), appended + "\xE2\x80\xA6");
}

}  // namespace
}  // namespace qm::changes

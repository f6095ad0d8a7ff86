// Hunks and change summaries of before and after texts.
#include <gtest/gtest.h>

#include "changes/hunks.hpp"

namespace qm::changes {
namespace {

// Builds one line per number in [from, to), each as prefix plus number plus "\n", so numbered(0,
// 2) gives "line0\nline1\n" and from >= to gives "". No two lines are equal, so only the edits a
// test makes can show as regions.
std::string numbered(int from, int to, const std::string& prefix = "line") {
  std::string text;
  for (int i = from; i < to; ++i) text += prefix + std::to_string(i) + "\n";
  return text;
}

// One expected region: removed holds the lines taken from the before text, and [start, end) is the
// half-open range of lines the region covers in the after text, so "a\nX\nc\n" replacing b gives 1
// and 2.
struct Expected {
  std::vector<std::string> removed;
  std::size_t start, end;
  std::string preview;
};

void expect_hunks(std::string_view before, std::string_view after, const std::vector<Expected>& expected) {
  auto hunks = diff_hunks(before, after);
  // The count is asserted first so the indexed loop below never reads past the end of expected.
  ASSERT_EQ(hunks.size(), expected.size()) << before << " -> " << after;
  for (std::size_t k = 0; k < hunks.size(); ++k) {
    // Each region also carries its own position in the result, starting at 0.
    EXPECT_EQ(hunks[k].index, k);
    EXPECT_EQ(hunks[k].removed, expected[k].removed) << "hunk " << k;
    EXPECT_EQ(hunks[k].start, expected[k].start) << "hunk " << k;
    EXPECT_EQ(hunks[k].end, expected[k].end) << "hunk " << k;
    EXPECT_EQ(hunks[k].preview, expected[k].preview) << "hunk " << k;
  }
}

TEST(DiffHunks, FindsTheChangedRegions) {
  expect_hunks("a\nb\nc\n", "a\nX\nc\n", {{{"b"}, 1, 2, "- b\n+ X"}});
  // An empty before text: the region covers both new lines, 0 to 2, and removes nothing.
  expect_hunks("", "x\ny\n", {{{}, 0, 2, "+ x\n+ y"}});
  // Everything removed: the after text has no lines, so the range is empty at 0.
  expect_hunks("a\nb\n", "", {{{"a", "b"}, 0, 0, "- a\n- b"}});
  expect_hunks("a\nb\nc\nd\ne\n", "a\nB\nc\nd\nE\nf\n", {{{"b"}, 1, 2, "- b\n+ B"}, {{"e"}, 4, 6, "- e\n+ E\n+ f"}});
  // On a tie the deletion comes first.
  expect_hunks("a\nb\n", "b\na\n", {{{"a"}, 0, 0, "- a"}, {{}, 1, 2, "+ a"}});
  // A one-line text changed wholly is one region with one line on each side.
  expect_hunks("a\n", "b\n", {{{"a"}, 0, 1, "- a\n+ b"}});
  // CRLF against LF gives no region, so line endings are not part of the comparison.
  expect_hunks("a\r\nb\r\n", "a\nb\n", {});
  expect_hunks("same\n", "same\n", {});
  // A missing final newline is no change either.
  expect_hunks("same", "same\n", {});
}

TEST(DiffHunks, PreviewShowsFourLinesOfEachSide) {
  auto hunks = diff_hunks("k\n" + numbered(0, 6, "old"), "k\n" + numbered(0, 7, "new"));
  ASSERT_EQ(hunks.size(), 1u);
  EXPECT_EQ(hunks[0].removed.size(), 6u);
  // end - start counts the added lines, here 7.
  EXPECT_EQ(hunks[0].end - hunks[0].start, 7u);
  // Only the first four lines of each side appear, the removed ones before the added ones, joined
  // by "\n" with none at the end.
  EXPECT_EQ(hunks[0].preview, "- old0\n- old1\n- old2\n- old3\n+ new0\n+ new1\n+ new2\n+ new3");
}

TEST(DiffHunks, OneInsertionIsOneRegionHoweverLongTheFile) {
  for (int lines : {399, 500, 5000}) {
    // The new line goes in after line9, so it sits at index 10 of the after text, whatever the
    // file's length.
    auto hunks = diff_hunks(numbered(0, lines), numbered(0, 10) + "new\n" + numbered(10, lines));
    ASSERT_EQ(hunks.size(), 1u) << lines;
    EXPECT_EQ(hunks[0].start, 10u);
    EXPECT_EQ(hunks[0].end, 11u);
    EXPECT_TRUE(hunks[0].removed.empty());
    EXPECT_EQ(hunks[0].preview, "+ new");
  }
  // Two edits far apart in a long file stay two small regions.
  std::string after = numbered(0, 600);
  // The 8 is the length of "line100\n", so the line is replaced and the line count stays the same.
  after.replace(after.find("line100\n"), 8, "changed\n");
  // Because the earlier replacement kept the count, line500 still stands at index 500 in the after
  // text, where its removal leaves an empty range.
  after.replace(after.find("line500\n"), 8, "");
  auto hunks = diff_hunks(numbered(0, 600), after);
  ASSERT_EQ(hunks.size(), 2u);
  EXPECT_EQ(hunks[0].removed, std::vector<std::string>{"line100"});
  EXPECT_EQ(hunks[0].added, std::vector<std::string>{"changed"});
  EXPECT_EQ(hunks[1].removed, std::vector<std::string>{"line500"});
  EXPECT_EQ(hunks[1].start, 500u);
}

TEST(DiffHunks, TextsThatDifferThroughoutAreOneRegion) {
  // Past the edit search's reach the whole middle is one region, still exact at its ends.
  auto hunks = diff_hunks("top\n" + numbered(0, 3000, "old") + "end\n", "top\n" + numbered(0, 3000, "new") + "end\n");
  ASSERT_EQ(hunks.size(), 1u);
  EXPECT_EQ(hunks[0].start, 1u);
  EXPECT_EQ(hunks[0].removed.size(), 3000u);
  EXPECT_EQ(hunks[0].added.size(), 3000u);
}

TEST(DiffHunks, StartsAndContext) {
  struct Case {
    std::string before, after;
    // old_start is the region's first line in the before text, and new_start is its start in the
    // after text.
    std::size_t old_start, new_start;
    std::vector<std::string> context_before, context_after;
  };
  // Context holds at most two lines on each side: in the appended case "a" is left out of {"b",
  // "c"}.
  const std::vector<Case> cases = {
      {"a\nb\nc\nd\ne\n", "a\nb\nX\nd\ne\n", 2, 2, {"a", "b"}, {"d", "e"}},
      {"a\nb\nc\n", "X\nb\nc\n", 0, 0, {}, {"b", "c"}},      // at the top: no context before
      {"a\nb\nc\n", "a\nb\nc\nd\n", 3, 3, {"b", "c"}, {}},   // appended: none after
      {"a\nb\nc\nd\n", "a\nd\n", 1, 1, {"a"}, {"d"}},        // only removes: the line it stands before
      {"a\nb\n", "a\nnew\nb\n", 1, 1, {"a"}, {"b"}},         // only adds
      {"", "x\n", 0, 0, {}, {}},                              // a new file
      {"a\nb\n", "", 0, 0, {}, {}},                           // emptied
  };
  for (const auto& c : cases) {
    auto hunks = diff_hunks(c.before, c.after);
    ASSERT_EQ(hunks.size(), 1u) << c.before << " -> " << c.after;
    EXPECT_EQ(hunks[0].old_start, c.old_start) << c.before << " -> " << c.after;
    EXPECT_EQ(hunks[0].start, c.new_start) << c.before << " -> " << c.after;
    EXPECT_EQ(hunks[0].context_before, c.context_before) << c.before << " -> " << c.after;
    EXPECT_EQ(hunks[0].context_after, c.context_after) << c.before << " -> " << c.after;
  }

  // Context stops at the region beside it: one unchanged line between two
  // regions is the context of both, and nothing of either region is.
  auto hunks = diff_hunks("a\nb\nc\nd\ne\n", "a\nB\nc\nD\ne\n");
  // A single unchanged "c" separates the two regions, so each region is bounded by the other as
  // well as by the ends of the text.
  ASSERT_EQ(hunks.size(), 2u);
  EXPECT_EQ(hunks[0].context_before, std::vector<std::string>{"a"});
  EXPECT_EQ(hunks[0].context_after, std::vector<std::string>{"c"});
  EXPECT_EQ(hunks[1].context_before, std::vector<std::string>{"c"});
  EXPECT_EQ(hunks[1].context_after, std::vector<std::string>{"e"});
  EXPECT_EQ(hunks[1].old_start, 3u);
}

// The regions of random texts put back in reverse give the text before, and
// they change no more lines than the longest common subsequence leaves.
TEST(DiffHunks, RegionsAreAShortestEditOfRandomTexts) {
  // A fixed seed makes the 300 rounds the same on every run.
  std::uint32_t seed = 7;
  // A linear congruential step. The comma operator stores the new seed and then yields bits 16 and
  // up modulo 4, a value from 0 to 3.
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) % 4; };
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> old_lines, new_lines;
    // Texts have 0, 3, 6 or 9 lines drawn from only the letters a to d, so repeats and ties
    // between alignments are common.
    for (std::uint32_t k = 0, n = next() * 3; k < n; ++k) old_lines.push_back(std::string(1, static_cast<char>('a' + next())));
    for (std::uint32_t k = 0, n = next() * 3; k < n; ++k) new_lines.push_back(std::string(1, static_cast<char>('a' + next())));
    auto text = [](const std::vector<std::string>& lines) {
      std::string joined;
      for (const auto& line : lines) joined += line + "\n";
      return joined;
    };
    auto hunks = diff_hunks(text(old_lines), text(new_lines));

    std::ptrdiff_t shift = 0;  // lines the regions before removed, less those they added
    for (const auto& hunk : hunks) {
      // A region's old_start must equal its start plus the net lines the earlier regions removed.
      // For example, a region at start 1 that removes two lines and adds none moves the next
      // region's old_start two past its start.
      EXPECT_EQ(static_cast<std::ptrdiff_t>(hunk.old_start), static_cast<std::ptrdiff_t>(hunk.start) + shift);
      shift += static_cast<std::ptrdiff_t>(hunk.removed.size()) - static_cast<std::ptrdiff_t>(hunk.added.size());
    }

    std::vector<std::string> restored = new_lines;
    std::size_t changed = 0;
    // Regions are undone from the last to the first so that the start and end of each region still
    // index the right lines of restored.
    for (auto hunk = hunks.rbegin(); hunk != hunks.rend(); ++hunk) {
      // The after-text slice must hold exactly the region's added lines before it is swapped for
      // the removed ones.
      ASSERT_EQ(std::vector<std::string>(restored.begin() + static_cast<std::ptrdiff_t>(hunk->start),
                                         restored.begin() + static_cast<std::ptrdiff_t>(hunk->end)),
                hunk->added);
      restored.erase(restored.begin() + static_cast<std::ptrdiff_t>(hunk->start),
                     restored.begin() + static_cast<std::ptrdiff_t>(hunk->end));
      restored.insert(restored.begin() + static_cast<std::ptrdiff_t>(hunk->start), hunk->removed.begin(),
                      hunk->removed.end());
      // Counts every removed and added line, which is compared below against the least possible
      // edit.
      changed += hunk->removed.size() + hunk->added.size();
    }
    EXPECT_EQ(restored, old_lines) << text(old_lines) << "->\n" << text(new_lines);

    // common[i][j] is the length of the longest common subsequence of old_lines[i..] and
    // new_lines[j..]. The extra row and column stay zero for empty suffixes.
    std::vector<std::vector<std::size_t>> common(old_lines.size() + 1, std::vector<std::size_t>(new_lines.size() + 1));
    for (std::size_t i = old_lines.size(); i-- > 0;)
      for (std::size_t j = new_lines.size(); j-- > 0;)
        common[i][j] = old_lines[i] == new_lines[j] ? common[i + 1][j + 1] + 1 : std::max(common[i + 1][j], common[i][j + 1]);
    // A shortest edit changes every line outside one longest common subsequence. For "a b" to "b
    // a" that subsequence has length 1, so 2 + 2 - 2 = 2 lines change, as in the tie case above.
    EXPECT_EQ(changed, old_lines.size() + new_lines.size() - 2 * common[0][0]) << text(old_lines) << "->\n" << text(new_lines);
  }
}

// change_summary pairs lines by index rather than aligning them, which is why one inserted line at
// the top marks every later line as changed.
TEST(ChangeSummary, ComparesPositionByPosition) {
  std::string first_twelve;
  // Builds twelve "+ lineN" entries joined by "\n" with no trailing newline. This is what the case
  // with 20 new lines expects, with no cut mark.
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
  // In {"a\nb\n", "x\nb\nc\n"}, position 0 differs, position 1 matches and position 2 exists only
  // after, which gives "- a", "+ x" and "+ c".
  for (const auto& c : cases) EXPECT_EQ(change_summary(c.before, c.after), c.summary) << c.before << " -> " << c.after;
}

TEST(ChangeSummary, StopsAfterMoreThanFifteenEntries) {
  std::string alternating;
  // Eight positions that differ give sixteen entries, each followed by "\n".
  for (int i = 0; i < 8; ++i) alternating += "- line" + std::to_string(i) + "\n+ new" + std::to_string(i) + "\n";
  // All 20 positions differ and each gives two entries. The output stops after the 16th entry, so
  // line8 is never shown, and the cut text ends with "\n" and then the three-byte mark.
  EXPECT_EQ(change_summary(numbered(0, 20), numbered(0, 20, "new")), alternating + "\xE2\x80\xA6");

  // Positions with one side add one entry each, so the cut comes at 16.
  std::string appended;
  for (int i = 0; i < 16; ++i) appended += "+ line" + std::to_string(i) + "\n";
  // "k" matches and then 30 positions exist only after, each giving one entry, so 16 are shown
  // before the mark.
  EXPECT_EQ(change_summary("k\n", "k\n" + numbered(0, 30)), appended + "\xE2\x80\xA6");
}

}  // namespace
}  // namespace qm::changes

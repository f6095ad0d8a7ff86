/*
 * Turns two texts into changed regions. Both are split into lines, and middle_of trims their
 * common first and last lines. shortest_edits finds a shortest edit script for the middle with a
 * furthest-reach search, and edit_script wraps that script in equal ops for the trimmed lines.
 * diff_hunks then turns each run of non-equal ops into a hunk with its positions, lines, preview
 * and context; a middle needing more than edit_limit edits becomes one region that removes all its
 * old lines and inserts all its new ones. change_summary does not use the script and compares
 * lines by position.
 */
#include "changes/hunks.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "text/utf8.hpp"

namespace qm::changes {

namespace {

// Preview lines per side, context lines per side, and the number of lines of a new file shown in a
// summary.
constexpr std::size_t preview_lines = 4;
constexpr std::size_t context_lines = 2;
constexpr std::size_t new_file_summary_lines = 12;
constexpr std::size_t summary_entries = 15;  // more than this cuts the summary
constexpr std::string_view no_change = "(no text change)";
constexpr std::string_view cut_mark = "\xE2\x80\xA6";
// The edit search keeps one row of furthest reaches per edit: at this many
// edits the rows hold about 16 MB, and the rest is taken as one region.
constexpr std::ptrdiff_t edit_limit = 2000;

enum class Kind { equal, remove, insert };

struct Op {
  Kind kind;
  // Equal ops leave line at 0; diff_hunks counts them by position instead.
  std::size_t line = 0;  // old line for remove, new line for insert
};

using Lines = std::vector<std::string_view>;

// The middle of two texts, between their common first and last lines.
struct Middle {
  std::size_t prefix = 0;
  std::size_t old_size = 0, new_size = 0;
};

// The suffix is limited to what the prefix left, so the two never overlap: old [a, b, a] and new
// [a, a] give prefix 1, suffix 1, an old middle of [b] and an empty new one.
Middle middle_of(const Lines& old_lines, const Lines& new_lines) {
  Middle middle;
  std::size_t most = std::min(old_lines.size(), new_lines.size());
  while (middle.prefix < most && old_lines[middle.prefix] == new_lines[middle.prefix]) ++middle.prefix;
  std::size_t suffix = 0;
  while (suffix < most - middle.prefix &&
         old_lines[old_lines.size() - 1 - suffix] == new_lines[new_lines.size() - 1 - suffix])
    ++suffix;
  middle.old_size = old_lines.size() - middle.prefix - suffix;
  middle.new_size = new_lines.size() - middle.prefix - suffix;
  return middle;
}

// The edits of the middle, in order, by the greedy furthest-reach search:
// row d holds, for each diagonal k = x - y in [-d, d], how far along the old
// lines a path of d edits reaches. Walking the rows back from the end gives
// the path. Nothing when the middle needs more than edit_limit edits.
std::optional<std::vector<Op>> shortest_edits(const Lines& old_lines, const Lines& new_lines, const Middle& middle) {
  // x and y index the middles of the old and new lines; base turns them into indexes into the
  // whole texts.
  const auto n = static_cast<std::ptrdiff_t>(middle.old_size), m = static_cast<std::ptrdiff_t>(middle.new_size);
  const std::size_t base = middle.prefix;
  auto same = [&](std::ptrdiff_t x, std::ptrdiff_t y) {
    return old_lines[base + static_cast<std::size_t>(x)] == new_lines[base + static_cast<std::size_t>(y)];
  };
  std::vector<std::vector<std::ptrdiff_t>> rows;
  // Row d is stored starting at diagonal -d, so diagonal k sits at slot k + d; only diagonals with
  // the same parity as d are written.
  auto reach = [&](std::ptrdiff_t d, std::ptrdiff_t k) { return rows[static_cast<std::size_t>(d)][static_cast<std::size_t>(k + d)]; };
  // A step down (an insertion) from diagonal k + 1, or right (a deletion) from k - 1.
  auto from_above = [&](std::ptrdiff_t d, std::ptrdiff_t k) {
    // At k = -d only a step down is possible, and at k = d only a step right; in between, the
    // neighbour that reached further wins, and a tie takes the deletion.
    return k == -d || (k != d && reach(d - 1, k - 1) < reach(d - 1, k + 1));
  };
  std::ptrdiff_t edits = -1;
  // Stops at the first d that reaches the end of both middles; two empty middles finish at d = 0
  // with no edits.
  for (std::ptrdiff_t d = 0; d <= std::min(n + m, edit_limit) && edits < 0; ++d) {
    rows.emplace_back(static_cast<std::size_t>(2 * d + 1), 0);
    for (std::ptrdiff_t k = -d; k <= d; k += 2) {
      // A step down keeps x and a step right adds one to it; the loop below then follows equal
      // lines along the diagonal.
      std::ptrdiff_t x = d == 0 ? 0 : from_above(d, k) ? reach(d - 1, k + 1) : reach(d - 1, k - 1) + 1;
      std::ptrdiff_t y = x - k;
      while (x < n && y < m && same(x, y)) ++x, ++y;
      rows.back()[static_cast<std::size_t>(k + d)] = x;
      if (x >= n && y >= m) {
        edits = d;
        break;
      }
    }
  }
  if (edits < 0) return std::nullopt;

  // Backtracks from (n, m), with each row giving the step that led into the current diagonal.
  // Example: an old middle [b] and an empty new middle reach the end at d = 1 on k = 1, and
  // walking back yields one remove of old line base.
  std::vector<Op> reversed;
  std::ptrdiff_t x = n, y = m;
  for (std::ptrdiff_t d = edits; d > 0; --d) {
    std::ptrdiff_t k = x - y;
    bool down = from_above(d, k);
    std::ptrdiff_t before_k = down ? k + 1 : k - 1;
    std::ptrdiff_t before_x = reach(d - 1, before_k), before_y = before_x - before_k;
    std::ptrdiff_t step_x = down ? before_x : before_x + 1;
    for (; x > step_x; --x, --y) reversed.push_back({Kind::equal});
    if (down)
      reversed.push_back({Kind::insert, base + static_cast<std::size_t>(before_y)});
    else
      reversed.push_back({Kind::remove, base + static_cast<std::size_t>(before_x)});
    x = before_x;
    y = before_y;
  }
  // Whatever is left is the run of equal lines at the start, before the first edit.
  for (; x > 0; --x) reversed.push_back({Kind::equal});
  return std::vector<Op>(reversed.rbegin(), reversed.rend());
}

// Builds equal ops for the common first lines, then the middle's edits or the remove-all,
// insert-all fallback, then equal ops for the common last lines, counted from the old side.
std::vector<Op> edit_script(const Lines& old_lines, const Lines& new_lines) {
  const Middle middle = middle_of(old_lines, new_lines);
  std::vector<Op> script(middle.prefix, Op{Kind::equal});
  if (auto edits = shortest_edits(old_lines, new_lines, middle)) {
    script.insert(script.end(), edits->begin(), edits->end());
  } else {
    for (std::size_t k = 0; k < middle.old_size; ++k) script.push_back({Kind::remove, middle.prefix + k});
    for (std::size_t k = 0; k < middle.new_size; ++k) script.push_back({Kind::insert, middle.prefix + k});
  }
  script.resize(script.size() + old_lines.size() - middle.prefix - middle.old_size, Op{Kind::equal});
  return script;
}

std::string preview_of(const std::vector<std::string>& removed, const Lines& added) {
  std::vector<std::string> shown;
  for (std::size_t k = 0; k < std::min(removed.size(), preview_lines); ++k) shown.push_back("- " + removed[k]);
  for (std::size_t k = 0; k < std::min(added.size(), preview_lines); ++k) shown.push_back("+ " + std::string(added[k]));
  return text::join_lines(shown);
}

}  // namespace

std::vector<Hunk> diff_hunks(std::string_view before, std::string_view after) {
  const Lines old_lines = text::split_lines(before), new_lines = text::split_lines(after);
  const auto script = edit_script(old_lines, new_lines);

  std::vector<Hunk> hunks;
  std::size_t position = 0, old_position = 0;  // lines in the after and the before text
  for (std::size_t k = 0; k < script.size();) {
    // An equal op advances both texts by one line; each run of other ops becomes one hunk.
    if (script[k].kind == Kind::equal) {
      ++position;
      ++old_position;
      ++k;
      continue;
    }
    Hunk hunk;
    Lines added;
    for (; k < script.size() && script[k].kind != Kind::equal; ++k) {
      if (script[k].kind == Kind::remove)
        hunk.removed.emplace_back(old_lines[script[k].line]);
      else
        added.push_back(new_lines[script[k].line]);
    }
    hunk.preview = preview_of(hunk.removed, added);
    hunk.added.assign(added.begin(), added.end());
    hunk.index = hunks.size();
    // A region that only removes has start equal to end, the index of the after line it stands
    // before.
    hunk.start = position;
    hunk.end = position + added.size();
    hunk.old_start = old_position;
    position = hunk.end;
    old_position += hunk.removed.size();
    hunks.push_back(std::move(hunk));
  }

  // Context: the unchanged lines next to each region, up to the regions beside it.
  for (std::size_t k = 0; k < hunks.size(); ++k) {
    auto& hunk = hunks[k];
    std::size_t floor = k == 0 ? 0 : hunks[k - 1].end;
    std::size_t ceiling = k + 1 == hunks.size() ? new_lines.size() : hunks[k + 1].start;
    std::size_t from = std::max(floor, hunk.start >= context_lines ? hunk.start - context_lines : 0);
    std::size_t to = std::min(ceiling, hunk.end + context_lines);
    hunk.context_before.assign(new_lines.begin() + static_cast<std::ptrdiff_t>(from),
                               new_lines.begin() + static_cast<std::ptrdiff_t>(hunk.start));
    hunk.context_after.assign(new_lines.begin() + static_cast<std::ptrdiff_t>(hunk.end),
                              new_lines.begin() + static_cast<std::ptrdiff_t>(to));
  }
  return hunks;
}

std::vector<std::string> previews(const std::vector<Hunk>& hunks) {
  std::vector<std::string> texts;
  texts.reserve(hunks.size());
  for (const auto& hunk : hunks) texts.push_back(hunk.preview);
  return texts;
}

// A new file lists its first lines. Otherwise lines are compared by position, and a line past the
// end of one side gives only the other side's entry.
std::string change_summary(std::string_view before, std::string_view after) {
  if (before == after) return std::string(no_change);
  const Lines old_lines = text::split_lines(before), new_lines = text::split_lines(after);
  std::vector<std::string> entries;
  if (before.empty()) {
    for (std::size_t k = 0; k < std::min(new_lines.size(), new_file_summary_lines); ++k)
      entries.push_back("+ " + std::string(new_lines[k]));
  } else {
    for (std::size_t k = 0; k < std::max(old_lines.size(), new_lines.size()); ++k) {
      std::string_view old_line = k < old_lines.size() ? old_lines[k] : std::string_view();
      std::string_view new_line = k < new_lines.size() ? new_lines[k] : std::string_view();
      if (old_line == new_line) continue;
      if (k < old_lines.size()) entries.push_back("- " + std::string(old_line));
      if (k < new_lines.size()) entries.push_back("+ " + std::string(new_line));
      // Checked after each position's pair of entries, so 16 or 17 entries can stand before the
      // cut mark.
      if (entries.size() > summary_entries) {
        entries.emplace_back(cut_mark);
        break;
      }
    }
  }
  // Texts that differ but yield no differing lines still read as no change.
  return entries.empty() ? std::string(no_change) : text::join_lines(entries);
}

}  // namespace qm::changes

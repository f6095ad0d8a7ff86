#include "changes/hunks.hpp"

#include <algorithm>
#include <cstdint>

#include "text/utf8.hpp"

namespace qm::changes {

namespace {

constexpr std::size_t exact_diff_lines = 400;  // 401 x 401 counts fit in 16 bits
constexpr std::size_t preview_lines = 4;
constexpr std::size_t new_file_summary_lines = 12;
constexpr std::size_t summary_entries = 15;  // more than this cuts the summary
constexpr std::string_view no_change = "(no text change)";
constexpr std::string_view cut_mark = "\xE2\x80\xA6";

enum class Kind { equal, remove, insert };

struct Op {
  Kind kind;
  std::size_t line = 0;  // old line for remove, new line for insert
};

using Lines = std::vector<std::string_view>;

std::vector<Op> positional_script(const Lines& old_lines, const Lines& new_lines) {
  std::vector<Op> script;
  for (std::size_t k = 0; k < std::max(old_lines.size(), new_lines.size()); ++k) {
    bool has_old = k < old_lines.size(), has_new = k < new_lines.size();
    if (has_old && has_new && old_lines[k] == new_lines[k]) {
      script.push_back({Kind::equal});
      continue;
    }
    if (has_old) script.push_back({Kind::remove, k});
    if (has_new) script.push_back({Kind::insert, k});
  }
  return script;
}

// Longest common subsequence; on a tie the deletion comes first.
std::vector<Op> subsequence_script(const Lines& old_lines, const Lines& new_lines) {
  const std::size_t rows = old_lines.size() + 1, columns = new_lines.size() + 1;
  std::vector<std::uint16_t> table(rows * columns, 0);
  auto at = [&](std::size_t i, std::size_t j) -> std::uint16_t& { return table[i * columns + j]; };
  for (std::size_t i = old_lines.size(); i-- > 0;)
    for (std::size_t j = new_lines.size(); j-- > 0;)
      at(i, j) = old_lines[i] == new_lines[j] ? static_cast<std::uint16_t>(at(i + 1, j + 1) + 1)
                                              : std::max(at(i + 1, j), at(i, j + 1));

  std::vector<Op> script;
  std::size_t i = 0, j = 0;
  while (i < old_lines.size() && j < new_lines.size()) {
    if (old_lines[i] == new_lines[j]) {
      script.push_back({Kind::equal});
      ++i;
      ++j;
    } else if (at(i + 1, j) < at(i, j + 1)) {
      script.push_back({Kind::insert, j++});
    } else {
      script.push_back({Kind::remove, i++});
    }
  }
  for (; i < old_lines.size(); ++i) script.push_back({Kind::remove, i});
  for (; j < new_lines.size(); ++j) script.push_back({Kind::insert, j});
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
  const bool exact = old_lines.size() <= exact_diff_lines && new_lines.size() <= exact_diff_lines;
  const auto script = exact ? subsequence_script(old_lines, new_lines) : positional_script(old_lines, new_lines);

  std::vector<Hunk> hunks;
  std::size_t position = 0;  // line in the after text
  for (std::size_t k = 0; k < script.size();) {
    if (script[k].kind == Kind::equal) {
      ++position;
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
    hunk.index = hunks.size();
    hunk.start = position;
    hunk.end = position + added.size();
    position = hunk.end;
    hunks.push_back(std::move(hunk));
  }
  return hunks;
}

std::vector<std::string> previews(const std::vector<Hunk>& hunks) {
  std::vector<std::string> texts;
  texts.reserve(hunks.size());
  for (const auto& hunk : hunks) texts.push_back(hunk.preview);
  return texts;
}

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
      if (entries.size() > summary_entries) {
        entries.emplace_back(cut_mark);
        break;
      }
    }
  }
  return entries.empty() ? std::string(no_change) : text::join_lines(entries);
}

}  // namespace qm::changes

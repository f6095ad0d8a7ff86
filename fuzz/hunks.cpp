// Changes as undo and review see them: the hunks of a change are in order,
// their added lines and context are the after text's at their place, their
// starts before and after agree, and putting back each hunk's removed lines
// in place of its added ones gives the lines before the change; the summary
// of no change says so.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "changes/hunks.hpp"
#include "text/utf8.hpp"

namespace {

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  for (auto line : qm::text::split_lines(text)) lines.emplace_back(line);
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  auto before = provider.ConsumeRandomLengthString();
  auto after = provider.ConsumeRemainingBytesAsString();

  auto hunks = qm::changes::diff_hunks(before, after);
  auto lines = lines_of(after);
  std::size_t previous_end = 0;
  std::ptrdiff_t shift = 0;  // lines removed so far less lines added
  auto slice = [&lines](std::size_t from, std::size_t to) {
    return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(from),
                                    lines.begin() + static_cast<std::ptrdiff_t>(to));
  };
  for (std::size_t i = 0; i < hunks.size(); ++i) {
    const auto& hunk = hunks[i];
    if (hunk.index != i || hunk.start < previous_end || hunk.end < hunk.start || hunk.end > lines.size()) std::abort();
    if (hunk.removed.empty() && hunk.end == hunk.start) std::abort();
    if (hunk.added != slice(hunk.start, hunk.end)) std::abort();
    if (static_cast<std::ptrdiff_t>(hunk.old_start) != static_cast<std::ptrdiff_t>(hunk.start) + shift) std::abort();
    auto before_count = hunk.context_before.size(), after_count = hunk.context_after.size();
    if (before_count > 2 || after_count > 2 || before_count > hunk.start - previous_end) std::abort();
    if (hunk.context_before != slice(hunk.start - before_count, hunk.start)) std::abort();
    if (hunk.end + after_count > lines.size() || hunk.context_after != slice(hunk.end, hunk.end + after_count)) std::abort();
    shift += static_cast<std::ptrdiff_t>(hunk.removed.size()) - static_cast<std::ptrdiff_t>(hunk.added.size());
    previous_end = hunk.end;
  }
  for (auto hunk = hunks.rbegin(); hunk != hunks.rend(); ++hunk) {
    auto at = lines.begin() + static_cast<std::ptrdiff_t>(hunk->start);
    lines.erase(at, lines.begin() + static_cast<std::ptrdiff_t>(hunk->end));
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(hunk->start), hunk->removed.begin(), hunk->removed.end());
  }
  if (lines != lines_of(before)) std::abort();

  auto summary = qm::changes::change_summary(before, after);
  if (summary.empty() || (before == after && summary != "(no text change)")) std::abort();
  return 0;
}

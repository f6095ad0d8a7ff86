// What a change did to a text: the changed regions (hunks) with short
// previews, and a one-glance summary. Both compare lines as exact bytes,
// after splitting at line feeds (a carriage return before a line feed is
// dropped).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qm::changes {

struct Hunk {
  std::vector<std::string> removed;  // the before-lines the region removes
  std::string preview;               // up to 4 "- " lines, then up to 4 "+ " lines
  std::size_t index = 0;             // position in the list, from 0
  std::size_t start = 0;             // first line of the region in the after text
  std::size_t end = 0;               // start plus the number of added lines
};

// Exact (longest common subsequence) when both sides have at most 400 lines,
// position by position beyond that.
std::vector<Hunk> diff_hunks(std::string_view before, std::string_view after);

// The previews in index order, as hunks are shown to clients.
std::vector<std::string> previews(const std::vector<Hunk>& hunks);

// "(no text change)", the first 12 lines of a new file, or up to 16
// differing lines compared position by position, then "…".
std::string change_summary(std::string_view before, std::string_view after);

}  // namespace qm::changes

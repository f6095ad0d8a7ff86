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
  std::vector<std::string> added;    // the after-lines it puts in their place
  std::string preview;               // up to 4 "- " lines, then up to 4 "+ " lines
  std::size_t index = 0;             // position in the list, from 0
  std::size_t start = 0;             // first line of the region in the after text, from 0
  std::size_t end = 0;               // start plus the number of added lines
  std::size_t old_start = 0;         // first line of the region in the before text, from 0
  // Up to two unchanged lines on either side, never reaching into the next
  // region or the one before.
  std::vector<std::string> context_before, context_after;
};

// A shortest edit script between the lines (Myers), so one inserted line is
// one region however long the file. A pair of texts that differ in more than
// a few thousand lines between their common start and end is one region.
std::vector<Hunk> diff_hunks(std::string_view before, std::string_view after);

// The previews in index order, as hunks are shown to clients.
std::vector<std::string> previews(const std::vector<Hunk>& hunks);

// "(no text change)", the first 12 lines of a new file, or up to 16
// differing lines compared position by position, then "…".
std::string change_summary(std::string_view before, std::string_view after);

}  // namespace qm::changes

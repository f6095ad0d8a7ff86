/*
 * Parses `git status --porcelain` text into at most listed_files {"path", "status"} objects,
 * reading each line by fixed columns.
 */
#include <boost/json/array.hpp>

#include "gitops/gitops.hpp"
#include "text/utf8.hpp"

namespace qm::gitops {

namespace {

constexpr std::size_t listed_files = 80;

}  // namespace

boost::json::array changed_files(std::string_view out) {
  boost::json::array files;
  for (auto line : text::split_lines(out)) {
    if (files.size() == listed_files) break;
    if (line.size() < 4) continue;
    auto status = text::trim(text::take_chars(line, 2));
    // Skips the two status columns and the blank by the byte length of the first three characters,
    // so " M src/a.cpp" gives status "M" and path "src/a.cpp".
    auto path = text::strip_char(text::trim(line.substr(text::take_chars(line, 3).size())), '"');
    if (path.empty()) continue;
    files.push_back(boost::json::object{{"path", path}, {"status", status}});
  }
  return files;
}

}  // namespace qm::gitops

/*
 * Looks up an embedded file by binary search over a table sorted by path.
 */
#include "text/embedded_files.hpp"

#include <algorithm>

namespace qm::text {

const EmbeddedFile* find_embedded(std::span<const EmbeddedFile> files, std::string_view path) {
  auto found = std::lower_bound(files.begin(), files.end(), path,
                                [](const EmbeddedFile& file, std::string_view wanted) { return file.path < wanted; });
  // lower_bound gives the first path not below `path`; the equality test rejects a near miss.
  return found != files.end() && found->path == path ? &*found : nullptr;
}

}  // namespace qm::text

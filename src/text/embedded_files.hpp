// Files compiled into the program by cmake/embed_files.cmake: the page and
// the site scaffolder's templates.
#pragma once

#include <span>
#include <string_view>

namespace qm::text {

struct EmbeddedFile {
  std::string_view path;  // relative to its folder, "/"-separated: "index.html", "js/chat.js"
  std::string_view bytes;
  std::string_view content_type;
  std::string_view etag;  // quoted, a hash of the bytes
  std::string_view gzip;  // the bytes gzipped, or empty where that saves nothing
};

// The file of `files` at `path`, or nothing. The tables are sorted by path.
const EmbeddedFile* find_embedded(std::span<const EmbeddedFile> files, std::string_view path);

}  // namespace qm::text

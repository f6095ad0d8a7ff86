// The names the workspace treats specially: folders that listings and
// searches pass over, hidden names, and labels that may be taken as a file
// name. Pure text rules, nothing on the disk.
#pragma once

#include <string_view>

namespace qm::files {

// Dependency and build output folders, passed over by listings and searches.
bool is_skipped_dir(std::string_view name);

// Dot names, except ".env.example".
bool is_hidden_name(std::string_view name);

// Whether a fenced code block's label may be taken as a file name.
bool looks_like_file_name(std::string_view text);

}  // namespace qm::files

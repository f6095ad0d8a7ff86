// The type of a listed entry, links not followed.
#pragma once

#include <filesystem>

namespace qm::files {

#ifdef _WIN32
// Whether the entry is a symbolic link or a junction. The standard library
// of the Windows build sees no link: it reports what a link leads to, so a
// walk would go through it. Defined beside the walk (beneath_windows.cpp).
bool is_link_entry(const std::filesystem::path& entry, std::error_code& error);
#endif

// Taken from the listing itself when the file system reports it, so a walk
// makes no stat call per entry; `error` is set when the type cannot be read.
inline std::filesystem::file_type entry_type(const std::filesystem::directory_entry& entry, std::error_code& error) {
#ifdef _WIN32
  bool link = is_link_entry(entry.path(), error);
#else
  bool link = entry.is_symlink(error);
#endif
  if (error || link) return std::filesystem::file_type::symlink;
  bool folder = entry.is_directory(error);
  if (error || folder) return folder ? std::filesystem::file_type::directory : std::filesystem::file_type::unknown;
  return entry.is_regular_file(error) ? std::filesystem::file_type::regular : std::filesystem::file_type::unknown;
}

}  // namespace qm::files

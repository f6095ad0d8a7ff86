// The path guard, display paths and text access.
#include <algorithm>

#include "platform/files.hpp"
#include "text/utf8.hpp"
#include "workspace/workspace.hpp"

namespace qm::workspace {

namespace {

// Both slashes split components on every platform, so "src\\main.cpp" and "src/main.cpp" resolve
// alike.
bool is_separator(char c) { return c == '/' || c == '\\'; }

// "C:" at the start names a drive, wherever the program runs.
bool has_drive_prefix(std::string_view path) { return path.size() >= 2 && text::is_ascii_letter(path[0]) && path[1] == ':'; }

// The path's component texts, without empty and "." ones.
std::vector<std::string> components(const std::filesystem::path& path) {
  std::vector<std::string> parts;
  // Iterating a path yields its root parts and names; a trailing separator yields an empty name,
  // so "w/a/./" and "w/a" both give "w", "a".
  for (const auto& part : path) {
    auto name = part.string();
    if (!name.empty() && name != ".") parts.push_back(std::move(name));
  }
  return parts;
}

}  // namespace

// The path is built one checked component at a time rather than parsed as a whole. Leading
// separators are dropped, so " /src\\.\\main.cpp" becomes workspace/src/main.cpp and never an
// absolute path.
std::expected<std::filesystem::path, std::string> resolve_path(const std::filesystem::path& workspace,
                                                                std::string_view relative) {
  std::string_view rest = text::trim(relative);
  while (!rest.empty() && is_separator(rest.front())) rest.remove_prefix(1);
  if (rest.empty()) return std::unexpected(std::string(path_required));
  // Refused on every platform, so "C:x" can never name a drive-relative path.
  if (has_drive_prefix(rest)) return std::unexpected(std::string(outside_folder));

  std::filesystem::path full = workspace;
  while (!rest.empty()) {
    auto end = std::find_if(rest.begin(), rest.end(), is_separator);
    std::string_view component(rest.begin(), end);
    // The +1 also drops the separator; the min keeps the last component, which has none after it,
    // from removing past the end.
    rest.remove_prefix(std::min(rest.size(), component.size() + 1));
    if (component.empty() || component == ".") continue;
    // Any ".." is refused, even in "a/../b" which would stay inside.
    if (component == "..") return std::unexpected(std::string(outside_folder));
    if (component.find('\0') != std::string_view::npos) return std::unexpected(std::string(invalid_path));
    full /= std::string(component);
  }
  return full;
}

std::string display_path(const std::filesystem::path& workspace, const std::filesystem::path& full) {
  auto base = components(workspace);
  auto parts = components(full);
  // With workspace "/w" and full "/w/src/a.txt", the shared "/", "w" are skipped and "src/a.txt"
  // is shown; a path outside is shown whole.
  bool under = base.size() <= parts.size() && std::equal(base.begin(), base.end(), parts.begin());
  std::string shown;
  for (std::size_t i = under ? base.size() : 0; i < parts.size(); ++i) {
    if (!shown.empty() && !shown.ends_with('/')) shown.push_back('/');  // a root is "/" already
    // Names that are not valid UTF-8 are shown with U+FFFD in place of bad bytes.
    shown.append(text::replace_invalid_utf8(parts[i]));
  }
  return shown;
}

std::expected<std::string, std::string> read_text(const std::filesystem::path& workspace, std::string_view relative) {
  auto full = resolve_path(workspace, relative);
  if (!full) return std::unexpected(full.error());
  auto bytes = platform::read_file(*full, text_limit);
  if (!bytes) {
    // Only the too-large case gets its own message; every other read failure names the path as the
    // caller typed it.
    if (bytes.error() == platform::ReadFailure::too_large) return std::unexpected(std::string(file_too_large));
    return std::unexpected("could not read " + std::string(relative));
  }
  // Bytes that are not well-formed UTF-8 count as not text and are never returned.
  if (!text::is_valid_utf8(*bytes)) return std::unexpected(std::string(file_not_text));
  return std::move(*bytes);
}

std::expected<std::string, std::string> write_text(const std::filesystem::path& workspace, std::string_view relative,
                                                   std::string_view content) {
  // Size is checked before the path, so an oversized write reports file_too_large even when its
  // path is also bad.
  if (content.size() > text_limit) return std::unexpected(std::string(file_too_large));
  auto full = resolve_path(workspace, relative);
  if (!full) return std::unexpected(full.error());
  std::error_code error;
  // Missing parent folders are created first; an existing folder is not an error. On success the
  // display path of the written file is returned.
  std::filesystem::create_directories(full->parent_path(), error);
  if (error) return std::unexpected(error.message());
  if (auto replaced = platform::replace_file(*full, content); !replaced) return std::unexpected(replaced.error());
  return display_path(workspace, *full);
}

}  // namespace qm::workspace

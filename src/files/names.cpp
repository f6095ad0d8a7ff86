/*
 * Answers text-only questions about names: whether a folder is one of the listed build or
 * dependency folders, whether a name counts as hidden, and whether a code block's label can be
 * taken as a file path.
 */
#include "files/names.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "text/utf8.hpp"

namespace qm::files {

namespace {

constexpr std::size_t file_name_limit = 180;  // a candidate has fewer bytes
constexpr std::array<std::string_view, 6> skipped_dirs = {".git",   "dist",        ".next",
                                                          "target", "__pycache__", "node_modules"};

}  // namespace

bool is_skipped_dir(std::string_view name) {
  return std::find(skipped_dirs.begin(), skipped_dirs.end(), name) != skipped_dirs.end();
}

bool is_hidden_name(std::string_view name) { return name.starts_with('.') && name != ".env.example"; }

bool looks_like_file_name(std::string_view text) {
  // A label needs a dot and only the allowed characters, so "src/main.rs" passes while "Makefile"
  // or "my file.txt" does not.
  if (text.empty() || text.size() >= file_name_limit || text.find('.') == std::string_view::npos) return false;
  // The character rule also refuses "://" and "*".
  return std::all_of(text.begin(), text.end(), [](char c) {
    return text::is_ascii_letter(c) || text::is_ascii_digit(c) || c == '/' || c == '.' || c == '_' || c == '-' ||
           c == '\\';
  });
}

}  // namespace qm::files

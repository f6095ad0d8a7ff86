// The workspace folder: the one gate every outside path passes through,
// whole-file text access, the line search and the file tree. Functions that
// touch the disk block; run them on the blocking pool (platform::blocking).
#pragma once

#include <boost/json/array.hpp>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/names.hpp"

namespace qm::workspace {

inline constexpr std::string_view path_required = "path is required";
inline constexpr std::string_view invalid_path = "invalid path";
inline constexpr std::string_view outside_folder = "that path is outside the folder";
inline constexpr std::string_view file_too_large = "file is larger than 1 MB";
inline constexpr std::string_view file_not_text = "file is not text";

// The sentence for the user when a change to a file cannot be written.
inline constexpr std::string_view write_failed = "Could not write that file.";

// Largest text read or written, in bytes.
inline constexpr std::size_t text_limit = 1'000'000;

// The full path of a client's relative path inside `workspace`. "/" and "\"
// both separate; leading separators are dropped, so "/etc/hosts" stays
// inside. A drive prefix ("C:") or ".." anywhere is outside. Nothing on the
// disk is looked at, and links are not followed.
std::expected<std::filesystem::path, std::string> resolve_path(const std::filesystem::path& workspace,
                                                                std::string_view relative);

// `full` relative to `workspace`, joined with "/" (all of `full` when it does
// not lie under `workspace`).
std::string display_path(const std::filesystem::path& workspace, const std::filesystem::path& full);

// The whole text of a workspace file: at most 1,000,000 bytes of UTF-8.
std::expected<std::string, std::string> read_text(const std::filesystem::path& workspace, std::string_view relative);

// Whether a read_text error means the file is there but too large or not
// text: such a file must never be replaced as if it were empty.
inline bool is_kept_file(std::string_view read_error) {
  return read_error == file_too_large || read_error == file_not_text;
}

// Makes `content` the file's whole text, creating missing folders, and gives
// the display path of the written file. The replacement is atomic.
std::expected<std::string, std::string> write_text(const std::filesystem::path& workspace, std::string_view relative,
                                                   std::string_view content);

struct SearchHit {
  std::string path;  // display path of the file
  std::string text;  // the line, trimmed and cut to 180 characters
  std::size_t line;  // from 1
};

// The first 40 lines, in walk order, that contain `query` (ASCII case folded)
// in the workspace's text files with a known ending.
std::expected<std::vector<SearchHit>, std::string> search_files(const std::filesystem::path& workspace,
                                                                 std::string_view query);

struct TreeNode {
  std::string name;
  std::string path;  // display path
  bool dir = false;
  std::vector<TreeNode> children;  // sorted: folders first, then by name
};

// The workspace tree down to depth 6, holding at most 401 files.
std::expected<std::vector<TreeNode>, std::string> list_tree(const std::filesystem::path& workspace);

// The display paths of the tree's files in tree order, at most 400.
std::vector<std::string> flatten_files(const std::vector<TreeNode>& nodes);

// Nodes as {"name", "path", "dir", "children"} objects, made in `storage`.
boost::json::array tree_json(const std::vector<TreeNode>& nodes, const boost::json::storage_ptr& storage = {});

}  // namespace qm::workspace

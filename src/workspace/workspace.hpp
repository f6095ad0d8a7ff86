// The workspace folder as the studio shows it: the file tree, the line
// search, and the routes that read, save, preview and run in it. Functions
// that touch the disk block; run them on the blocking pool
// (platform::blocking).
#pragma once

#include <boost/json/array.hpp>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qm::workspace {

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

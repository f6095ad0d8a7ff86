// The file tree beside the conversation and its flat file list.
#include <algorithm>

#include "files/entry_type.hpp"
#include "files/files.hpp"
#include "files/names.hpp"
#include "text/utf8.hpp"
#include "workspace/workspace.hpp"

namespace qm::workspace {

namespace {

constexpr int deepest_listed = 6;
constexpr std::size_t tree_files = 400;  // the file that passes this is still taken
constexpr std::size_t flat_files = 400;

struct TreeWalk {
  std::size_t files = 0;  // shared by the whole walk
};

// `shown` is the folder's display path; its entries' paths extend it, which
// gives what display_path would without splitting every path again.
std::expected<std::vector<TreeNode>, std::string> list_folder(TreeWalk& walk, const std::filesystem::path& folder,
                                                              const std::string& shown, int depth) {
  std::vector<TreeNode> nodes;
  if (depth > deepest_listed || walk.files > tree_files) return nodes;
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return nodes;  // an unlistable folder shows as empty
  for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    if (walk.files > tree_files) break;
    const auto& entry = *entries;
    auto name = text::replace_invalid_utf8(entry.path().filename().string());
    if (files::is_hidden_name(name)) continue;
    auto type = files::entry_type(entry, error);
    if (error) return std::unexpected(error.message());
    auto path = shown.empty() ? name : shown + "/" + name;
    if (type == std::filesystem::file_type::regular) {
      ++walk.files;
      nodes.push_back(TreeNode{std::move(name), std::move(path), false, {}});
    } else if (type == std::filesystem::file_type::directory && !files::is_skipped_dir(name)) {
      auto children = list_folder(walk, entry.path(), path, depth + 1);
      if (!children) return children;
      nodes.push_back(TreeNode{std::move(name), std::move(path), true, std::move(*children)});
    }
  }
  if (error) return std::unexpected(error.message());
  std::stable_sort(nodes.begin(), nodes.end(), [](const TreeNode& a, const TreeNode& b) {
    if (a.dir != b.dir) return a.dir;
    return a.name < b.name;  // byte order: "B.txt" before "a.txt"
  });
  return nodes;
}

void collect_files(const std::vector<TreeNode>& nodes, std::vector<std::string>& paths) {
  for (const auto& node : nodes) {
    if (node.dir)
      collect_files(node.children, paths);
    else if (paths.size() < flat_files)
      paths.push_back(node.path);
  }
}

}  // namespace

std::expected<std::vector<TreeNode>, std::string> list_tree(const std::filesystem::path& workspace) {
  TreeWalk walk;
  return list_folder(walk, workspace, "", 0);
}

std::vector<std::string> flatten_files(const std::vector<TreeNode>& nodes) {
  std::vector<std::string> paths;
  collect_files(nodes, paths);
  return paths;
}

boost::json::array tree_json(const std::vector<TreeNode>& nodes, const boost::json::storage_ptr& storage) {
  boost::json::array array(storage);
  array.reserve(nodes.size());
  for (const auto& node : nodes) {
    boost::json::object object(storage);
    object.reserve(4);
    object.emplace("name", node.name);
    object.emplace("path", node.path);
    object.emplace("dir", node.dir);
    object.emplace("children", tree_json(node.children, storage));
    array.emplace_back(std::move(object));
  }
  return array;
}

}  // namespace qm::workspace

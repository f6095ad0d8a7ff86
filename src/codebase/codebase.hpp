// The code index: the declarations and headings of the workspace's text
// files, found by plain line matching and rebuilt from the disk on every use.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::codebase {

inline constexpr std::string_view symbol_kind = "symbol";
inline constexpr std::string_view heading_kind = "heading";

struct Symbol {
  std::string path;  // display path of the file
  std::size_t line;  // from 1
  std::string name;  // the declared identifier, or the heading text
  std::string kind;  // symbol_kind or heading_kind
};

// The records of the tree's files, in file order and line order: at most 80
// a file, and no file started once 400 are there. Fails with the error of the
// tree. Blocks; run it on the blocking pool.
std::expected<std::vector<Symbol>, std::string> build_index(const std::filesystem::path& workspace);

// The first declaration named `name` (trimmed, ASCII case ignored), else the
// first record of either kind with that name.
std::optional<Symbol> find_definition(const std::vector<Symbol>& index, std::string_view name);

}  // namespace qm::codebase

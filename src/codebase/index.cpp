/*
 * Builds the code index afresh from the disk. The workspace tree is listed, and each readable text
 * file under the size limit is split into lines. Each trimmed line is then matched as a heading or
 * against the declaration prefixes. Records come in tree order, then line order, and
 * find_definition searches the list this returns.
 */
#include <algorithm>
#include <array>

#include "codebase/codebase.hpp"
#include "files/files.hpp"
#include "text/utf8.hpp"
#include "workspace/workspace.hpp"

namespace qm::codebase {

namespace {

// Larger files, and files that cannot be read as text, are skipped whole.
constexpr std::size_t largest_file_bytes = 200'000;
constexpr std::size_t records_per_file = 80;
constexpr std::size_t enough_records = 400;  // no further file is started
constexpr std::size_t heading_chars = 80;
constexpr std::size_t shortest_name = 2;

// Matched at the start of the trimmed line, case-sensitively; no two can match one line.
constexpr std::array<std::string_view, 18> declaration_prefixes = {
    "fn ",         "pub fn ", "async fn ", "pub async fn ",    "const fn ",     "struct ",
    "pub struct ", "enum ",   "pub enum ", "trait ",           "pub trait ",    "type ",
    "class ",      "def ",    "function ", "export function ", "export const ", "interface "};

// The record a trimmed line gives, if any.
std::optional<Symbol> record_of(std::string_view line) {
  // Any line starting with '#' is a heading, so "#include <x>" gives the heading "include <x>"; a
  // line made only of '#' gives nothing.
  if (line.starts_with('#')) {
    auto heading = text::trim(line.substr(std::min(line.find_first_not_of('#'), line.size())));
    if (heading.empty()) return std::nullopt;
    return Symbol{{}, 0, std::string(text::take_chars(heading, heading_chars)), std::string(heading_kind)};
  }
  for (auto prefix : declaration_prefixes) {
    if (!line.starts_with(prefix)) continue;
    auto rest = line.substr(prefix.size());
    // The name is the run of name characters straight after the prefix; a one-character name such
    // as "fn a(" gives no record, and no other prefix is tried.
    auto name = rest.substr(0, std::find_if_not(rest.begin(), rest.end(), text::is_name_char) - rest.begin());
    if (name.size() < shortest_name) return std::nullopt;
    return Symbol{{}, 0, std::string(name), std::string(symbol_kind)};
  }
  return std::nullopt;
}

void index_file(const std::string& path, std::string_view text, std::vector<Symbol>& index) {
  std::size_t taken = 0;
  std::size_t number = 0;
  for (auto line : text::split_lines(text)) {
    ++number;
    auto record = record_of(text::trim(line));
    if (!record) continue;
    record->path = path;
    record->line = number;
    index.push_back(std::move(*record));
    // Once a file has given records_per_file records, the rest of its lines are not read.
    if (++taken == records_per_file) return;
  }
}

bool same_name(std::string_view name, const std::string& lowered) { return text::ascii_lower(name) == lowered; }

}  // namespace

std::expected<std::vector<Symbol>, std::string> build_index(const std::filesystem::path& workspace) {
  auto tree = workspace::list_tree(workspace);
  if (!tree) return std::unexpected(tree.error());
  std::vector<Symbol> index;
  for (const auto& path : workspace::flatten_files(*tree)) {
    // Checked only before each file, so the last file read can take the index up to
    // records_per_file past enough_records.
    if (index.size() >= enough_records) break;
    auto text = files::read_text(workspace, path);
    if (!text || text->size() > largest_file_bytes) continue;
    index_file(path, *text, index);
  }
  return index;
}

std::optional<Symbol> find_definition(const std::vector<Symbol>& index, std::string_view name) {
  // Only the query is trimmed, while both the query and the stored names are lowered as ASCII.
  auto wanted = text::ascii_lower(text::trim(name));
  if (wanted.empty()) return std::nullopt;
  // Two passes, so a declaration wins over a heading of the same name even when the heading comes
  // first.
  auto declared = std::find_if(index.begin(), index.end(), [&](const Symbol& symbol) {
    return symbol.kind == symbol_kind && same_name(symbol.name, wanted);
  });
  if (declared != index.end()) return *declared;
  auto any =
      std::find_if(index.begin(), index.end(), [&](const Symbol& symbol) { return same_name(symbol.name, wanted); });
  if (any != index.end()) return *any;
  return std::nullopt;
}

}  // namespace qm::codebase

// The line search of the agent's search tool: a depth-first walk in listing
// order that stops at 40 hits.
#include <algorithm>
#include <array>
#include <optional>

#include "files/entry_type.hpp"
#include "files/files.hpp"
#include "files/names.hpp"
#include "platform/files.hpp"
#include "text/utf8.hpp"
#include "workspace/workspace.hpp"

namespace qm::workspace {

namespace {

constexpr std::size_t max_hits = 40;
constexpr std::size_t hit_chars = 180;
constexpr std::size_t searched_file_limit = 400'000;
constexpr std::array<std::string_view, 16> search_extensions = {".rs",  ".html", ".css", ".js", ".ts",   ".tsx",
                                                                ".jsx", ".json", ".md",  ".py", ".toml", ".yaml",
                                                                ".txt", ".yml",  ".sql", ".svg"};

struct Search {
  const std::filesystem::path& workspace;
  std::string query;  // lower-cased
  std::vector<SearchHit> hits;
  bool full() const { return hits.size() >= max_hits; }
};

bool has_search_extension(std::string_view name) {
  auto lower = text::ascii_lower(name);
  return std::any_of(search_extensions.begin(), search_extensions.end(),
                     [&](std::string_view ending) { return lower.ends_with(ending); });
}

// Finds the query in the folded text as a whole and maps each match to its
// line, instead of folding and scanning the file line by line.
void search_text(Search& search, std::string_view text, const std::filesystem::path& file) {
  const std::string lowered = text::ascii_lower(text);
  const std::string_view folded = lowered;
  std::optional<std::string> shown;
  std::size_t line = 1, counted = 0;  // line feeds before `counted` are in `line`
  std::size_t from = 0;
  while (!search.full()) {
    std::size_t at = folded.find(search.query, from);
    // An empty query also matches at the very end, where no line starts.
    if (at == std::string_view::npos || at >= text.size()) return;
    std::size_t start = at == 0 ? std::string_view::npos : folded.rfind('\n', at - 1);
    start = start == std::string_view::npos ? 0 : start + 1;
    std::size_t end = std::min(folded.find('\n', at), text.size());
    std::size_t content_end = end < text.size() && end > start && text[end - 1] == '\r' ? end - 1 : end;
    if (at + search.query.size() <= content_end) {
      line += static_cast<std::size_t>(std::count(folded.begin() + counted, folded.begin() + start, '\n'));
      counted = start;
      if (!shown) shown = files::display_path(search.workspace, file);
      auto kept = text::take_chars(text::trim(text.substr(start, content_end - start)), hit_chars);
      search.hits.push_back(SearchHit{*shown, std::string(kept), line});
    }
    if (end >= text.size()) return;
    from = end + 1;
  }
}

void search_file(Search& search, const std::filesystem::path& file) {
  auto bytes = platform::read_file(file, searched_file_limit);
  if (bytes && text::is_valid_utf8(*bytes)) search_text(search, *bytes, file);
}

std::expected<void, std::string> walk(Search& search, const std::filesystem::path& folder) {
  if (search.full()) return {};
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return {};  // an unlistable folder contributes nothing
  for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    if (search.full()) return {};
    const auto& entry = *entries;
    auto name = text::replace_invalid_utf8(entry.path().filename().string());
    if (files::is_skipped_dir(name) || files::is_hidden_name(name)) continue;
    auto type = files::entry_type(entry, error);
    if (error) return std::unexpected(error.message());
    if (type == std::filesystem::file_type::directory) {
      if (auto walked = walk(search, entry.path()); !walked) return walked;
    } else if (type == std::filesystem::file_type::regular && has_search_extension(name)) {
      search_file(search, entry.path());
    }
  }
  if (error) return std::unexpected(error.message());
  return {};
}

}  // namespace

std::expected<std::vector<SearchHit>, std::string> search_files(const std::filesystem::path& workspace,
                                                                std::string_view query) {
  Search search{workspace, text::ascii_lower(query), {}};
  if (auto walked = walk(search, workspace); !walked) return std::unexpected(walked.error());
  return std::move(search.hits);
}

}  // namespace qm::workspace

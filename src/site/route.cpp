#include "site/route.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "core/app_state.hpp"
#include "text/utf8.hpp"

namespace qm::site {

namespace {

// What a sentence may ask to be made, one or two words each.
constexpr std::array<std::string_view, 19> project_nouns{
    "website", "web site",  "site",     "web app",   "webapp",       "app",  "application",
    "landing", "dashboard", "store",    "shop",      "online store", "docs", "documentation",
    "blog",    "portfolio", "homepage", "home page", "landing page"};
// The words that make the noun a new thing rather than one that exists.
constexpr std::array<std::string_view, 3> new_words{"a", "an", "new"};

// Bytes of other scripts count as letters, so that no noun is found inside a
// word written in them.
bool is_word_byte(char c) { return text::is_name_char(c) || static_cast<unsigned char>(c) >= 0x80; }

struct Word {
  std::size_t begin = 0, end = 0;
};

std::vector<Word> words_of(std::string_view text) {
  std::vector<Word> words;
  for (std::size_t at = 0; at < text.size();) {
    if (!is_word_byte(text[at])) {
      ++at;
      continue;
    }
    Word word{at, at};
    while (word.end < text.size() && is_word_byte(text[word.end])) ++word.end;
    words.push_back(word);
    at = word.end;
  }
  return words;
}

bool only_spaces(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos && !text.empty();
}

// A noun ends where its word ends, unless the word goes on as a file name
// ("app.js"), a path ("site/index.html") or a compound ("site-wide").
bool ends_as_noun(std::string_view text, std::size_t end) {
  if (end == text.size()) return true;
  char next = text[end];
  if (next == '-' || next == '/' || next == '\\') return false;
  if (next == '.') return end + 1 == text.size() || !is_word_byte(text[end + 1]);
  return true;
}

// How many words of `noun` stand at `first`, separated by spaces alone and
// ending as a noun; 0 when they do not.
std::size_t noun_at(std::string_view text, const std::vector<Word>& words, std::size_t first, std::string_view noun) {
  auto parts = text::split_white_space(noun);
  if (first + parts.size() > words.size()) return 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto& word = words[first + i];
    if (text.substr(word.begin, word.end - word.begin) != parts[i]) return 0;
    if (i > 0 && !only_spaces(text.substr(words[first + i - 1].end, word.begin - words[first + i - 1].end))) return 0;
  }
  return ends_as_noun(text, words[first + parts.size() - 1].end) ? parts.size() : 0;
}

}  // namespace

bool asks_for_new_project(std::string_view message) {
  auto lower = text::ascii_lower(message);
  std::string_view text = lower;
  auto words = words_of(text);
  for (std::size_t i = 1; i < words.size(); ++i) {
    auto before = text.substr(words[i - 1].begin, words[i - 1].end - words[i - 1].begin);
    if (std::find(new_words.begin(), new_words.end(), before) == new_words.end()) continue;
    if (!only_spaces(text.substr(words[i - 1].end, words[i].begin - words[i - 1].end))) continue;
    for (auto noun : project_nouns)
      if (noun_at(text, words, i, noun) > 0) return true;
  }
  return false;
}

bool has_site_prefix(std::string_view message) {
  auto trimmed = text::trim(message);
  if (trimmed.size() < site_prefix.size()) return false;
  if (text::ascii_lower(trimmed.substr(0, site_prefix.size())) != site_prefix) return false;
  if (trimmed.size() == site_prefix.size()) return true;
  char next = trimmed[site_prefix.size()];
  return next == ' ' || next == '\t' || next == '\r' || next == '\n';
}

Routed route_message(std::string_view message, bool chose_site, bool fresh_folder) {
  auto trimmed = text::trim(message);
  if (has_site_prefix(trimmed)) return {Route::scaffolder, std::string(text::trim(trimmed.substr(site_prefix.size())))};
  if (chose_site || (fresh_folder && asks_for_new_project(trimmed))) return {Route::scaffolder, std::string(trimmed)};
  return {Route::agent, std::string(trimmed)};
}

bool is_fresh_folder(const std::filesystem::path& workspace) {
  std::error_code error;
  std::filesystem::directory_iterator entry(workspace, error);
  for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    if (entry->path().filename() != "README.md") return false;
    if (!entry->is_regular_file(error) || error) return false;
    if (entry->file_size(error) != core::workspace_readme.size() || error) return false;
    std::ifstream in(entry->path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes != core::workspace_readme) return false;
  }
  return !error;
}

}  // namespace qm::site

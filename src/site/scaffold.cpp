// Reading the sentence (kind, subject, name, words, slug, a free folder),
// then writing the project's files and summing them up.
#include <array>
#include <optional>
#include <span>

#include "changes/changes.hpp"
#include "files/files.hpp"
#include "site/site.hpp"
#include "site/templates.hpp"
#include "text/utf8.hpp"

namespace qm::site {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t prompt_min_chars = 8;
constexpr std::size_t prompt_max_chars = 400;
constexpr std::size_t name_max_chars = 80;
constexpr std::size_t slug_max_chars = 28;
constexpr std::size_t folder_candidates = 40;  // the slug, then the slug with -1 to -39
constexpr std::size_t word_min_chars = 4;
constexpr std::size_t words_max = 4;
constexpr std::size_t words_min = 3;
constexpr std::array<std::string_view, 3> filler_words = {"Studio", "Detail", "Service"};

// Fragments match anywhere, inside words too; the first group with a hit
// decides, so "dashboard" wins over "store".
constexpr std::string_view dashboard_fragments[] = {"dashboard", "analytics", "admin"};
constexpr std::string_view store_fragments[] = {"store", "shop", "cart", "product"};
constexpr std::string_view docs_fragments[] = {"doc", "guide", "knowledge"};
constexpr std::string_view app_fragments[] = {"app", "tool", "tracker", "saas"};

struct KindRule {
  ProjectKind kind;
  std::span<const std::string_view> fragments;
};

constexpr KindRule kind_rules[] = {
    {ProjectKind::dashboard, dashboard_fragments},
    {ProjectKind::store, store_fragments},
    {ProjectKind::docs, docs_fragments},
    {ProjectKind::app, app_fragments},
};

// Request words in front of the subject, in lower case; the first match in
// this order is removed, so "landing page for " goes before "landing page ".
constexpr std::string_view leading_phrases[] = {
    // Lead-ins.
    "please ",
    "can you ",
    "could you ",
    "i want ",
    "i need ",
    "build me ",
    "make me ",
    "design me ",
    "build a ",
    "build an ",
    "make a ",
    "make an ",
    "create a ",
    "create an ",
    "design a ",
    "design an ",
    "generate a ",
    // Kinds.
    "website for ",
    "website about ",
    "web app for ",
    "webapp for ",
    "landing page for ",
    "landing page about ",
    "landing page ",
    "dashboard for ",
    "admin for ",
    "store for ",
    "shop for ",
    "docs for ",
    "documentation for ",
    "guide for ",
};
constexpr std::string_view articles[] = {"a ", "an ", "the "};

bool starts_with_folded(std::string_view text, std::string_view lower_prefix) {
  return text.size() >= lower_prefix.size() && text::ascii_lower(text.substr(0, lower_prefix.size())) == lower_prefix;
}

// `text` without the first of `prefixes` it starts with, trimmed; nothing
// when none matches.
std::optional<std::string_view> without_prefix(std::string_view text, std::span<const std::string_view> prefixes) {
  for (auto prefix : prefixes)
    if (starts_with_folded(text, prefix)) return text::trim(text.substr(prefix.size()));
  return std::nullopt;
}

std::string upper_first(std::string_view text) {
  std::string upper(text);
  if (!upper.empty() && upper[0] >= 'a' && upper[0] <= 'z') upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
  return upper;
}

ProjectKind project_kind(std::string_view prompt) {
  auto lower = text::ascii_lower(prompt);
  for (const auto& rule : kind_rules)
    for (auto fragment : rule.fragments)
      if (lower.find(fragment) != std::string::npos) return rule.kind;
  return ProjectKind::website;
}

// The sentence without the request in front of it, in the user's letter case.
// Never empty: the sentence is trimmed and every phrase ends with a blank, so
// its last character stays.
std::string_view subject_of(std::string_view prompt) {
  std::string_view subject = prompt;
  while (auto rest = without_prefix(subject, leading_phrases)) subject = *rest;
  if (auto rest = without_prefix(subject, articles)) subject = *rest;
  return subject;
}

std::string name_of(std::string_view subject) {
  return std::string(text::take_chars(upper_first(subject), name_max_chars));
}

// The name's longer ASCII words, topped up to three from the fillers.
std::vector<std::string> words_of(std::string_view name) {
  std::vector<std::string> words;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size() && words.size() < words_max; ++i) {
    if (i < name.size() && (text::is_ascii_letter(name[i]) || text::is_ascii_digit(name[i]))) continue;
    if (i - start >= word_min_chars) words.push_back(upper_first(name.substr(start, i - start)));
    start = i + 1;
  }
  for (auto filler = filler_words.begin(); words.size() < words_min; ++filler) words.emplace_back(*filler);
  return words;
}

// The first folder name under "builds/" that nothing in the workspace uses.
std::expected<std::string, std::string> free_folder(const fs::path& workspace, const std::string& slug) {
  // "builds" itself may be a link, followed only while it stays inside.
  auto builds = files::locate(workspace, "builds");
  if (!builds) return std::unexpected(std::string(files::sentence(builds.error())));
  for (std::size_t n = 0; n < folder_candidates; ++n) {
    auto name = slug + (n == 0 ? "" : "-" + std::to_string(n));
    std::error_code error;
    if (!fs::exists(fs::symlink_status(builds->full / name, error))) return "builds/" + name;
  }
  return std::unexpected(std::string(names_taken));
}

std::string summary_of(const ProjectPlan& plan, const std::vector<std::string>& file_names) {
  std::string included;
  for (const auto& file_name : file_names) included += (included.empty() ? "" : ", ") + file_name;
  return "Built " + plan.name + " in " + plan.folder + ".\n\nOpen the preview and click through it. It includes " +
         included + ". Say what to change and I will edit this project.";
}

}  // namespace

std::expected<ProjectPlan, std::string> plan_project(const fs::path& workspace, std::string_view prompt) {
  auto sentence = text::trim(prompt);
  auto length = text::char_count(sentence);
  if (length < prompt_min_chars || length > prompt_max_chars) return std::unexpected(std::string(prompt_refused));
  ProjectPlan plan;
  plan.kind = project_kind(sentence);
  plan.name = name_of(subject_of(sentence));
  plan.words = words_of(plan.name);
  plan.slug = slugify(plan.name);
  auto folder = free_folder(workspace, plan.slug);
  if (!folder) return std::unexpected(std::move(folder.error()));
  plan.folder = std::move(*folder);
  return plan;
}

std::expected<BuiltProject, std::string> scaffold_project(const fs::path& workspace, std::string_view prompt) {
  auto plan = plan_project(workspace, prompt);
  if (!plan) return std::unexpected(std::move(plan.error()));
  BuiltProject built{plan->folder, plan->folder + "/index.html", {}, {}};
  std::vector<std::string> file_names;
  for (const auto& file : project_files(*plan)) {
    auto written = changes::save_file(workspace, plan->folder + "/" + file.name, file.text);
    if (!written) return std::unexpected(std::move(written.error()));
    built.files.push_back(std::move(*written));
    file_names.push_back(file.name);
  }
  built.summary = summary_of(*plan, file_names);
  return built;
}

std::string slugify(std::string_view text) {
  std::string slug;
  // Byte by byte: every byte of a non-ASCII character is a separator, and
  // separators never repeat, so each such character gives one "-" at most.
  for (char c : text) {
    if (slug.size() == slug_max_chars) break;
    if (text::is_ascii_letter(c))
      slug.push_back(static_cast<char>(c | 0x20));
    else if (text::is_ascii_digit(c))
      slug.push_back(c);
    else if (!slug.empty() && !slug.ends_with('-'))
      slug.push_back('-');
  }
  while (slug.ends_with('-')) slug.pop_back();  // the slug never starts with one
  return slug.size() < 2 ? "project" : slug;
}

std::string html_escape(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      default: escaped.push_back(c);
    }
  }
  return escaped;
}

}  // namespace qm::site

// The scaffolder: one sentence in, a small finished static project out, under
// "builds/" in the workspace. No model is asked; the kind, the name and the
// words come from the sentence and fill fixed templates. Functions taking a
// workspace folder touch the disk; run them on the blocking pool.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qm::site {

inline constexpr std::string_view prompt_refused = "Describe the website or app in one sentence.";
inline constexpr std::string_view names_taken = "Too many projects already use that name.";

enum class ProjectKind { website, app, dashboard, store, docs };

// What the sentence says about the project.
struct ProjectPlan {
  ProjectKind kind = ProjectKind::website;
  std::string name;                // display name, at most 80 characters
  std::string slug;                // at most 28 characters
  std::vector<std::string> words;  // three or four feature words
  std::string folder;              // "builds/{slug}" or "builds/{slug}-{n}"
};

struct BuiltProject {
  std::string folder;
  std::string entry;               // "{folder}/index.html"
  std::vector<std::string> files;  // relative paths, in writing order
  std::string summary;
};

// The plan for `prompt`, with the first of its folder names still free in
// `workspace`; or the message saying why there is none.
std::expected<ProjectPlan, std::string> plan_project(const std::filesystem::path& workspace, std::string_view prompt);

// Plans the project and writes its files. A failed write stops the build and
// leaves the files written before it.
std::expected<BuiltProject, std::string> scaffold_project(const std::filesystem::path& workspace,
                                                          std::string_view prompt);

// A folder-safe name: ASCII letters and digits, lower case, joined by single
// "-", at most 28 characters; "project" when less than two are left.
std::string slugify(std::string_view text);

// `text` safe inside HTML text and double-quoted attributes.
std::string html_escape(std::string_view text);

}  // namespace qm::site

// The file texts of a planned project, filled from its name and words.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "site/site.hpp"
#include "text/embedded_files.hpp"

namespace qm::site {

struct ProjectFile {
  std::string name;  // inside the project folder
  std::string text;
};

// index.html, styles.css, app.js, then about.html for the kinds that have one.
std::vector<ProjectFile> project_files(const ProjectPlan& plan);

// The parts the templates are made of (every file of site-templates/),
// compiled into the program by cmake/embed_files.cmake.
std::span<const text::EmbeddedFile> template_files();

}  // namespace qm::site

// The file texts of a planned project, filled from its name and words.
#pragma once

#include <string>
#include <vector>

#include "site/site.hpp"

namespace qm::site {

struct ProjectFile {
  std::string name;  // inside the project folder
  std::string text;
};

// index.html, styles.css, app.js, then about.html for the kinds that have one.
std::vector<ProjectFile> project_files(const ProjectPlan& plan);

}  // namespace qm::site

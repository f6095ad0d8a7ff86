// The user's home folder, as the operating system tells it.
#pragma once

#include <filesystem>

namespace qm::platform {

// USERPROFILE when set to valid Unicode text (empty counts as set), else HOME
// under the same rule, else the current folder ".".
std::filesystem::path home_dir();

}  // namespace qm::platform

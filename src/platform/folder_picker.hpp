// The operating system's folder-picker dialog. Blocks until the user answers;
// call it on the blocking pool.
#pragma once

#include <filesystem>
#include <optional>

namespace qm::platform {

// The chosen folder, or nothing when the user cancelled or no dialog can be
// shown (no display, or no dialog program on the PATH).
std::optional<std::filesystem::path> pick_folder();

}  // namespace qm::platform

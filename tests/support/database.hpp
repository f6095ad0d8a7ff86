// Reading the app's database file directly, beside the app or after a crash.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace qm::test {

// The first column of every row `sql` gives, as text; nothing when the file
// cannot be opened or the statement fails.
std::vector<std::string> database_column(const std::filesystem::path& file, const std::string& sql);

// Stores settings in the database of `home` before the app first starts there.
void preset_settings(const std::filesystem::path& home,
                     const std::vector<std::pair<std::string, std::string>>& settings);

}  // namespace qm::test

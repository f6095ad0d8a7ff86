// Planting and reading files byte for byte in test folders.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qm::test {

// Writes `bytes` as the whole file, creating missing folders.
void put_file(const std::filesystem::path& file, std::string_view bytes);

// The whole file, or "<missing>" when it cannot be read.
std::string file_bytes(const std::filesystem::path& file);

}  // namespace qm::test

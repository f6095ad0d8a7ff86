/*
 * Plants and reads files byte for byte: put_file makes the missing folders, then creates or
 * truncates the file, and file_bytes returns the whole contents.
 */
#include "files.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qm::test {

void put_file(const std::filesystem::path& file, std::string_view bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // This one check covers a failed open as well as a failed write, since either leaves the stream
  // failed.
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string file_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace qm::test

/*
 * Creates a uniquely named temporary folder and deletes it, with everything in it, when destroyed.
 */
#include "temp_home.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace qm::test {

TempHome::TempHome() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qm-home-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempHome::~TempHome() {
  std::error_code ignored;
  // Gives the owner full rights on the top folder first, so a test that removed them does not
  // block the removal.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace qm::test

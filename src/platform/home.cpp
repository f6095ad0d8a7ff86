/*
 * Gives the home folder from USERPROFILE, then HOME, skipping unset or invalid-UTF-8 values, else
 * ".".
 */
#include "platform/home.hpp"

#include <cstdlib>

#include "text/utf8.hpp"

namespace qm::platform {

std::filesystem::path home_dir() {
  for (const char* name : {"USERPROFILE", "HOME"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && text::is_valid_utf8(value)) return std::filesystem::path(value);
  }
  return std::filesystem::path(".");
}

}  // namespace qm::platform

#include <cstdlib>

#include "platform/home.hpp"
#include "platform/win32.hpp"

namespace qm::platform {

// The environment is read in UTF-16, as Windows keeps it: the narrow copy the
// C library makes is in the ANSI code page and loses what that cannot hold.
std::filesystem::path home_dir() {
  for (const wchar_t* name : {L"USERPROFILE", L"HOME"}) {
    const wchar_t* value = ::_wgetenv(name);
    if (value != nullptr && win32::strict_utf8(value)) return std::filesystem::path(value);
  }
  return std::filesystem::path(".");
}

}  // namespace qm::platform

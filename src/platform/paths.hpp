// Paths from UTF-8 text. Text inside the program is UTF-8, but on Windows a
// path made from a std::string is decoded in the C library's locale (the ANSI
// code page), so text that names a file (a setting, a client's path) becomes a
// path through here. On POSIX systems the bytes are kept as they are.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>

#include "text/utf8.hpp"

namespace qm::platform {

inline std::filesystem::path path_from_utf8(std::string_view text) {
  auto as_utf8 = [](std::string_view bytes) {
    return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(bytes.data()), bytes.size()));
  };
  // UTF-16 names cannot hold invalid UTF-8; it is shown as U+FFFD, as in display paths.
  if constexpr (std::is_same_v<std::filesystem::path::value_type, wchar_t>)
    if (!text::is_valid_utf8(text)) return as_utf8(text::replace_invalid_utf8(text));
  return as_utf8(text);
}

}  // namespace qm::platform

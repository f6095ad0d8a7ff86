/*
 * Implements the UTF-8/UTF-16 conversions and the mapping from Windows error codes to C error
 * numbers. Each conversion calls the system twice: the first call passes no buffer and returns the
 * output length, and the second fills a string already sized to that length.
 */
#include "platform/win32.hpp"

#include <cerrno>

namespace qm::platform::win32 {

std::wstring wide(std::string_view utf8) {
  // Empty input returns early because the system call does not accept a zero input length.
  if (utf8.empty()) return {};
  // With no flags, an invalid UTF-8 sequence is replaced by U+FFFD instead of failing, and this
  // length already counts the replacement units.
  int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring text(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), length);
  return text;
}

std::string utf8(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  int length =
      ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), text.data(), length, nullptr,
                        nullptr);
  return text;
}

std::optional<std::string> strict_utf8(std::wstring_view utf16) {
  // Empty UTF-16 text is valid, so it gives an empty string rather than nothing.
  if (utf16.empty()) return std::string();
  int length = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), static_cast<int>(utf16.size()),
                                     nullptr, 0, nullptr, nullptr);
  // With WC_ERR_INVALID_CHARS, a lone surrogate makes the sizing call return 0. Empty input has
  // already returned, so a 0 here marks rejected input, not an empty result.
  if (length == 0) return std::nullopt;
  std::string text(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), static_cast<int>(utf16.size()), text.data(),
                        length, nullptr, nullptr);
  return text;
}

int errno_of(DWORD error) {
  // Several Windows codes fold into one number. A sharing or lock violation by another open handle
  // reads as EACCES, and a missing drive, network share or unready device reads as ENOENT, the
  // same as a missing file.
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_NOT_READY: return ENOENT;
    case ERROR_DIRECTORY:  // a file where a folder was named
      return ENOTDIR;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_PRIVILEGE_NOT_HELD: return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW: return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER: return EINVAL;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_CANT_RESOLVE_FILENAME: return ELOOP;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: return EPIPE;
    // Any code not listed, including 0, becomes EIO.
    default: return EIO;
  }
}

}  // namespace qm::platform::win32

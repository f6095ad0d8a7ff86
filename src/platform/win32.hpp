// What the Windows implementations of the platform layer and of the files
// module share: text is UTF-16 at the system's boundary and UTF-8 inside,
// handles close with their owner, and the system's error codes are turned
// into the C library's error numbers that the portable code tests and words
// (ENOENT, ENOTDIR, EACCES...). Windows only.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qm::platform::win32 {

// UTF-16 of UTF-8 text; an invalid sequence becomes U+FFFD.
std::wstring wide(std::string_view utf8);

// UTF-8 of UTF-16 text; a lone surrogate becomes U+FFFD.
std::string utf8(std::wstring_view utf16);

// UTF-8 of UTF-16 text, or nothing when it holds a lone surrogate.
std::optional<std::string> strict_utf8(std::wstring_view utf16);

// The C library's error number closest to a Windows error code; EIO when
// there is none.
int errno_of(DWORD error);

// The C library's error number of the calling thread's last Windows error.
inline int last_errno() { return errno_of(::GetLastError()); }

// A handle closed with its owner. Holds nothing when empty, whichever of the
// two empty values (null, INVALID_HANDLE_VALUE) a call gave.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  ~Handle() { reset(); }

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr; }
  HANDLE release() { return std::exchange(handle_, nullptr); }
  void reset() {
    if (handle_ != nullptr) ::CloseHandle(std::exchange(handle_, nullptr));
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace qm::platform::win32

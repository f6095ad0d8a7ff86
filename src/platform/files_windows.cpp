// Whole-file reads and atomic replacement on Windows. Errors are given as the
// C library's error numbers, as on POSIX systems, so the portable code tests
// and words them alike.
#include <aclapi.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "platform/files.hpp"
#include "platform/win32.hpp"

namespace qm::platform {

namespace {

using win32::Handle;

constexpr std::size_t read_chunk = 1 << 16;
constexpr int name_attempts = 16;

// A dot name beside the target, as on POSIX systems, so that listings and
// searches pass over a temporary file that a crash left behind.
std::filesystem::path temporary_path(const std::filesystem::path& target) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  constexpr std::size_t kept_name_chars = 100;
  std::wstring name = L"." + target.filename().native().substr(0, kept_name_chars);
  wchar_t suffix[24];
  std::swprintf(suffix, sizeof suffix / sizeof suffix[0], L".%016llx.tmp", static_cast<unsigned long long>(random()));
  return target.parent_path() / (name + suffix);
}

std::expected<void, std::string> failure(int code) { return std::unexpected(os_error(code)); }

bool write_handle(HANDLE file, std::string_view data) {
  while (!data.empty()) {
    DWORD piece = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, data.data(), piece, &written, nullptr)) return false;
    data.remove_prefix(written);
  }
  return true;
}

}  // namespace

std::expected<std::string, ReadFailure> read_file(const std::filesystem::path& file, std::size_t limit) {
  Handle handle(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle.valid()) {
    DWORD error = ::GetLastError();
    bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return std::unexpected(missing ? ReadFailure::missing : ReadFailure::unreadable);
  }
  // Only files on a disk are read: a device or a pipe may never end.
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(handle.get()) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return std::unexpected(ReadFailure::unreadable);
  auto size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size, limit)) + 1);
  while (true) {
    if (bytes.size() > limit) return std::unexpected(ReadFailure::too_large);
    std::size_t held = bytes.size();
    std::size_t room = bytes.capacity() - held;
    std::size_t want = std::min(room > 0 ? room : read_chunk, limit + 1 - held);
    want = std::min<std::size_t>(want, 1u << 30);
    bytes.resize(held + want);
    DWORD got = 0;
    BOOL read = ::ReadFile(handle.get(), bytes.data() + held, static_cast<DWORD>(want), &got, nullptr);
    bytes.resize(held + got);
    if (!read) return std::unexpected(ReadFailure::unreadable);
    if (got == 0) return bytes;
  }
}

std::expected<void, std::string> replace_file(const std::filesystem::path& target, std::string_view content) {
  // A folder is never replaced, as rename will not put a file over one
  // (Wine's ReplaceFileW moves the folder aside and does).
  DWORD attributes = ::GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return failure(EISDIR);

  std::filesystem::path temporary;
  Handle file;
  for (int attempt = 0; attempt < name_attempts && !file.valid(); ++attempt) {
    temporary = temporary_path(target);
    file =
        Handle(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid() && ::GetLastError() != ERROR_FILE_EXISTS) return failure(win32::last_errno());
  }
  if (!file.valid()) return failure(EEXIST);
  auto fail = [&temporary](int code) {
    ::DeleteFileW(temporary.c_str());
    return failure(code);
  };

  if (!write_handle(file.get(), content) || !::FlushFileBuffers(file.get())) {
    int code = win32::last_errno();
    file.reset();
    return fail(code);
  }
  if (!::CloseHandle(file.release())) return fail(win32::last_errno());
  // A read-only file is replaced all the same, as a rename replaces a file
  // of mode 0444 on POSIX systems, and the new text is read-only too. The
  // system refuses to replace a read-only file, so the attribute is lifted
  // for the replacement and comes back with it, or on the old file when the
  // replacement failed.
  attributes = ::GetFileAttributesW(target.c_str());
  bool read_only = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
                   !(attributes & FILE_ATTRIBUTE_DIRECTORY);
  if (read_only && !::SetFileAttributesW(target.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY))
    return fail(win32::last_errno());
  auto restore = [&] {
    if (read_only) ::SetFileAttributesW(target.c_str(), attributes);
  };
  // An existing file keeps its attributes and access list: the replacement
  // takes them over. A new one takes the folder's, as any new file does.
  if (::ReplaceFileW(target.c_str(), temporary.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
    restore();
    return {};
  }
  DWORD error = ::GetLastError();
  if (error != ERROR_FILE_NOT_FOUND) {
    restore();
    return fail(win32::errno_of(error));
  }
  if (!::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return fail(win32::last_errno());
  return {};
}

std::expected<void, std::error_code> make_folder_private(const std::filesystem::path& folder) {
  auto failed = [](DWORD error) {
    return std::unexpected(std::error_code(win32::errno_of(error), std::generic_category()));
  };
  HANDLE raw_token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw_token)) return failed(::GetLastError());
  Handle token(raw_token);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<char> user(size);
  if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, user.data(), size, &size))
    return failed(::GetLastError());

  EXPLICIT_ACCESSW access{};
  access.grfAccessPermissions = GENERIC_ALL;
  access.grfAccessMode = SET_ACCESS;
  access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.TrusteeType = TRUSTEE_IS_USER;
  access.Trustee.ptstrName = static_cast<LPWSTR>(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
  PACL list = nullptr;
  if (DWORD error = ::SetEntriesInAclW(1, &access, nullptr, &list); error != ERROR_SUCCESS) return failed(error);
  std::wstring name = folder.native();
  DWORD error = ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                        nullptr, list, nullptr);
  ::LocalFree(list);
  if (error != ERROR_SUCCESS) return failed(error);
  return {};
}

std::string os_error(int code) {
  // Numbers the Windows C library has no text for.
  if (code == ELOOP) return "Too many levels of symbolic links";
  return std::error_code(code, std::generic_category()).message();
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    unsigned piece = static_cast<unsigned>(std::min<std::size_t>(data.size(), INT_MAX));
    int written = ::_write(fd, data.data(), piece);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace qm::platform

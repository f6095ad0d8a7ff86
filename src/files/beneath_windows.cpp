// The walk beneath the workspace on Windows. Every name is opened relative to
// the handle of the folder it lies in (NtCreateFile with a root directory,
// the counterpart of openat), without following a reparse point, and each
// folder of the way is held open, so ".." goes back to the folder the walk
// came from. Symbolic links and junctions are links: their target is read
// and walked like a POSIX link's. Other reparse points (files kept in the
// cloud, deduplicated files) stand for their own content and are opened as
// the system presents them.
#include <aclapi.h>
#include <windows.h>
#include <winioctl.h>
#include <winternl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>

#include "files/beneath.hpp"
#include "files/windows_paths.hpp"
#include "platform/win32.hpp"

namespace qm::files {

namespace {

namespace fs = std::filesystem;
using platform::win32::errno_of;
using platform::win32::utf8;
using platform::win32::wide;

// As many links as Linux follows in one lookup; Windows allows more.
constexpr int link_limit = 40;
constexpr int name_attempts = 16;
constexpr std::size_t read_chunk = 1 << 16;

constexpr ULONG share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ACCESS_MASK folder_access = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

constexpr NTSTATUS status_file_is_a_directory = static_cast<NTSTATUS>(0xC00000BA);
constexpr NTSTATUS status_object_name_collision = static_cast<NTSTATUS>(0xC0000035);

int errno_of_status(NTSTATUS status) {
  if (status == status_file_is_a_directory) return EISDIR;
  return errno_of(::RtlNtStatusToDosError(status));
}

// ---------------------------------------------------------------------------
// Names.

bool same_name(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// Text between the system's UTF-16 (wchar_t here) and the portable rules
// (char16_t): the same code units.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

std::u16string_view as_u16(std::wstring_view text) {
  return {reinterpret_cast<const char16_t*>(text.data()), text.size()};
}

std::wstring as_wide(std::u16string_view text) {
  return std::wstring(reinterpret_cast<const wchar_t*>(text.data()), text.size());
}

std::vector<std::wstring> as_wide(const std::vector<std::u16string>& parts) {
  std::vector<std::wstring> wide_parts;
  for (const auto& part : parts) wide_parts.push_back(as_wide(part));
  return wide_parts;
}

std::optional<std::vector<std::wstring>> absolute_parts(std::wstring_view text) {
  auto parts = windows::absolute_parts(as_u16(text));
  if (!parts) return std::nullopt;
  return as_wide(*parts);
}

// ---------------------------------------------------------------------------
// Opening relative to a folder.

// What CreateFileW gave, which on failure is INVALID_HANDLE_VALUE, not null.
Descriptor created(HANDLE handle) { return Descriptor(handle == INVALID_HANDLE_VALUE ? nullptr : handle); }

struct Opened {
  Descriptor handle;
  NTSTATUS status = 0;
  bool ok() const { return status >= 0; }
};

Opened open_at(HANDLE folder, std::wstring_view name, ACCESS_MASK access, ULONG disposition, ULONG options,
               ULONG share = share_all, ULONG attributes = FILE_ATTRIBUTE_NORMAL,
               PSECURITY_DESCRIPTOR security = nullptr) {
  UNICODE_STRING text;
  text.Buffer = const_cast<PWSTR>(name.data());
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES object;
  InitializeObjectAttributes(&object, &text, OBJ_CASE_INSENSITIVE, folder, security);
  IO_STATUS_BLOCK io{};
  HANDLE handle = nullptr;
  Opened opened;
  opened.status = ::NtCreateFile(&handle, access | SYNCHRONIZE, &object, &io, nullptr, attributes, share, disposition,
                                 options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (opened.ok()) opened.handle = Descriptor(handle);
  return opened;
}

struct Kind {
  DWORD attributes = 0;
  DWORD tag = 0;
  bool is_link() const { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(tag); }
  bool is_folder() const { return attributes & FILE_ATTRIBUTE_DIRECTORY; }
  bool is_plain_reparse_point() const { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && !is_link(); }
};

std::optional<Kind> kind_of(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info)) return std::nullopt;
  return Kind{info.FileAttributes, info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT ? info.ReparseTag : 0};
}

bool same_file(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION first{}, second{};
  return ::GetFileInformationByHandle(a, &first) && ::GetFileInformationByHandle(b, &second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber && first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

// Opens an entry that must be no link. A link there (put in its place since
// it was looked at) gives ELOOP, as O_NOFOLLOW does. A reparse point that is
// no link is opened again as the system presents it, and kept only when the
// second open found the same file.
std::expected<Descriptor, int> open_no_link(HANDLE folder, std::wstring_view name, ACCESS_MASK access, ULONG options,
                                            ULONG share = share_all) {
  auto opened =
      open_at(folder, name, access | FILE_READ_ATTRIBUTES, FILE_OPEN, options | FILE_OPEN_REPARSE_POINT, share);
  if (!opened.ok()) return std::unexpected(errno_of_status(opened.status));
  auto kind = kind_of(opened.handle.get());
  if (!kind) return std::unexpected(platform::win32::last_errno());
  if (kind->is_link()) return std::unexpected(ELOOP);
  if (!kind->is_plain_reparse_point()) return std::move(opened.handle);
  auto presented = open_at(folder, name, access | FILE_READ_ATTRIBUTES, FILE_OPEN, options, share);
  if (!presented.ok()) return std::unexpected(errno_of_status(presented.status));
  if (!same_file(opened.handle.get(), presented.handle.get())) return std::unexpected(ELOOP);
  return std::move(presented.handle);
}

// ---------------------------------------------------------------------------
// Links.

// The link's target; nothing when it is a name surrogate of another kind.
std::expected<std::optional<windows::LinkTarget>, int> read_link(HANDLE link) {
  std::vector<unsigned char> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD size = 0;
  if (!::DeviceIoControl(link, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(), static_cast<DWORD>(data.size()), &size,
                         nullptr))
    return std::unexpected(platform::win32::last_errno());
  auto target = windows::link_target(data.data(), size);
  if (target && target->text.empty()) return std::unexpected(ENOENT);
  return target;
}

// The spellings an absolute link may use for the workspace folder: as
// configured, and as the system resolves it by drive and by volume GUID.
class Spellings {
 public:
  Spellings(const fs::path& workspace, HANDLE root) : workspace_(workspace), root_(root) {}

  // What follows the workspace folder in an absolute target, or nothing
  // when the target does not start with it.
  std::optional<std::vector<std::wstring>> rest_of(std::wstring_view target) {
    if (!known_) learn();
    auto parts = absolute_parts(target);
    if (!parts) return std::nullopt;
    for (const auto& folder : folders_) {
      if (folder.size() > parts->size()) continue;
      if (std::equal(folder.begin(), folder.end(), parts->begin(), same_name))
        return std::vector<std::wstring>(parts->begin() + static_cast<std::ptrdiff_t>(folder.size()), parts->end());
    }
    return std::nullopt;
  }

 private:
  void learn() {
    known_ = true;
    std::error_code error;
    auto configured = fs::absolute(workspace_, error).lexically_normal();
    if (!error) add(configured.native());
    for (DWORD form : {VOLUME_NAME_DOS, VOLUME_NAME_GUID}) {
      std::wstring resolved(MAX_PATH, L'\0');
      DWORD length = ::GetFinalPathNameByHandleW(root_, resolved.data(), static_cast<DWORD>(resolved.size()), form);
      if (length >= resolved.size()) {
        resolved.resize(length + 1);
        length = ::GetFinalPathNameByHandleW(root_, resolved.data(), static_cast<DWORD>(resolved.size()), form);
      }
      if (length == 0 || length >= resolved.size()) continue;
      resolved.resize(length);
      add(resolved);
    }
  }

  void add(std::wstring_view spelling) {
    if (auto parts = absolute_parts(spelling)) folders_.push_back(std::move(*parts));
  }

  const fs::path& workspace_;
  HANDLE root_;
  bool known_ = false;
  std::vector<std::vector<std::wstring>> folders_;
};

std::string joined(const std::vector<std::wstring>& names, const std::wstring& last) {
  std::string text;
  for (const auto& name : names) text.append(utf8(name)).push_back('/');
  return text.append(utf8(last));
}

// A dot name beside the target, as on POSIX systems, so that listings and
// searches pass over a temporary file a crash left behind.
std::wstring temporary_name(std::wstring_view target) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  constexpr std::size_t kept_name_chars = 100;
  wchar_t suffix[24];
  std::swprintf(suffix, sizeof suffix / sizeof suffix[0], L".%016llx.tmp", static_cast<unsigned long long>(random()));
  return L"." + std::wstring(target.substr(0, kept_name_chars)) + suffix;
}

bool mark_for_deletion(HANDLE file) {
  FILE_DISPOSITION_INFO disposition{TRUE};
  return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

// The old file's access list when it was set on the file itself (protected
// from its folder's): the new text gets the same one from its creation on.
// A file that inherits its folder's list needs nothing: the temporary file
// inherits the same.
class OwnAccessList {
 public:
  explicit OwnAccessList(HANDLE folder, std::wstring_view name) {
    auto old = open_at(folder, name, READ_CONTROL | FILE_READ_ATTRIBUTES, FILE_OPEN,
                       FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT);
    if (!old.ok()) return;
    PACL list = nullptr;
    if (::GetSecurityInfo(old.handle.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &list, nullptr,
                          &descriptor_) != ERROR_SUCCESS)
      descriptor_ = nullptr;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (descriptor_ != nullptr && ::GetSecurityDescriptorControl(descriptor_, &control, &revision) &&
        (control & SE_DACL_PROTECTED))
      protected_ = true;
  }
  OwnAccessList(const OwnAccessList&) = delete;
  OwnAccessList& operator=(const OwnAccessList&) = delete;
  ~OwnAccessList() {
    if (descriptor_ != nullptr) ::LocalFree(descriptor_);
  }
  PSECURITY_DESCRIPTOR for_new_file() const { return protected_ ? descriptor_ : nullptr; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  bool protected_ = false;
};

// The attributes a replacement takes over from the file it replaces.
constexpr DWORD kept_attributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

std::optional<DWORD> attributes_of(HANDLE file) {
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) return std::nullopt;
  return basic.FileAttributes;
}

bool set_attributes(HANDLE file, DWORD attributes) {
  FILE_BASIC_INFO basic{};  // times of zero stay as they are
  basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
  return ::SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic);
}

// Sets or lifts the read-only attribute of the file `name` in `folder`.
std::expected<void, int> set_read_only(HANDLE folder, std::wstring_view name, bool read_only) {
  auto entry = open_at(folder, name, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, FILE_OPEN,
                       FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT);
  if (!entry.ok()) return std::unexpected(errno_of_status(entry.status));
  auto attributes = attributes_of(entry.handle.get());
  if (!attributes) return std::unexpected(platform::win32::last_errno());
  DWORD wanted = read_only ? *attributes | FILE_ATTRIBUTE_READONLY : *attributes & ~FILE_ATTRIBUTE_READONLY;
  if (wanted != *attributes && !set_attributes(entry.handle.get(), wanted & kept_attributes))
    return std::unexpected(platform::win32::last_errno());
  return {};
}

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

bool is_link_entry(const fs::path& entry, std::error_code& error) {
  DWORD attributes = ::GetFileAttributesW(entry.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD code = ::GetLastError();
    // Gone since it was listed: nothing to follow.
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND)
      error = std::error_code(errno_of(code), std::generic_category());
    return false;
  }
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  Descriptor opened = created(::CreateFileW(entry.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                                            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  auto kind = opened.valid() ? kind_of(opened.get()) : std::nullopt;
  if (!kind) {
    error = std::error_code(platform::win32::last_errno(), std::generic_category());
    return false;
  }
  return kind->is_link();
}

void Descriptor::reset() {
  if (valid()) ::CloseHandle(std::exchange(native_, none));
}

bool Descriptor::close() { return ::CloseHandle(std::exchange(native_, none)) != 0; }

std::expected<Place, WalkError> walk_beneath(const fs::path& workspace, const std::vector<std::string>& parts,
                                             Walk how) {
  auto failed = [](int code) { return std::unexpected(WalkError{false, code}); };
  const auto outside = std::unexpected(WalkError{true, 0});

  // A name no Windows program can use is refused before anything is made on
  // the way to it.
  std::vector<std::wstring> asked;
  for (const auto& part : parts) {
    asked.push_back(wide(part));
    const std::wstring& name = asked.back();
    if (!name.empty() && name != L"." && name != L".." && !windows::is_usable_name(as_u16(name))) return failed(EINVAL);
  }

  auto open_root = [&workspace] {
    return created(::CreateFileW(workspace.c_str(), folder_access, share_all, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  };
  Descriptor root = open_root();
  if (!root.valid() && how == Walk::create_folders) {
    DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      std::error_code ignored;
      fs::create_directories(workspace, ignored);
      root = open_root();
    }
  }
  if (!root.valid()) return failed(platform::win32::last_errno());
  if (auto kind = kind_of(root.get()); !kind || !kind->is_folder()) return failed(ENOTDIR);

  // Every folder walked through is held, the last one walked at the back,
  // with the names that lead to it from the root.
  std::vector<Descriptor> folders;
  std::vector<std::wstring> names;
  auto at = [&] { return folders.empty() ? root.get() : folders.back().get(); };
  auto here = [&]() -> Descriptor& { return folders.empty() ? root : folders.back(); };

  // Still to walk, the next one last.
  std::vector<std::wstring> pending;
  auto push = [&pending](const std::vector<std::wstring>& more) {
    for (auto part = more.rbegin(); part != more.rend(); ++part)
      if (!part->empty() && *part != L".") pending.push_back(*part);
  };
  push(asked);

  Spellings spellings(workspace, root.get());
  int turns = 0;  // links followed, and entries that changed while looked at
  while (!pending.empty()) {
    std::wstring name = std::move(pending.back());
    pending.pop_back();
    if (name == L"..") {
      if (names.empty()) return outside;
      folders.pop_back();
      names.pop_back();
      continue;
    }
    if (!windows::is_usable_name(as_u16(name))) return failed(EINVAL);
    bool last = pending.empty();
    auto entry = open_at(at(), name, FILE_READ_ATTRIBUTES, FILE_OPEN, FILE_OPEN_REPARSE_POINT);
    if (!entry.ok()) {
      int code = errno_of_status(entry.status);
      if (code != ENOENT) return failed(code);
      if (last) return Place{std::move(here()), utf8(name), joined(names, name)};
      if (how != Walk::create_folders) return failed(ENOENT);
      auto made = open_at(at(), name, FILE_LIST_DIRECTORY, FILE_CREATE, FILE_DIRECTORY_FILE);
      if (!made.ok() && made.status != status_object_name_collision) return failed(errno_of_status(made.status));
      if (++turns > link_limit) return failed(ELOOP);
      pending.push_back(std::move(name));  // looked at again: it may be a link by now
      continue;
    }
    auto kind = kind_of(entry.handle.get());
    if (!kind) return failed(platform::win32::last_errno());
    if (kind->is_link()) {
      if (++turns > link_limit) return failed(ELOOP);
      auto target = read_link(entry.handle.get());
      if (!target) return failed(target.error());
      // A name surrogate that is neither a symbolic link nor a junction
      // leads somewhere this walk cannot check.
      if (!*target) return outside;
      const windows::LinkTarget& link = **target;
      if (link.relative && !windows::is_rooted(link.text)) {
        push(as_wide(windows::split_parts(link.text)));
      } else {
        auto rest = spellings.rest_of(as_wide(link.text));
        if (!rest) return outside;
        folders.clear();
        names.clear();
        push(*rest);
      }
      continue;
    }
    if (last)
      return Place{std::move(here()), utf8(name), joined(names, name),
                   kind->is_folder() ? fs::file_type::directory : fs::file_type::regular};
    if (!kind->is_folder()) return failed(ENOTDIR);
    auto next = open_no_link(at(), name, folder_access, FILE_DIRECTORY_FILE);
    if (!next) {
      int code = next.error();
      // Swapped for a link or removed since it was looked at: look again.
      if ((code == ELOOP || code == ENOTDIR || code == ENOENT) && ++turns <= link_limit) {
        pending.push_back(std::move(name));
        continue;
      }
      return failed(code);
    }
    folders.push_back(std::move(*next));
    names.push_back(std::move(name));
  }

  // The path ended on a folder it had walked through: the workspace itself,
  // or a folder reached by "..", or by a link to a folder.
  if (names.empty()) return Place{std::move(root), "", "", fs::file_type::directory};
  std::wstring name = std::move(names.back());
  names.pop_back();
  folders.pop_back();
  return Place{std::move(here()), utf8(name), joined(names, name), fs::file_type::directory};
}

std::expected<std::string, int> read_entry(const Place& place, std::size_t limit) {
  auto file = open_no_link(place.folder.get(), wide(place.name), GENERIC_READ, FILE_NON_DIRECTORY_FILE);
  if (!file) return std::unexpected(file.error() == EISDIR ? EINVAL : file.error());
  // Only files on a disk are read: a device or a pipe may never end.
  LARGE_INTEGER size{};
  if (::GetFileType(file->get()) != FILE_TYPE_DISK || !::GetFileSizeEx(file->get(), &size))
    return std::unexpected(EINVAL);
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(size.QuadPart), limit)) +
                1);
  while (true) {
    if (bytes.size() > limit) return std::unexpected(EFBIG);
    std::size_t held = bytes.size();
    // Fill the room reserved for the whole file, then look for its end.
    std::size_t room = bytes.capacity() - held;
    std::size_t want = std::min({room > 0 ? room : read_chunk, limit + 1 - held, std::size_t{1} << 30});
    bytes.resize(held + want);
    DWORD got = 0;
    BOOL read = ::ReadFile(file->get(), bytes.data() + held, static_cast<DWORD>(want), &got, nullptr);
    bytes.resize(held + got);
    if (!read) return std::unexpected(platform::win32::last_errno());
    if (got == 0) return bytes;
  }
}

std::expected<void, int> replace_entry(const Place& place, std::string_view content) {
  const HANDLE folder = place.folder.get();
  const std::wstring name = wide(place.name);
  OwnAccessList access_list(folder, name);
  // The old file's attributes, read-only among them: a read-only file is
  // replaced all the same, as renameat replaces a file of mode 0444, and the
  // new text is read-only from the rename on.
  std::optional<DWORD> old_attributes;
  if (auto old =
          open_at(folder, name, FILE_READ_ATTRIBUTES, FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT);
      old.ok())
    if (auto kind = kind_of(old.handle.get()); kind && !(kind->attributes & FILE_ATTRIBUTE_REPARSE_POINT))
      old_attributes = kind->attributes;
  const bool read_only = old_attributes && (*old_attributes & FILE_ATTRIBUTE_READONLY);

  std::wstring temporary;
  Opened file;
  for (int attempt = 0; attempt < name_attempts && !file.handle.valid(); ++attempt) {
    temporary = temporary_name(name);
    file = open_at(folder, temporary, GENERIC_WRITE | DELETE, FILE_CREATE, FILE_NON_DIRECTORY_FILE, 0,
                   FILE_ATTRIBUTE_NORMAL, access_list.for_new_file());
    if (!file.ok() && file.status != status_object_name_collision) return std::unexpected(errno_of_status(file.status));
  }
  if (!file.handle.valid()) return std::unexpected(EEXIST);
  auto fail = [&](int code) -> std::expected<void, int> {
    // A read-only file cannot be marked for deletion.
    if (read_only) set_attributes(file.handle.get(), FILE_ATTRIBUTE_NORMAL);
    mark_for_deletion(file.handle.get());
    return std::unexpected(code);
  };

  if (!write_handle(file.handle.get(), content) || !::FlushFileBuffers(file.handle.get()))
    return fail(platform::win32::last_errno());
  if (old_attributes && !set_attributes(file.handle.get(), *old_attributes & kept_attributes))
    return fail(platform::win32::last_errno());
  // The system refuses to replace a read-only file (Wine does not): the old
  // file loses the attribute for the rename, and gets it back if the rename
  // fails.
  if (read_only)
    if (auto lifted = set_read_only(folder, name, false); !lifted) return fail(lifted.error());
  auto undo = [&] {
    if (read_only) (void)set_read_only(folder, name, true);
  };
  // Renamed over the entry by its name in the folder's handle, replacing it
  // in one step.
  std::vector<unsigned char> rename(sizeof(FILE_RENAME_INFORMATION) + name.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(rename.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = folder;
  info->FileNameLength = static_cast<ULONG>(name.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, name.data(), info->FileNameLength);
  IO_STATUS_BLOCK io{};
  NTSTATUS renamed =
      ::NtSetInformationFile(file.handle.get(), &io, info, static_cast<ULONG>(rename.size()), FileRenameInformation);
  if (renamed < 0) {
    undo();
    return fail(errno_of_status(renamed));
  }
  if (!file.handle.close()) return std::unexpected(platform::win32::last_errno());
  return {};
}

std::expected<void, int> remove_entry(const Place& place) {
  auto entry = open_at(place.folder.get(), wide(place.name), DELETE, FILE_OPEN,
                       FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT);
  if (!entry.ok()) {
    int code = errno_of_status(entry.status);
    if (code == ENOENT) return {};
    return std::unexpected(code);
  }
  if (!mark_for_deletion(entry.handle.get())) return std::unexpected(platform::win32::last_errno());
  return {};
}

}  // namespace qm::files

// The path guard, display paths and text access.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <random>
#include <system_error>
#include <vector>

#include "files/beneath.hpp"
#include "files/files.hpp"
#include "platform/files.hpp"
#include "text/utf8.hpp"

namespace qm::files {

namespace {

using platform::os_error;
using platform::write_all;

constexpr std::string_view path_required = "path is required";
constexpr std::string_view invalid_path = "invalid path";
constexpr std::string_view outside_folder = "that path is outside the folder";
constexpr std::string_view file_too_large = "file is larger than 1 MB";
constexpr std::string_view file_not_text = "file is not text";

constexpr std::size_t read_chunk = 1 << 16;
constexpr int name_attempts = 16;

bool is_separator(char c) { return c == '/' || c == '\\'; }

// "C:" at the start names a drive, wherever the program runs.
bool has_drive_prefix(std::string_view path) {
  return path.size() >= 2 && text::is_ascii_letter(path[0]) && path[1] == ':';
}

// The path's component texts, without empty and "." ones.
std::vector<std::string> components(const std::filesystem::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path) {
    auto name = part.string();
    if (!name.empty() && name != ".") parts.push_back(std::move(name));
  }
  return parts;
}

// The parts of a client's relative path: "/" and "\\" both separate, leading
// separators, empty and "." parts are dropped; ".." or a drive prefix is
// outside.
std::expected<std::vector<std::string>, PathRefusal> client_parts(std::string_view relative) {
  std::string_view rest = text::trim(relative);
  while (!rest.empty() && is_separator(rest.front())) rest.remove_prefix(1);
  if (rest.empty()) return std::unexpected(PathRefusal::required);
  if (has_drive_prefix(rest)) return std::unexpected(PathRefusal::outside);

  std::vector<std::string> parts;
  while (!rest.empty()) {
    auto end = std::find_if(rest.begin(), rest.end(), is_separator);
    std::string_view component(rest.begin(), end);
    rest.remove_prefix(std::min(rest.size(), component.size() + 1));
    if (component.empty() || component == ".") continue;
    if (component == "..") return std::unexpected(PathRefusal::outside);
    if (component.find('\0') != std::string_view::npos) return std::unexpected(PathRefusal::invalid);
    parts.emplace_back(component);
  }
  return parts;
}

// The bytes of the plain file open at `fd`, when it has at most `text_limit`.
// Reads no more than one byte past the limit, so a huge file costs no more
// than a small one; a FIFO, a device or a folder cannot be read.
std::expected<std::string, ReadError::Kind> read_whole(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::unexpected(ReadError::Kind::io);
  std::string bytes;
  bytes.reserve(std::min(static_cast<std::size_t>(info.st_size), text_limit) + 1);
  while (true) {
    if (bytes.size() > text_limit) return std::unexpected(ReadError::Kind::too_large);
    std::size_t held = bytes.size();
    // Fill the room reserved for the whole file, then look for its end.
    std::size_t room = bytes.capacity() - held;
    std::size_t want = std::min(room > 0 ? room : read_chunk, text_limit + 1 - held);
    bytes.resize(held + want);
    ssize_t got = ::read(fd, bytes.data() + held, want);
    int code = errno;
    bytes.resize(held + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    if (got == 0) return bytes;
    if (got < 0 && code != EINTR) return std::unexpected(ReadError::Kind::io);
  }
}

// A hidden name beside the target, so that listings and searches pass over
// a temporary file a crash left behind.
std::string temporary_name(const std::string& target) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  constexpr std::size_t kept_name_bytes = 100;  // room for the suffix within a 255-byte name
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(random()));
  return "." + target.substr(0, kept_name_bytes) + suffix;
}

// Makes `content` the whole text of `name` in `folder` so that a crash at
// any moment leaves either the old text or the new one: a temporary file in
// the same folder takes the text and is renamed over it, both named from the
// folder's descriptor. The old file's permission bits are kept, and the
// temporary file is never readable by more people than the old file was.
std::expected<void, std::string> replace_in(int folder, const std::string& name, std::string_view content) {
  struct stat old {};
  std::optional<mode_t> old_mode;
  if (::fstatat(folder, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) old_mode = old.st_mode & 0777;

  std::string temporary;
  Descriptor fd;
  for (int attempt = 0; attempt < name_attempts && !fd.valid(); ++attempt) {
    temporary = temporary_name(name);
    fd = Descriptor(::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             old_mode ? *old_mode : 0666));
    if (!fd.valid() && errno != EEXIST) return std::unexpected(os_error(errno));
  }
  if (!fd.valid()) return std::unexpected(os_error(EEXIST));
  auto fail = [&](int code) -> std::expected<void, std::string> {
    ::unlinkat(folder, temporary.c_str(), 0);
    return std::unexpected(os_error(code));
  };

  // fchmod, unlike open, ignores the umask: the old bits come back exactly.
  if (old_mode && ::fchmod(fd.get(), *old_mode) != 0) return fail(errno);
  if (!write_all(fd.get(), content)) return fail(errno);
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (!fd.close()) return fail(errno);
  if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) return fail(errno);
  // The folder entry of the rename is made durable too. A folder that cannot
  // be synced does not undo a replacement that has already happened.
  Descriptor synced(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (synced.valid()) ::fsync(synced.get());
  return {};
}

}  // namespace

std::string_view sentence(PathRefusal refusal) {
  switch (refusal) {
    case PathRefusal::required: return path_required;
    case PathRefusal::invalid: return invalid_path;
    case PathRefusal::outside: break;
  }
  return outside_folder;
}

std::string sentence(const ReadError& error) {
  switch (error.kind) {
    case ReadError::Kind::outside: return std::string(sentence(error.refusal));
    case ReadError::Kind::too_large: return std::string(file_too_large);
    case ReadError::Kind::not_text: return std::string(file_not_text);
    case ReadError::Kind::missing:
    case ReadError::Kind::io: break;
  }
  return "could not read " + error.path;
}

std::expected<std::filesystem::path, PathRefusal> resolve_path(const std::filesystem::path& workspace,
                                                               std::string_view relative) {
  auto parts = client_parts(relative);
  if (!parts) return std::unexpected(parts.error());
  std::filesystem::path full = workspace;
  for (const auto& part : *parts) full /= part;
  return full;
}

std::string display_path(const std::filesystem::path& workspace, const std::filesystem::path& full) {
  auto base = components(workspace);
  auto parts = components(full);
  bool under = base.size() <= parts.size() && std::equal(base.begin(), base.end(), parts.begin());
  std::string shown;
  for (std::size_t i = under ? base.size() : 0; i < parts.size(); ++i) {
    if (!shown.empty() && !shown.ends_with('/')) shown.push_back('/');  // a root is "/" already
    shown.append(text::replace_invalid_utf8(parts[i]));
  }
  return shown;
}

std::expected<std::string, ReadError> read_text(const std::filesystem::path& workspace, std::string_view relative) {
  using Kind = ReadError::Kind;
  auto failure = [relative](Kind kind, PathRefusal refusal = PathRefusal::outside) {
    return std::unexpected(ReadError{kind, refusal, std::string(relative)});
  };
  auto parts = client_parts(relative);
  if (!parts) return failure(Kind::outside, parts.error());
  auto place = walk_beneath(workspace, *parts, Walk::look);
  if (!place) {
    if (place.error().outside) return failure(Kind::outside);
    return failure(place.error().code == ENOENT || place.error().code == ENOTDIR ? Kind::missing : Kind::io);
  }
  if (place->name.empty()) return failure(Kind::io);
  // Not blocking, so that opening a FIFO does not wait for a writer; a link
  // put in the entry's place since the walk is not followed.
  Descriptor fd(::openat(place->folder.get(), place->name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return failure(errno == ENOENT || errno == ENOTDIR ? Kind::missing : Kind::io);
  auto bytes = read_whole(fd.get());
  if (!bytes) return failure(bytes.error());
  if (!text::is_valid_utf8(*bytes)) return failure(Kind::not_text);
  return std::move(*bytes);
}

std::expected<std::string, std::string> read_text_or_sentence(const std::filesystem::path& workspace,
                                                              std::string_view relative) {
  auto text = read_text(workspace, relative);
  if (!text) return std::unexpected(sentence(text.error()));
  return std::move(*text);
}

std::expected<std::string, std::string> write_text(const std::filesystem::path& workspace, std::string_view relative,
                                                   std::string_view content) {
  if (content.size() > text_limit) return std::unexpected(std::string(file_too_large));
  auto parts = client_parts(relative);
  if (!parts) return std::unexpected(std::string(sentence(parts.error())));
  auto place = walk_beneath(workspace, *parts, Walk::create_folders);
  if (!place) {
    if (place.error().outside) return std::unexpected(std::string(outside_folder));
    return std::unexpected(os_error(place.error().code));
  }
  if (place->name.empty()) return std::unexpected(os_error(EISDIR));
  if (auto replaced = replace_in(place->folder.get(), place->name, content); !replaced)
    return std::unexpected(replaced.error());
  return display_path(workspace, *resolve_path(workspace, relative));
}

std::expected<Located, PathRefusal> locate(const std::filesystem::path& workspace, std::string_view relative) {
  auto parts = client_parts(relative);
  if (!parts) return std::unexpected(parts.error());
  auto place = walk_beneath(workspace, *parts, Walk::look);
  if (place) return Located{workspace / place->relative, place->type};
  if (place.error().outside) return std::unexpected(PathRefusal::outside);
  int code = place.error().code;
  bool missing = code == ENOENT || code == ENOTDIR;
  return Located{*resolve_path(workspace, relative),
                 missing ? std::filesystem::file_type::not_found : std::filesystem::file_type::unknown};
}

std::expected<void, std::string> remove_file(const std::filesystem::path& workspace, std::string_view relative) {
  auto parts = client_parts(relative);
  if (!parts) return std::unexpected(std::string(sentence(parts.error())));
  auto place = walk_beneath(workspace, *parts, Walk::look);
  if (!place) {
    if (place.error().outside) return std::unexpected(std::string(outside_folder));
    return {};
  }
  if (place->type != std::filesystem::file_type::regular) return {};
  if (::unlinkat(place->folder.get(), place->name.c_str(), 0) != 0 && errno != ENOENT)
    return std::unexpected(os_error(errno));
  return {};
}

}  // namespace qm::files

#include "files/beneath.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <random>

#include "platform/files.hpp"

namespace qm::files {

namespace {

namespace fs = std::filesystem;

#ifdef O_PATH
constexpr int folder_flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

// As many links as the kernel follows in one lookup.
constexpr int link_limit = 40;

constexpr int name_attempts = 16;

// The non-empty, non-"." parts of a "/"-separated text, in order.
std::vector<std::string> slash_parts(std::string_view text) {
  std::vector<std::string> parts;
  while (!text.empty()) {
    auto end = std::min(text.find('/'), text.size());
    auto part = text.substr(0, end);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    text.remove_prefix(std::min(text.size(), end + 1));
  }
  return parts;
}

std::optional<std::string> read_link(int folder, const std::string& name) {
  std::string target(256, '\0');
  while (true) {
    ssize_t got = ::readlinkat(folder, name.c_str(), target.data(), target.size());
    if (got < 0) return std::nullopt;
    if (static_cast<std::size_t>(got) < target.size()) {
      target.resize(static_cast<std::size_t>(got));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

fs::file_type type_of(mode_t mode) {
  if (S_ISREG(mode)) return fs::file_type::regular;
  if (S_ISDIR(mode)) return fs::file_type::directory;
  return fs::file_type::unknown;
}

// The two spellings an absolute link may use for the workspace folder: as
// configured and as the system resolves it.
class Spellings {
 public:
  explicit Spellings(const fs::path& workspace) : workspace_(workspace) {}

  // What follows the workspace folder in an absolute target, or nothing
  // when the target does not start with it.
  std::optional<std::vector<std::string>> rest_of(std::string_view target) {
    if (!known_) learn();
    auto parts = slash_parts(target);
    for (const auto& folder : folders_)
      if (folder.size() <= parts.size() && std::equal(folder.begin(), folder.end(), parts.begin()))
        return std::vector<std::string>(parts.begin() + static_cast<std::ptrdiff_t>(folder.size()), parts.end());
    return std::nullopt;
  }

 private:
  void learn() {
    known_ = true;
    std::error_code error;
    auto configured = fs::absolute(workspace_, error).lexically_normal();
    if (!error) folders_.push_back(slash_parts(configured.generic_string()));
    auto real = fs::canonical(workspace_, error);
    if (!error) folders_.push_back(slash_parts(real.generic_string()));
  }

  const fs::path& workspace_;
  bool known_ = false;
  std::vector<std::vector<std::string>> folders_;
};

// A hidden name beside the target, so that listings and searches pass over
// a temporary file a crash left behind.
std::string temporary_name(const std::string& target) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  constexpr std::size_t kept_name_bytes = 100;  // room for the suffix within a 255-byte name
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(random()));
  return "." + target.substr(0, kept_name_bytes) + suffix;
}

std::string joined(const std::vector<std::string>& names, const std::string& last) {
  std::string text;
  for (const auto& name : names) text.append(name).push_back('/');
  return text.append(last);
}

}  // namespace

void Descriptor::reset() {
  if (valid()) ::close(std::exchange(native_, none));
}

bool Descriptor::close() { return ::close(std::exchange(native_, none)) == 0; }

std::expected<Place, WalkError> walk_beneath(const fs::path& workspace, const std::vector<std::string>& parts,
                                             Walk how) {
  auto failed = [](int code) { return std::unexpected(WalkError{false, code}); };
  const auto outside = std::unexpected(WalkError{true, 0});

  Descriptor root(::open(workspace.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid() && errno == ENOENT && how == Walk::create_folders) {
    std::error_code error;
    fs::create_directories(workspace, error);
    root = Descriptor(::open(workspace.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  if (!root.valid()) return failed(errno);

  // Only the folder walked last is held open (the root when `current` is
  // not), with the names that lead to it from the root: a deep path costs
  // no more descriptors than a short one.
  Descriptor current;
  std::vector<std::string> names;
  auto at = [&] { return current.valid() ? current.get() : root.get(); };

  // Still to walk, the next one last.
  std::vector<std::string> pending;
  auto push = [&pending](const std::vector<std::string>& more) {
    for (auto part = more.rbegin(); part != more.rend(); ++part)
      if (!part->empty() && *part != ".") pending.push_back(*part);
  };
  push(parts);

  Spellings spellings(workspace);
  int turns = 0;  // links followed, and entries that changed while looked at
  while (!pending.empty()) {
    std::string name = std::move(pending.back());
    pending.pop_back();
    if (name == "..") {
      if (names.empty()) return outside;
      // The folder walked last is no link, so its ".." is the one it was reached from.
      current = Descriptor(::openat(at(), "..", folder_flags));
      if (!current.valid()) return failed(errno);
      names.pop_back();
      if (names.empty()) current = Descriptor();
      continue;
    }
    bool last = pending.empty();
    struct stat info {};
    if (::fstatat(at(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      int code = errno;
      if (code != ENOENT) return failed(code);
      if (last) return Place{current.valid() ? std::move(current) : std::move(root), name, joined(names, name)};
      if (how != Walk::create_folders) return failed(ENOENT);
      if (::mkdirat(at(), name.c_str(), 0777) != 0 && errno != EEXIST) return failed(errno);
      if (++turns > link_limit) return failed(ELOOP);
      pending.push_back(std::move(name));  // looked at again: it may be a link by now
      continue;
    }
    if (S_ISLNK(info.st_mode)) {
      if (++turns > link_limit) return failed(ELOOP);
      auto target = read_link(at(), name);
      if (!target) return failed(errno);
      if (target->empty()) return failed(ENOENT);
      if (target->starts_with('/')) {
        auto rest = spellings.rest_of(*target);
        if (!rest) return outside;
        current = Descriptor();
        names.clear();
        push(*rest);
      } else {
        push(slash_parts(*target));
      }
      continue;
    }
    if (last)
      return Place{current.valid() ? std::move(current) : std::move(root), name, joined(names, name),
                   type_of(info.st_mode)};
    if (!S_ISDIR(info.st_mode)) return failed(ENOTDIR);
    Descriptor next(::openat(at(), name.c_str(), folder_flags));
    if (!next.valid()) {
      int code = errno;
      // Swapped for a link or removed since it was looked at: look again.
      if ((code == ELOOP || code == ENOTDIR || code == ENOENT) && ++turns <= link_limit) {
        pending.push_back(std::move(name));
        continue;
      }
      return failed(code);
    }
    current = std::move(next);
    names.push_back(std::move(name));
  }

  // The path ended on a folder it had walked through: the workspace itself,
  // or a folder reached by "..", or by a link to a folder.
  if (names.empty()) return Place{std::move(root), "", "", fs::file_type::directory};
  std::string name = std::move(names.back());
  names.pop_back();
  if (names.empty()) return Place{std::move(root), name, name, fs::file_type::directory};
  Descriptor parent(::openat(current.get(), "..", folder_flags));
  if (!parent.valid()) return failed(errno);
  return Place{std::move(parent), name, joined(names, name), fs::file_type::directory};
}

std::expected<std::string, int> read_entry(const Place& place, std::size_t limit) {
  // Not blocking, so that opening a FIFO does not wait for a writer.
  Descriptor fd(::openat(place.folder.get(), place.name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(errno);
  if (!S_ISREG(info.st_mode)) return std::unexpected(EINVAL);
  return platform::read_all(fd.get(), static_cast<std::size_t>(info.st_size), limit);
}

std::expected<void, int> replace_entry(const Place& place, std::string_view content) {
  const int folder = place.folder.get();
  struct stat old {};
  std::optional<mode_t> old_mode;
  if (::fstatat(folder, place.name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) old_mode = old.st_mode & 0777;

  std::string temporary;
  Descriptor fd;
  for (int attempt = 0; attempt < name_attempts && !fd.valid(); ++attempt) {
    temporary = temporary_name(place.name);
    fd = Descriptor(::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             old_mode ? *old_mode : 0666));
    if (!fd.valid() && errno != EEXIST) return std::unexpected(errno);
  }
  if (!fd.valid()) return std::unexpected(EEXIST);
  auto fail = [&](int code) -> std::expected<void, int> {
    ::unlinkat(folder, temporary.c_str(), 0);
    return std::unexpected(code);
  };

  // fchmod, unlike open, ignores the umask: the old bits come back exactly.
  if (old_mode && ::fchmod(fd.get(), *old_mode) != 0) return fail(errno);
  if (!platform::write_all(fd.get(), content)) return fail(errno);
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (!fd.close()) return fail(errno);
  if (::renameat(folder, temporary.c_str(), folder, place.name.c_str()) != 0) return fail(errno);
  // The folder entry of the rename is made durable too. A folder that cannot
  // be synced does not undo a replacement that has already happened.
  Descriptor synced(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (synced.valid()) ::fsync(synced.get());
  return {};
}

std::expected<void, int> remove_entry(const Place& place) {
  if (::unlinkat(place.folder.get(), place.name.c_str(), 0) != 0 && errno != ENOENT) return std::unexpected(errno);
  return {};
}

}  // namespace qm::files

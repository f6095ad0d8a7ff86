#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <random>
#include <system_error>
#include <utility>

namespace qm::platform {

namespace {

constexpr std::size_t read_chunk = 1 << 16;
constexpr int name_attempts = 16;

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now, so that a failing close (a delayed write error) is seen.
  bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_;
};

// A hidden name beside the target, so listings and searches pass over a
// temporary file that a crash left behind.
std::filesystem::path temporary_path(const std::filesystem::path& target) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  constexpr std::size_t kept_name_bytes = 100;  // room for the suffix within a 255-byte name
  std::string name = "." + target.filename().string().substr(0, kept_name_bytes);
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(random()));
  return target.parent_path() / (name + suffix);
}

// Creates the temporary file exclusively. While it holds the new text it is
// never readable by more people than the old file was.
std::expected<std::pair<std::filesystem::path, int>, int> create_temporary(const std::filesystem::path& target,
                                                                           std::optional<mode_t> old_mode) {
  mode_t mode = old_mode ? *old_mode : 0666;
  for (int attempt = 0; attempt < name_attempts; ++attempt) {
    auto path = temporary_path(target);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return std::pair{path, fd};
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

// The folder entry of the rename is made durable too. A folder that cannot
// be synced does not undo a replacement that has already happened.
void sync_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::expected<std::string, ReadFailure> read_file(const std::filesystem::path& file, std::size_t limit) {
  // Not blocking, so that opening a FIFO does not wait for a writer.
  Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0)
    return std::unexpected(errno == ENOENT || errno == ENOTDIR ? ReadFailure::missing : ReadFailure::unreadable);
  // Only plain files are read: a FIFO or a device may never end or never answer.
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::unexpected(ReadFailure::unreadable);
  auto bytes = read_all(fd.get(), static_cast<std::size_t>(info.st_size), limit);
  if (!bytes) return std::unexpected(bytes.error() == EFBIG ? ReadFailure::too_large : ReadFailure::unreadable);
  return std::move(*bytes);
}

std::expected<void, std::string> replace_file(const std::filesystem::path& target, std::string_view content) {
  struct stat old {};
  std::optional<mode_t> old_mode;
  if (::stat(target.c_str(), &old) == 0) old_mode = old.st_mode & 0777;

  auto created = create_temporary(target, old_mode);
  if (!created) return std::unexpected(os_error(created.error()));
  auto [temporary, raw_fd] = *created;
  Descriptor fd(raw_fd);
  auto fail = [&temporary](int code) -> std::expected<void, std::string> {
    ::unlink(temporary.c_str());
    return std::unexpected(os_error(code));
  };

  // fchmod, unlike open, ignores the umask: the old bits come back exactly.
  if (old_mode && ::fchmod(fd.get(), *old_mode) != 0) return fail(errno);
  if (!write_all(fd.get(), content)) return fail(errno);
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (!fd.close()) return fail(errno);
  if (::rename(temporary.c_str(), target.c_str()) != 0) return fail(errno);
  sync_folder(target.parent_path());
  return {};
}

std::expected<void, std::error_code> make_folder_private(const std::filesystem::path& folder) {
  if (::chmod(folder.c_str(), 0700) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  return {};
}

std::string os_error(int code) { return std::system_category().message(code); }

std::expected<std::string, int> read_all(int fd, std::size_t size, std::size_t limit) {
  std::string bytes;
  bytes.reserve(std::min(size, limit) + 1);
  while (true) {
    if (bytes.size() > limit) return std::unexpected(EFBIG);
    std::size_t held = bytes.size();
    // Fill the room reserved for the whole file, then look for its end.
    std::size_t room = bytes.capacity() - held;
    std::size_t want = std::min(room > 0 ? room : read_chunk, limit + 1 - held);
    bytes.resize(held + want);
    ssize_t got = ::read(fd, bytes.data() + held, want);
    int code = errno;
    bytes.resize(held + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    if (got == 0) return bytes;
    if (got < 0 && code != EINTR) return std::unexpected(code);
  }
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace qm::platform

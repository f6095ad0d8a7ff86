// Walking a workspace path on the disk one component at a time, never
// leaving the workspace folder: a link whose target lies inside the folder
// is followed, one whose target lies outside it is refused. What the walk
// finds is held by an open descriptor of its folder, so that reads and
// writes name the entry relative to that folder and a folder swapped for a
// link afterwards cannot redirect them. beneath.cpp walks with POSIX calls
// (openat and its kin); beneath_windows.cpp with handles, opening names
// relative to a folder's handle, and takes symbolic links and junctions
// (reparse points that stand for another name) as links.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::files {

// An open folder or file, closed with its owner: a descriptor on POSIX
// systems, a handle on Windows.
class Descriptor {
 public:
#ifdef _WIN32
  using Native = void*;
  static constexpr Native none = nullptr;
#else
  using Native = int;
  static constexpr Native none = -1;
#endif

  Descriptor() = default;
  explicit Descriptor(Native native) : native_(native) {}
  ~Descriptor() { reset(); }
  Descriptor(Descriptor&& other) noexcept : native_(std::exchange(other.native_, none)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      native_ = std::exchange(other.native_, none);
    }
    return *this;
  }
  Native get() const { return native_; }
  bool valid() const { return native_ != none; }
  void reset();
  // Closes now, so that a failing close (a delayed write error) is seen.
  bool close();

 private:
  Native native_ = none;
};

// What a walk may do on its way.
enum class Walk {
  look,            // only look: a missing folder ends the walk
  create_folders,  // make missing folders, as a write needs them
};

// Why a walk stopped short.
struct WalkError {
  bool outside = false;  // a link leads out of the folder (or ".." in a link's target does)
  int code = 0;          // otherwise the C library's error number: ENOENT, ENOTDIR, ELOOP...
};

// The entry a path leads to: `name` in the folder held open by `folder`.
// `name` is never a link; it may not exist. It is empty when the path leads
// to the workspace folder itself.
struct Place {
  Descriptor folder;
  std::string name;
  std::string relative;  // the entry beneath the workspace, links resolved, joined with "/"
  std::filesystem::file_type type = std::filesystem::file_type::not_found;
};

// Walks `parts` (names without separators; "." and "" are passed over and
// ".." is taken as in a link's target) beneath `workspace`. Links are
// followed up to 40 times in all; an absolute target counts as inside when
// it starts with the workspace folder as configured or as the system
// resolves it.
std::expected<Place, WalkError> walk_beneath(const std::filesystem::path& workspace,
                                             const std::vector<std::string>& parts, Walk how);

// What is done with the entry a walk found, named from its folder, so that a
// link put in the entry's place since the walk is never followed. Failures
// are the C library's error numbers.

// The bytes of the plain file at `place`: EFBIG when it holds more than
// `limit` bytes, of which no more than `limit` + 1 are read; EINVAL when it is
// no plain file (a FIFO, a device or a folder, which may never answer).
std::expected<std::string, int> read_entry(const Place& place, std::size_t limit);

// Makes `content` the whole text of the entry so that a crash at any moment
// leaves either the old text or the new one: a temporary file in the same
// folder takes the text, is flushed to the disk and renamed over the entry.
// The old file's permissions are kept, and the temporary file is never
// readable by more people than the old file was. A failed write leaves no
// temporary file behind.
std::expected<void, int> replace_entry(const Place& place, std::string_view content);

// Removes the entry; one already gone counts as removed.
std::expected<void, int> remove_entry(const Place& place);

}  // namespace qm::files

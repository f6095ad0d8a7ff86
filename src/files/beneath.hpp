// Walking a workspace path on the disk one component at a time, never
// leaving the workspace folder: a link whose target lies inside the folder
// is followed, one whose target lies outside it is refused. What the walk
// finds is held by an open descriptor of its folder, so that reads and
// writes name the entry relative to that folder and a folder swapped for a
// link afterwards cannot redirect them. Linux and other POSIX systems only.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace qm::files {

// An open file descriptor, closed with its owner.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset();
  // Closes now, so that a failing close (a delayed write error) is seen.
  bool close();

 private:
  int fd_ = -1;
};

// What a walk may do on its way.
enum class Walk {
  look,            // only look: a missing folder ends the walk
  create_folders,  // make missing folders, as a write needs them
};

// Why a walk stopped short.
struct WalkError {
  bool outside = false;  // a link leads out of the folder (or ".." in a link's target does)
  int code = 0;          // otherwise the system's error number: ENOENT, ENOTDIR, ELOOP...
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

}  // namespace qm::files

// The rules of Windows paths that the walk beneath the workspace applies on
// Windows (beneath_windows.cpp): which names are usable, how an absolute path
// is spelled, and what a symbolic link or a junction stands for, read from
// its reparse data. Pure functions of text and bytes, built on every system
// so that they are tested everywhere. Text is UTF-16, as Windows keeps it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::files::windows {

// Whether Windows programs can use the name as it is. The native calls the
// walk makes would take more: "a:b" names a stream of "a", and a trailing dot
// or space or a device name ("nul", "com1.txt") makes a file other programs
// cannot open.
bool is_usable_name(std::u16string_view name);

// The non-empty, non-"." parts of a path; "\" and "/" both separate.
std::vector<std::u16string> split_parts(std::u16string_view text);

// An absolute path as parts whose first one names its root: "C:" for a
// drive, "\\server" for a share, "Volume{...}" for a volume by its GUID; the
// "\\?\" and "\??\" prefixes are dropped. Nothing for a path that is not
// absolute, or that is relative to a drive's current folder ("C:x", "\x").
std::optional<std::vector<std::u16string>> absolute_parts(std::u16string_view text);

// Whether the path starts at a root or a drive, absolute or not ("\x", "C:x").
bool is_rooted(std::u16string_view text);

// The reparse tags of the links the walk follows.
inline constexpr std::uint32_t symbolic_link_tag = 0xA000000C;  // IO_REPARSE_TAG_SYMLINK
inline constexpr std::uint32_t junction_tag = 0xA0000003;       // IO_REPARSE_TAG_MOUNT_POINT

struct LinkTarget {
  std::u16string text;
  bool relative = false;  // a symbolic link's target relative to the link's folder
};

// The name a symbolic link or a junction stands for, from its reparse data
// (REPARSE_DATA_BUFFER): the substitute name, which is the one the system
// follows. Nothing for another kind of reparse point, or for data that does
// not hold together.
std::optional<LinkTarget> link_target(const unsigned char* data, std::size_t size);

}  // namespace qm::files::windows

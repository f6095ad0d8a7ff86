// Whole-file reads with a size cap and atomic whole-file replacement. Both
// block; run them on the blocking pool.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace qm::platform {

enum class ReadFailure { missing, unreadable, too_large };

// The file's bytes when it is a plain file of at most `limit` bytes. Reads
// no more than `limit` + 1 bytes, so a huge file costs no more than a small
// one; a FIFO, a device or a folder is unreadable.
std::expected<std::string, ReadFailure> read_file(const std::filesystem::path& file, std::size_t limit);

// Makes `content` the whole text of `target` so that a crash at any moment
// leaves either the old text or the new one: a temporary file beside the
// target takes the text and is renamed over it. The old file's permission
// bits are kept. Fails with the operating system's error text, leaving no
// temporary file behind.
std::expected<void, std::string> replace_file(const std::filesystem::path& target, std::string_view content);

// Makes `folder` reachable by its owner alone: mode 0700 on POSIX systems;
// on Windows an access list that grants the current user alone, protected
// from the parent's entries and inherited by everything made inside it.
std::expected<void, std::error_code> make_folder_private(const std::filesystem::path& folder);

// The operating system's text for an error number (errno's numbers, on
// Windows too).
std::string os_error(int code);

// Writes all of `data` to the descriptor, retrying interrupted writes.
bool write_all(int fd, std::string_view data);

// The bytes of an open plain file of `size` bytes, read to its end but never
// more than `limit` + 1 bytes: EFBIG past `limit`, else the read's error number.
std::expected<std::string, int> read_all(int fd, std::size_t size, std::size_t limit);

}  // namespace qm::platform

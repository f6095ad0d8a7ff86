// The workspace's files: the one gate every outside path passes through,
// display paths, and whole-file text reads and writes. Functions that touch
// the disk block; run them on the blocking pool (platform::blocking).
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace qm::files {

// Why the gate refused a path.
enum class PathRefusal { required, invalid, outside };

// The sentence of a refusal: "path is required", "invalid path", "that path
// is outside the folder".
std::string_view sentence(PathRefusal refusal);

// The sentence for the user when a change to a file cannot be written.
inline constexpr std::string_view write_failed = "Could not write that file.";

// Largest text read or written, in bytes.
inline constexpr std::size_t text_limit = 1'000'000;

// The full path of a client's relative path inside `workspace`. "/" and "\"
// both separate; leading separators are dropped, so "/etc/hosts" stays
// inside. A drive prefix ("C:") or ".." anywhere is outside. Nothing on the
// disk is looked at, and links are not followed: this is the first check of
// every path, and the reads and writes below add the second (see locate).
std::expected<std::filesystem::path, PathRefusal> resolve_path(const std::filesystem::path& workspace,
                                                               std::string_view relative);

// `full` relative to `workspace`, joined with "/" (all of `full` when it does
// not lie under `workspace`).
std::string display_path(const std::filesystem::path& workspace, const std::filesystem::path& full);

// Where a client's path leads on the disk. Every read and write below walks
// the path one part at a time beneath `workspace`: a link (absolute or
// relative) whose target lies inside the folder is followed, one whose target
// lies outside it is refused as `outside`, like "..".
struct Located {
  std::filesystem::path full;  // `workspace` joined with the path its links lead to; no link in it
  // What lies there, links followed. When the path cannot be walked to its
  // end, not_found for a missing folder and unknown otherwise (too many
  // links, no permission), and `full` is the path as resolve_path gives it.
  std::filesystem::file_type type = std::filesystem::file_type::not_found;
};
std::expected<Located, PathRefusal> locate(const std::filesystem::path& workspace, std::string_view relative);

struct ReadError {
  enum class Kind { missing, too_large, not_text, outside, io };
  Kind kind;
  PathRefusal refusal = PathRefusal::outside;  // for `outside`: what the gate said
  std::string path;                            // as asked, for "could not read {path}"

  // The file is there but too large or not text: it must never be replaced
  // as if it were empty.
  bool kept() const { return kind == Kind::too_large || kind == Kind::not_text; }
};

// The sentence of a failed read, e.g. "file is larger than 1 MB".
std::string sentence(const ReadError& error);

// The whole text of a workspace file: at most 1,000,000 bytes of UTF-8.
std::expected<std::string, ReadError> read_text(const std::filesystem::path& workspace, std::string_view relative);

// read_text with its failure as a sentence, for callers that only report it.
std::expected<std::string, std::string> read_text_or_sentence(const std::filesystem::path& workspace,
                                                              std::string_view relative);

// Makes `content` the file's whole text, creating missing folders (never
// through a link that leads outside), and gives the display path of the path
// as asked. The replacement is atomic: a temporary file is made and renamed
// from the descriptor of the file's folder, so a folder swapped for a link
// after the walk cannot redirect the write.
std::expected<std::string, std::string> write_text(const std::filesystem::path& workspace, std::string_view relative,
                                                   std::string_view content);

// Removes the plain file the path leads to. Nothing there, or something
// other than a plain file, is left as it is and counts as done.
std::expected<void, std::string> remove_file(const std::filesystem::path& workspace, std::string_view relative);

}  // namespace qm::files

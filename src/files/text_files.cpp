// The path guard, display paths and text access. What touches the disk goes
// through the walk beneath the workspace (files/beneath.hpp), which each
// system implements its own way.
#include <algorithm>
#include <cerrno>
#include <vector>

#include "files/beneath.hpp"
#include "files/files.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "text/utf8.hpp"

namespace qm::files {

namespace {

using platform::os_error;

constexpr std::string_view path_required = "path is required";
constexpr std::string_view invalid_path = "invalid path";
constexpr std::string_view outside_folder = "that path is outside the folder";
constexpr std::string_view file_too_large = "file is larger than 1 MB";
constexpr std::string_view file_not_text = "file is not text";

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
  // Leading separators are stripped after trimming, so "/etc/x" is taken as "etc/x" beneath the
  // workspace, not as an absolute path; " /a//./b " gives the parts "a" and "b".
  std::string_view rest = text::trim(relative);
  while (!rest.empty() && is_separator(rest.front())) rest.remove_prefix(1);
  // Only text made of separators alone counts as missing; text of only "." parts, such as "./",
  // passes with no parts at all.
  if (rest.empty()) return std::unexpected(PathRefusal::required);
  if (has_drive_prefix(rest)) return std::unexpected(PathRefusal::outside);

  std::vector<std::string> parts;
  while (!rest.empty()) {
    auto end = std::find_if(rest.begin(), rest.end(), is_separator);
    std::string_view component(rest.begin(), end);
    // The min keeps the last component, which has no separator after it, from removing past the
    // end.
    rest.remove_prefix(std::min(rest.size(), component.size() + 1));
    if (component.empty() || component == ".") continue;
    // ".." is refused wherever it stands, even where "a/../b" would stay inside, so nothing here
    // ever resolves it.
    if (component == "..") return std::unexpected(PathRefusal::outside);
    if (component.find('\0') != std::string_view::npos) return std::unexpected(PathRefusal::invalid);
    parts.emplace_back(component);
  }
  return parts;
}

}  // namespace

// Outside leaves the switch, so it and any value beyond the listed ones give the outside sentence.
std::string_view sentence(PathRefusal refusal) {
  switch (refusal) {
    case PathRefusal::required: return path_required;
    case PathRefusal::invalid: return invalid_path;
    case PathRefusal::outside: break;
  }
  return outside_folder;
}

// Missing and I/O failures share one sentence naming the client's path as it was given, untrimmed.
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

// Joins the checked parts onto the workspace as text only: nothing on the disk is looked at and
// links are not followed, so it fails exactly when client_parts does.
std::expected<std::filesystem::path, PathRefusal> resolve_path(const std::filesystem::path& workspace,
                                                               std::string_view relative) {
  auto parts = client_parts(relative);
  if (!parts) return std::unexpected(parts.error());
  std::filesystem::path full = workspace;
  for (const auto& part : *parts) full /= platform::path_from_utf8(part);
  return full;
}

std::string display_path(const std::filesystem::path& workspace, const std::filesystem::path& full) {
  auto base = components(workspace);
  auto parts = components(full);
  // The full path is shown relative to the workspace only when every workspace component leads it;
  // otherwise it is shown whole.
  bool under = base.size() <= parts.size() && std::equal(base.begin(), base.end(), parts.begin());
  std::string shown;
  // With workspace "/w", "/w/a/b" shows as "a/b", "/x/y" as "/x/y" and "/w" itself as an empty
  // text.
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
  // A place with an empty name is refused as an I/O failure rather than read.
  if (place->name.empty()) return failure(Kind::io);
  // Reading stops at text_limit; EFBIG from it becomes too_large, and ENOENT or ENOTDIR become
  // missing, as they do for the walk.
  auto bytes = read_entry(*place, text_limit);
  if (!bytes) {
    int code = bytes.error();
    return failure(code == EFBIG ? Kind::too_large : code == ENOENT || code == ENOTDIR ? Kind::missing : Kind::io);
  }
  // Validity is checked on the bytes read, which are returned unchanged.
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
  // Content size is checked first, so oversized content is refused before the path is even looked
  // at.
  if (content.size() > text_limit) return std::unexpected(std::string(file_too_large));
  auto parts = client_parts(relative);
  if (!parts) return std::unexpected(std::string(sentence(parts.error())));
  auto place = walk_beneath(workspace, *parts, Walk::create_folders);
  if (!place) {
    if (place.error().outside) return std::unexpected(std::string(outside_folder));
    return std::unexpected(os_error(place.error().code));
  }
  // A place with an empty name is reported as EISDIR instead of being replaced.
  if (place->name.empty()) return std::unexpected(os_error(EISDIR));
  if (auto replaced = replace_entry(*place, content); !replaced) return std::unexpected(os_error(replaced.error()));
  // resolve_path cannot fail here, since client_parts already accepted the same text; the path
  // shown is the text join, not where links led.
  return display_path(workspace, *resolve_path(workspace, relative));
}

std::expected<Located, PathRefusal> locate(const std::filesystem::path& workspace, std::string_view relative) {
  auto parts = client_parts(relative);
  if (!parts) return std::unexpected(parts.error());
  auto place = walk_beneath(workspace, *parts, Walk::look);
  // Once found, the path is built from the walk's own relative path; otherwise it falls back to
  // the text join, typed not_found for ENOENT or ENOTDIR and unknown for other errors.
  if (place) return Located{workspace / platform::path_from_utf8(place->relative), place->type};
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
    // A path the walk cannot reach, missing or failing, counts as removed; only an outside path is
    // an error.
    return {};
  }
  // Anything but a regular file, a folder for one, is left in place and still reported as success.
  if (place->type != std::filesystem::file_type::regular) return {};
  if (auto removed = remove_entry(*place); !removed) return std::unexpected(os_error(removed.error()));
  return {};
}

}  // namespace qm::files

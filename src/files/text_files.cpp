// The path guard, display paths and text access.
#include <algorithm>
#include <vector>

#include "files/files.hpp"
#include "platform/files.hpp"
#include "text/utf8.hpp"

namespace qm::files {

namespace {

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
  std::string_view rest = text::trim(relative);
  while (!rest.empty() && is_separator(rest.front())) rest.remove_prefix(1);
  if (rest.empty()) return std::unexpected(PathRefusal::required);
  if (has_drive_prefix(rest)) return std::unexpected(PathRefusal::outside);

  std::filesystem::path full = workspace;
  while (!rest.empty()) {
    auto end = std::find_if(rest.begin(), rest.end(), is_separator);
    std::string_view component(rest.begin(), end);
    rest.remove_prefix(std::min(rest.size(), component.size() + 1));
    if (component.empty() || component == ".") continue;
    if (component == "..") return std::unexpected(PathRefusal::outside);
    if (component.find('\0') != std::string_view::npos) return std::unexpected(PathRefusal::invalid);
    full /= std::string(component);
  }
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
  auto full = resolve_path(workspace, relative);
  if (!full) return std::unexpected(ReadError{Kind::outside, full.error(), std::string(relative)});
  auto bytes = platform::read_file(*full, text_limit);
  if (!bytes) {
    auto kind = bytes.error() == platform::ReadFailure::too_large ? Kind::too_large
                : bytes.error() == platform::ReadFailure::missing ? Kind::missing
                                                                  : Kind::io;
    return std::unexpected(ReadError{kind, PathRefusal::outside, std::string(relative)});
  }
  if (!text::is_valid_utf8(*bytes))
    return std::unexpected(ReadError{Kind::not_text, PathRefusal::outside, std::string(relative)});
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
  auto full = resolve_path(workspace, relative);
  if (!full) return std::unexpected(std::string(sentence(full.error())));
  std::error_code error;
  std::filesystem::create_directories(full->parent_path(), error);
  if (error) return std::unexpected(error.message());
  if (auto replaced = platform::replace_file(*full, content); !replaced) return std::unexpected(replaced.error());
  return display_path(workspace, *full);
}

}  // namespace qm::files

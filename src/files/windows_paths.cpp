/*
 * Parses and checks Windows path text in UTF-16 without touching the system: usable names,
 * splitting, absolute roots, and link targets decoded from reparse bytes. Case-insensitive matches
 * lower only the ASCII letters of the text and compare them against a pattern already in
 * lowercase. Multi-byte fields are copied out with memcpy, so the buffer need not be aligned, and
 * are read in host byte order.
 */
#include "files/windows_paths.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace qm::files::windows {

namespace {

char16_t ascii_lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// The second text must already be lowercase ASCII: only the first is lowered, so a pattern with
// capitals never matches.
bool same_ascii_name(std::u16string_view text, std::u16string_view lower) {
  return text.size() == lower.size() && std::equal(text.begin(), text.end(), lower.begin(),
                                                   [](char16_t a, char16_t b) { return ascii_lower(a) == b; });
}

bool starts_with_ascii(std::u16string_view text, std::u16string_view lower) {
  return text.size() >= lower.size() && same_ascii_name(text.substr(0, lower.size()), lower);
}

std::uint16_t read_u16(const unsigned char* at) {
  std::uint16_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

std::uint32_t read_u32(const unsigned char* at) {
  std::uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

}  // namespace

bool is_usable_name(std::u16string_view name) {
  // Empty names and names ending in a dot or space are refused, then control characters and
  // reserved punctuation.
  if (name.empty() || name.back() == u'.' || name.back() == u' ') return false;
  for (char16_t c : name)
    if (c < 0x20 || std::u16string_view(u"<>:\"/\\|?*").find(c) != std::u16string_view::npos) return false;
  // A device name stays one with any extension and spaces before it.
  std::u16string_view base = name.substr(0, name.find(u'.'));
  while (!base.empty() && base.back() == u' ') base.remove_suffix(1);
  for (std::u16string_view device : {u"con", u"prn", u"aux", u"nul", u"conin$", u"conout$"})
    if (same_ascii_name(base, device)) return false;
  // COM and LPT names are devices only with one more character from the list: "com1" and "LPT³"
  // are refused, "com0" and "com10" are not.
  if (base.size() == 4 && (starts_with_ascii(base, u"com") || starts_with_ascii(base, u"lpt")) &&
      std::u16string_view(u"123456789\u00b9\u00b2\u00b3").find(base[3]) != std::u16string_view::npos)
    return false;
  return true;
}

std::vector<std::u16string> split_parts(std::u16string_view text) {
  std::vector<std::u16string> parts;
  while (!text.empty()) {
    // find_first_of gives npos on the last part; the min turns that into the whole remaining text.
    auto end = std::min(text.find_first_of(u"\\/"), text.size());
    auto part = text.substr(0, end);
    if (!part.empty() && part != u".") parts.emplace_back(part);
    text.remove_prefix(std::min(text.size(), end + 1));
  }
  return parts;
}

std::optional<std::vector<std::u16string>> absolute_parts(std::u16string_view text) {
  bool prefixed = text.starts_with(u"\\??\\") || text.starts_with(u"\\\\?\\");
  if (prefixed) text.remove_prefix(4);
  bool share = false;
  if (prefixed && starts_with_ascii(text, u"unc\\")) {
    text.remove_prefix(4);
    share = true;
  } else if (!prefixed && text.starts_with(u"\\\\")) {
    text.remove_prefix(2);
    share = true;
  }
  auto parts = split_parts(text);
  if (parts.empty()) return std::nullopt;
  if (share) {
    // The share's root part gets its "\\" back: "\\srv\s\x" gives "\\srv", "s", "x".
    parts.front().insert(0, u"\\\\");
    return parts;
  }
  // The drive test runs on the text after any prefix, so "C:\x" and "\\?\C:\x" pass while "C:x"
  // does not.
  bool drive = text.size() >= 3 && text[1] == u':' && (text[2] == u'\\' || text[2] == u'/');
  bool volume = prefixed && starts_with_ascii(parts.front(), u"volume{");
  if (drive || volume) return parts;
  return std::nullopt;
}

bool is_rooted(std::u16string_view text) {
  return text.starts_with(u"\\") || text.starts_with(u"/") || (text.size() >= 2 && text[1] == u':');
}

std::optional<LinkTarget> link_target(const unsigned char* data, std::size_t size) {
  // Tag (4 bytes), data length (2), reserved (2), then the tag's own header:
  // substitute name offset and length, print name offset and length (2 each),
  // and for a symbolic link its flags (4); the names follow.
  constexpr std::size_t header = 8;
  if (size < header) return std::nullopt;
  std::uint32_t tag = read_u32(data);
  std::size_t names_at;
  bool relative = false;
  if (tag == symbolic_link_tag) {
    names_at = header + 12;
    if (size < names_at) return std::nullopt;
    relative = read_u32(data + header + 8) & 1;  // SYMLINK_FLAG_RELATIVE
  } else if (tag == junction_tag) {
    names_at = header + 8;
    if (size < names_at) return std::nullopt;
  } else {
    return std::nullopt;
  }
  std::size_t offset = read_u16(data + header);
  std::size_t length = read_u16(data + header + 2);
  // Offset and length count bytes of UTF-16 text, so both must be even and the name must end
  // inside the data; a length of 12 gives 6 characters.
  if (offset % 2 != 0 || length % 2 != 0 || names_at + offset + length > size) return std::nullopt;
  LinkTarget target;
  target.text.resize(length / 2);
  std::memcpy(target.text.data(), data + names_at + offset, length);
  target.relative = relative;
  return target;
}

}  // namespace qm::files::windows

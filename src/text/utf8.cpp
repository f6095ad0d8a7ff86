/*
 * Byte-level UTF-8 helpers on string_view: counting and cutting by characters or bytes without
 * splitting a character, trimming and splitting on white space, and validating and repairing
 * sequences. decode_at assumes valid input and serves the white-space scans, while sequence_at
 * checks every byte and backs validation and repair. Returned views point into the caller's text.
 */
#include "text/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace qm::text {

namespace {

// Continuation bytes are 10xxxxxx; every other byte starts a character, which the counting and
// cutting functions rely on.
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Decodes the character that starts at `pos` (text assumed valid) and
// returns its code point; `length` receives its byte count.
char32_t decode_at(std::string_view text, std::size_t pos, std::size_t& length) {
  auto c = static_cast<unsigned char>(text[pos]);
  if (c < 0x80) {
    length = 1;
    return c;
  }
  std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  // The lead byte keeps 7 - n bits: 0xE2 gives n = 3 and 0xE2 & 0x0F = 0x02, and each continuation
  // adds six bits.
  char32_t cp = c & (0x7F >> n);
  std::size_t i = 1;
  for (; i < n && pos + i < text.size() && is_continuation(static_cast<unsigned char>(text[pos + i])); ++i)
    cp = (cp << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
  // A cut-off sequence stops early, so length can be below n but is at least 1, which keeps
  // callers' loops moving.
  length = i;
  return cp;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Start of the character whose last byte is at `end - 1`.
std::size_t start_of_last(std::string_view text, std::size_t end) {
  // Needs end > 0; a run of continuation bytes at the very start stops at position 0.
  std::size_t start = end - 1;
  while (start > 0 && is_continuation(static_cast<unsigned char>(text[start]))) --start;
  return start;
}

// The first position from `pos` on that holds a non-ASCII byte. Text is
// mostly ASCII, so it is checked eight bytes at a time.
std::size_t skip_ascii(std::string_view text, std::size_t pos) {
  for (std::uint64_t chunk = 0; pos + 8 <= text.size(); pos += 8) {
    std::memcpy(&chunk, text.data() + pos, 8);
    // Any byte with its top bit set makes the chunk nonzero; the byte loop below then finds which
    // one.
    if ((chunk & 0x8080808080808080ull) != 0) break;
  }
  while (pos < text.size() && static_cast<unsigned char>(text[pos]) < 0x80) ++pos;
  return pos;
}

struct Sequence {
  std::size_t length;  // of the well-formed sequence, or of the maximal invalid subpart
  bool valid;
};

// The UTF-8 sequence that starts at `pos`, checked byte by byte against the
// well-formed ranges (no overlongs, surrogates or values beyond U+10FFFF).
Sequence sequence_at(std::string_view text, std::size_t pos) {
  auto c = static_cast<unsigned char>(text[pos]);
  if (c < 0x80) return {1, true};
  std::size_t n = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    // These second-byte bounds exclude overlongs (E0, F0), surrogates (ED) and code points past
    // U+10FFFF (F4).
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return {1, false};
  }
  for (std::size_t k = 1; k < n; ++k) {
    // A sequence cut off by the end of the text is invalid, with length k, the bytes present.
    if (pos + k >= text.size()) return {k, false};
    auto d = static_cast<unsigned char>(text[pos + k]);
    bool fits = k == 1 ? d >= low && d <= high : is_continuation(d);
    if (!fits) return {k, false};
  }
  return {n, true};
}

}  // namespace

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (char c : text)
    if (!is_continuation(static_cast<unsigned char>(c))) ++count;
  return count;
}

std::string_view take_chars(std::string_view text, std::size_t limit) {
  std::size_t pos = 0;
  // Each step takes one lead byte and its continuations: "héllo" with limit 2 gives "hé", three
  // bytes.
  for (std::size_t taken = 0; pos < text.size() && taken < limit; ++taken) {
    ++pos;
    while (pos < text.size() && is_continuation(static_cast<unsigned char>(text[pos]))) ++pos;
  }
  return text.substr(0, pos);
}

std::string_view take_bytes(std::string_view text, std::size_t limit) {
  if (limit >= text.size()) return text;
  auto pos = limit;
  while (pos > 0 && is_continuation(static_cast<unsigned char>(text[pos]))) --pos;
  return text.substr(0, pos);
}

std::string_view take_last_chars(std::string_view text, std::size_t limit) {
  std::size_t pos = text.size();
  for (std::size_t taken = 0; pos > 0 && taken < limit; ++taken) pos = start_of_last(text, pos);
  return text.substr(pos);
}

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 0;
    if (!is_white_space(decode_at(text, begin, length))) break;
    begin += length;
  }
  return trim_end(text.substr(begin));
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = start_of_last(text, end);
    std::size_t length = 0;
    if (!is_white_space(decode_at(text, start, length))) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view strip_char(std::string_view text, char c) {
  while (text.starts_with(c)) text.remove_prefix(1);
  return strip_trailing_char(text, c);
}

std::string_view strip_trailing_char(std::string_view text, char c) {
  while (text.ends_with(c)) text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0, pos = 0;
  while (pos < text.size()) {
    std::size_t length = 0;
    if (is_white_space(decode_at(text, pos, length))) {
      // A word is pushed only when non-empty, so runs of white space and leading or trailing space
      // give no empty words.
      if (pos > start) words.push_back(text.substr(start, pos - start));
      start = pos + length;
    }
    pos += length;
  }
  if (pos > start) words.push_back(text.substr(start, pos - start));
  return words;
}

bool is_valid_utf8(std::string_view text) {
  // ASCII runs are skipped in bulk; sequence_at only sees bytes at or above 0x80.
  for (std::size_t i = skip_ascii(text, 0); i < text.size(); i = skip_ascii(text, i)) {
    auto sequence = sequence_at(text, i);
    if (!sequence.valid) return false;
    i += sequence.length;
  }
  return true;
}

std::string replace_invalid_utf8(std::string_view text) {
  std::string replaced;
  replaced.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto sequence = sequence_at(text, i);
    // Each maximal invalid subpart becomes one replacement sequence: "a\xC3" gives "a" plus one
    // replacement, since the lone lead byte is a one-byte invalid part.
    if (sequence.valid)
      replaced.append(text.substr(i, sequence.length));
    else
      replaced.append("\xEF\xBF\xBD");
    i += sequence.length;
  }
  return replaced;
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  // Without a branch, so the loop vectorises.
  for (auto& c : lower) c = static_cast<char>(c + ((static_cast<unsigned char>(c - 'A') < 26) << 5));
  return lower;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto feed = text.find('\n');
    auto line = text.substr(0, feed);
    if (feed == std::string_view::npos) {
      lines.push_back(line);
      break;
    }
    // Only a line ended by a line feed loses a carriage return; "a\nb\n" gives ["a", "b"] with no
    // empty last line, and empty text gives no lines.
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(feed + 1);
  }
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string joined;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    // Feeds go between lines only, so no trailing feed is written.
    if (k > 0) joined.push_back('\n');
    joined.append(lines[k]);
  }
  return joined;
}

}  // namespace qm::text

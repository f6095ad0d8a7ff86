// Text helpers shared by every module: character counts and cuts on UTF-8
// (characters are Unicode scalar values), white-space trimming, ASCII case
// folding and line splitting.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qm::text {

// Number of characters in valid UTF-8 text.
std::size_t char_count(std::string_view text);

// The first `limit` characters of `text`; never cuts inside a UTF-8 sequence.
std::string_view take_chars(std::string_view text, std::size_t limit);

// The longest start of `text` of at most `limit` bytes that does not cut a
// UTF-8 sequence.
std::string_view take_bytes(std::string_view text, std::size_t limit);

// The last `limit` characters of `text`; never cuts inside a UTF-8 sequence.
std::string_view take_last_chars(std::string_view text, std::size_t limit);

// `text` without Unicode white space at either end.
std::string_view trim(std::string_view text);

// `text` without Unicode white space at its end.
std::string_view trim_end(std::string_view text);

// `text` without any run of `c` at either end.
std::string_view strip_char(std::string_view text, char c);

// `text` without any run of `c` at its end.
std::string_view strip_trailing_char(std::string_view text, char c);

// The words of `text`: its pieces between runs of Unicode white space.
std::vector<std::string_view> split_white_space(std::string_view text);

// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// `text` with each ill-formed sequence replaced by U+FFFD (one per maximal
// invalid subpart), so names read from the disk can be shown as text.
std::string replace_invalid_utf8(std::string_view text);

// `text` with the letters A to Z lower-cased; every other byte unchanged.
std::string ascii_lower(std::string_view text);

inline bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
// The characters of an identifier: ASCII letters, digits and "_".
inline bool is_name_char(char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '_'; }

// The lines of `text`: split at line feeds, a carriage return just before a
// line feed dropped, a last line without a line feed kept, and no empty last
// line after a final line feed.
std::vector<std::string_view> split_lines(std::string_view text);

// `lines` joined with line feeds, without a final one.
std::string join_lines(const std::vector<std::string>& lines);

}  // namespace qm::text

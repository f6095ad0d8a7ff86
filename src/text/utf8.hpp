// Text helpers shared by every module: character counts and cuts on UTF-8
// (characters are Unicode scalar values) and white-space trimming.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qm::text {

// Number of characters in valid UTF-8 text.
std::size_t char_count(std::string_view text);

// The first `limit` characters of `text`; never cuts inside a UTF-8 sequence.
std::string_view take_chars(std::string_view text, std::size_t limit);

// `text` without Unicode white space at either end.
std::string_view trim(std::string_view text);

// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

}  // namespace qm::text

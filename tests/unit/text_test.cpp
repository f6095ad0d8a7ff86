#include <gtest/gtest.h>

#include "text/utf8.hpp"

namespace qm::text {

TEST(Utf8, TakeCharsNeverSplitsASequence) {
  std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
  EXPECT_EQ(char_count(text), 5u);
  EXPECT_EQ(take_chars(text, 0), "");
  EXPECT_EQ(take_chars(text, 2), "a\xC3\xA9");
  EXPECT_EQ(take_chars(text, 4), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(take_chars(text, 99), text);
}

TEST(Utf8, TrimRemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim("  \t\r\nhello world\n "), "hello world");
  EXPECT_EQ(trim("\xC2\xA0\xE3\x80\x80x\xE2\x80\xA8"), "x");  // no-break space, ideographic space, line separator
  EXPECT_EQ(trim("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");           // zero-width space is not white space
  EXPECT_EQ(trim("   "), "");
}

TEST(Utf8, Validation) {
  struct Case {
    std::string text;
    bool valid;
  };
  for (const auto& [text, valid] : std::vector<Case>{
           {"plain", true},
           {"caf\xC3\xA9", true},
           {"\xC3", false},              // cut short
           {"\xC0\xAF", false},          // overlong
           {"\xED\xA0\x80", false},      // surrogate
           {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
           {"\xFF", false},
           {std::string("a\0b", 3), true},
       })
    EXPECT_EQ(is_valid_utf8(text), valid) << text;
}

}  // namespace qm::text

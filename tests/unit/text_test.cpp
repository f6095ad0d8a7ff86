/*
 * Checks the text helpers with literal inputs and exact expected bytes: UTF-8 counting, cutting
 * and trimming at character boundaries, validation and replacement of bad sequences, line
 * splitting and joining, ASCII lower-casing, SHA-256 hex digests and base64 encoding. Each test
 * calls free functions directly and shares no state with the others. The base64 test sits outside
 * the namespace and names its function in full.
 */
#include <gtest/gtest.h>

#include "text/base64.hpp"
#include "text/sha256.hpp"
#include "text/utf8.hpp"

namespace qm::text {

TEST(Utf8, TakeCharsNeverSplitsASequence) {
  // take_chars counts characters. 2 ends after é at byte 3, and 4 ends after the emoji at byte 10;
  // a count past the end returns everything.
  std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
  EXPECT_EQ(char_count(text), 5u);
  EXPECT_EQ(take_chars(text, 0), "");
  EXPECT_EQ(take_chars(text, 2), "a\xC3\xA9");
  EXPECT_EQ(take_chars(text, 4), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(take_chars(text, 99), text);
}

TEST(Utf8, TakeBytesNeverSplitsASequence) {
  std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z: 1, 2, 3, 4, 1 bytes
  // take_bytes keeps the longest run of whole characters within the limit. Limits 1 and 2 both
  // give "a", because é needs bytes 2 and 3; 5 gives 3 bytes, because € ends at byte 6.
  const std::vector<std::pair<std::size_t, std::string>> cases = {{0, ""},
                                                                  {1, "a"},
                                                                  {2, "a"},
                                                                  {3, "a\xC3\xA9"},
                                                                  {5, "a\xC3\xA9"},
                                                                  {6, "a\xC3\xA9\xE2\x82\xAC"},
                                                                  {9, "a\xC3\xA9\xE2\x82\xAC"},
                                                                  {10, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
                                                                  {11, text},
                                                                  {99, text}};
  for (const auto& [limit, kept] : cases) EXPECT_EQ(take_bytes(text, limit), kept) << limit;
}

TEST(Utf8, TakeLastCharsNeverSplitsASequence) {
  std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
  // Counted from the end: 2 keeps the emoji and z, and 4 starts at é.
  EXPECT_EQ(take_last_chars(text, 0), "");
  EXPECT_EQ(take_last_chars(text, 2), "\xF0\x9F\x98\x80z");
  EXPECT_EQ(take_last_chars(text, 4), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z");
  EXPECT_EQ(take_last_chars(text, 99), text);
}

TEST(Utf8, TrimRemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim("  \t\r\nhello world\n "), "hello world");
  // Non-ASCII white space is trimmed at both ends.
  EXPECT_EQ(trim("\xC2\xA0\xE3\x80\x80x\xE2\x80\xA8"), "x");  // no-break space, ideographic space, line separator
  EXPECT_EQ(trim("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");          // zero-width space is not white space
  EXPECT_EQ(trim("   "), "");
  // trim_end keeps the leading spaces and drops trailing white space, Unicode and ASCII alike.
  EXPECT_EQ(trim_end("  keep the lead \xE3\x80\x80\n"), "  keep the lead");
}

TEST(Utf8, Validation) {
  struct Case {
    std::string text;
    bool valid;
  };
  // The NUL case is built with an explicit length so the NUL stays inside the string, where it
  // counts as valid UTF-8.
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

TEST(Utf8, ReplacesEachMaximalInvalidSubpart) {
  const std::string mark = "\xEF\xBF\xBD";
  EXPECT_EQ(replace_invalid_utf8("caf\xC3\xA9"), "caf\xC3\xA9");
  // The literal is split so "b" isn't read as another hex digit of \xFF.
  EXPECT_EQ(replace_invalid_utf8("a\xFF"
                                 "b"),
            "a" + mark + "b");
  EXPECT_EQ(replace_invalid_utf8("\xE2\x82"
                                 "x"),
            mark + "x");                                                // a cut sequence is one replacement
  EXPECT_EQ(replace_invalid_utf8("\xED\xA0\x80"), mark + mark + mark);  // a surrogate never starts a sequence
  // A four-byte start cut off after three bytes is a single replacement.
  EXPECT_EQ(replace_invalid_utf8("\xF0\x9F\x98"), mark);
}

TEST(Lines, SplitAtLineFeedsDroppingTheCarriageReturnBeforeThem) {
  using Lines = std::vector<std::string_view>;
  // Empty input gives no lines, a final line feed adds no empty last line, and "\n\n" gives two
  // empty lines.
  EXPECT_EQ(split_lines(""), Lines{});
  EXPECT_EQ(split_lines("a\nb"), (Lines{"a", "b"}));
  EXPECT_EQ(split_lines("a\r\nb\r\n"), (Lines{"a", "b"}));
  EXPECT_EQ(split_lines("\n\n"), (Lines{"", ""}));
  EXPECT_EQ(split_lines("a\rb\r"), (Lines{"a\rb\r"}));  // only a carriage return before a line feed goes
  // join_lines puts a line feed between lines and none after the last.
  EXPECT_EQ(join_lines({"a", "", "b"}), "a\n\nb");
}

// '@' and '[' sit just before 'A' and just after 'Z', so they test both edges of the range. The
// two-byte É passes through unchanged.
TEST(Ascii, LowerCasesOnlyAsciiLetters) { EXPECT_EQ(ascii_lower("AbZ@[\xC3\x89]"), "abz@[\xC3\x89]"); }

// The standard's examples, a million bytes, and the lengths around the block
// edges where the padding takes one block or two.
TEST(Sha256, MatchesKnownDigests) {
  // 55 bytes plus one padding byte and the 8-byte length fill one 64-byte block exactly, while 56
  // need two. 119 and 120 split two blocks from three the same way.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
      {std::string(120, 'a'), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
  };
  // A failure names its input by size rather than printing a million bytes.
  for (const auto& [bytes, digest] : cases) EXPECT_EQ(sha256_hex(bytes), digest) << bytes.size() << " bytes";
}

}  // namespace qm::text

// Each remainder is covered: one leftover byte gives two '=', two give one, and a whole group
// gives none. The three-byte case holds a NUL, so it needs an explicit length, and its output uses
// both '+' and '/'.
TEST(Base64, EncodesWithPaddingForEveryLengthModuloThree) {
  // The test vectors of RFC 4648, and bytes with the high bit set.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string_view("\xFB\xFF\x00", 3), "+/8A"},
      {"\xFF\xFE", "//4="},
  };
  for (const auto& [bytes, encoded] : cases) EXPECT_EQ(qm::text::base64_encode(bytes), encoded) << encoded;
}

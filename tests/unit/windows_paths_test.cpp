// The Windows path rules of the walk beneath the workspace, tested on every
// system: the names it refuses, absolute spellings, and link targets read
// from reparse data as Windows hands it over.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "files/windows_paths.hpp"

namespace qm::files::windows {
namespace {

using Parts = std::vector<std::u16string>;

TEST(WindowsPaths, NamesThatWindowsProgramsCannotUseAreRefused) {
  for (std::u16string_view name : {u"a.txt", u".env", u"console", u"com10", u"lpt0", u"nul_", u"a b", u"caf\u00e9"})
    EXPECT_TRUE(is_usable_name(name));
  for (std::u16string_view name : {u"", u"a.", u"a ", u"...", u"a:b", u"a*b", u"a?", u"a|b", u"a\"b", u"a\u0001",
                                   u"CON", u"nul.txt", u"Com1", u"lpt9.md", u"com\u00b9", u"aux .txt", u"conin$"})
    EXPECT_FALSE(is_usable_name(name)) << std::string(name.begin(), name.end());
}

TEST(WindowsPaths, AbsoluteSpellingsStartWithTheirRoot) {
  const std::pair<std::u16string_view, std::optional<Parts>> cases[] = {
      {u"C:\\Users\\me\\ws", Parts{u"C:", u"Users", u"me", u"ws"}},
      {u"c:/a/./b\\", Parts{u"c:", u"a", u"b"}},
      {u"\\??\\C:\\Users\\me", Parts{u"C:", u"Users", u"me"}},
      {u"\\\\?\\C:\\x", Parts{u"C:", u"x"}},
      {u"\\??\\UNC\\server\\share\\d", Parts{u"\\\\server", u"share", u"d"}},
      {u"\\\\?\\unc\\server\\share", Parts{u"\\\\server", u"share"}},
      {u"\\\\server\\share", Parts{u"\\\\server", u"share"}},
      {u"\\??\\Volume{0a1b}\\x", Parts{u"Volume{0a1b}", u"x"}},
      // ".." stays, for the walk to take like any other.
      {u"C:\\ws\\..\\out", Parts{u"C:", u"ws", u"..", u"out"}},
      // Relative to a drive's current folder, or not absolute at all.
      {u"C:x", std::nullopt},
      {u"\\x", std::nullopt},
      {u"x\\y", std::nullopt},
      {u"\\??\\", std::nullopt},
      {u"\\??\\x\\y", std::nullopt},
  };
  for (const auto& [text, parts] : cases)
    EXPECT_EQ(absolute_parts(text), parts) << std::string(text.begin(), text.end());
  EXPECT_TRUE(is_rooted(u"\\x"));
  EXPECT_TRUE(is_rooted(u"C:x"));
  EXPECT_FALSE(is_rooted(u"..\\x"));
}

// Reparse data as the system gives it: the tag's header, then the
// substitute name and the print name.
std::vector<unsigned char> reparse_data(std::uint32_t tag, std::u16string_view substitute, std::u16string_view print,
                                        std::optional<std::uint32_t> flags) {
  std::vector<unsigned char> data;
  auto put16 = [&data](std::uint16_t value) {
    data.insert(data.end(), {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8)});
  };
  auto put32 = [&](std::uint32_t value) {
    put16(static_cast<std::uint16_t>(value));
    put16(static_cast<std::uint16_t>(value >> 16));
  };
  auto bytes = [](std::u16string_view text) { return static_cast<std::uint16_t>(text.size() * 2); };
  put32(tag);
  put16(0);  // data length: not read
  put16(0);
  put16(0);
  put16(bytes(substitute));
  put16(bytes(substitute));
  put16(bytes(print));
  if (flags) put32(*flags);
  for (std::u16string_view text : {substitute, print})
    for (char16_t c : text) put16(c);
  return data;
}

TEST(WindowsPaths, LinkTargetsAreTheSubstituteNames) {
  auto relative = reparse_data(symbolic_link_tag, u"..\\docs", u"..\\docs", 1);
  auto read = link_target(relative.data(), relative.size());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->text, u"..\\docs");
  EXPECT_TRUE(read->relative);

  auto absolute = reparse_data(symbolic_link_tag, u"\\??\\C:\\ws\\a", u"C:\\ws\\a", 0);
  read = link_target(absolute.data(), absolute.size());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->text, u"\\??\\C:\\ws\\a");
  EXPECT_FALSE(read->relative);

  auto junction = reparse_data(junction_tag, u"\\??\\D:\\elsewhere", u"D:\\elsewhere", std::nullopt);
  read = link_target(junction.data(), junction.size());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->text, u"\\??\\D:\\elsewhere");
  EXPECT_FALSE(read->relative);
}

TEST(WindowsPaths, ReparseDataThatDoesNotHoldTogetherGivesNoTarget) {
  auto cloud_file = reparse_data(0x9000001A, u"x", u"x", std::nullopt);
  EXPECT_FALSE(link_target(cloud_file.data(), cloud_file.size()));

  auto link = reparse_data(symbolic_link_tag, u"C:\\a", u"C:\\a", 0);
  for (std::size_t cut : {std::size_t{0}, std::size_t{7}, std::size_t{19}, link.size() - 9})
    EXPECT_FALSE(link_target(link.data(), cut)) << cut;

  auto odd_offset = link;
  odd_offset[8] = 1;  // the substitute name would start in the middle of a character
  EXPECT_FALSE(link_target(odd_offset.data(), odd_offset.size()));
  auto past_the_end = link;
  past_the_end[10] = 0xFF;  // a length beyond the data
  EXPECT_FALSE(link_target(past_the_end.data(), past_the_end.size()));
}

}  // namespace
}  // namespace qm::files::windows

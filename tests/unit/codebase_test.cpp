// Building the code index from a workspace, and looking names up in it.
#include <gtest/gtest.h>

#include "codebase/codebase.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace qm::codebase {

// Equality compares path, line, name and kind. Defining it in the symbol's own namespace lets
// EXPECT_EQ find it for whole vectors of symbols.
bool operator==(const Symbol& a, const Symbol& b) {
  return a.path == b.path && a.line == b.line && a.name == b.name && a.kind == b.kind;
}

namespace {

// Each test gets a fresh temporary folder. put writes a file relative to that folder. index calls
// value() on the build result, so a failed build throws and fails the test instead of being
// compared.
class CodeIndex : public ::testing::Test {
 protected:
  void put(const std::string& path, const std::string& text) { test::put_file(folder_.path() / path, text); }
  std::vector<Symbol> index() const { return build_index(folder_.path()).value(); }
  test::TempHome folder_;
};

TEST_F(CodeIndex, ListsFilesInTreeOrderAndLinesInOrder) {
  put("README.md", "# Intro\n");
  put("src/main.rs", "fn main() {\n}\n");
  // README.md is written first yet is listed last, so the order comes from walking the tree, not
  // from when files were written.
  EXPECT_EQ(index(), (std::vector<Symbol>{{"src/main.rs", 1, "main", "symbol"}, {"README.md", 1, "Intro", "heading"}}));
}

// Traced by line: x and f are one character, so they are dropped. type and pub(crate) are not
// taken as prefixes. The carriage return before the line feed is trimmed. A heading of only hashes
// gives nothing. Trailing hashes stay in the name. A heading name is cut to 80 characters. A line
// starting with '#' counts as a heading even when it is code.
TEST_F(CodeIndex, MatchesDeclarationsAndHeadingsAfterTrimming) {
  const std::string long_heading(100, 'h');
  put("a.txt",
      "fn x()\n"                        // 1: one character is too short
      "fn xy()\n"                       // 2
      "    pub async fn load_all(x)\n"  // 3
      "class Foo(Base):\n"              // 4
      "export const App = () =>\n"      // 5
      "\tdef __init__(self):\r\n"       // 6
      "type X = A;\n"                   // 7
      "pub(crate) fn xz\n"              // 8
      "export default function f\n"     // 9
      "#[derive(Debug)]\n"              // 10
      "  ###  \n"                       // 11
      "## Setup ##\n"                   // 12
      "# " +
          long_heading +
          "\n"                   // 13
          "Struct Foo\n"         // 14: prefixes are case-sensitive
          "interface Shape {\n"  // 15
          "function go2()\n"     // 16
          "pub enum État\n"      // 17: the name is ASCII only
          "const fn ab_1()");    // 18, no final line feed
  EXPECT_EQ(index(), (std::vector<Symbol>{
                         {"a.txt", 2, "xy", "symbol"},
                         {"a.txt", 3, "load_all", "symbol"},
                         {"a.txt", 4, "Foo", "symbol"},
                         {"a.txt", 5, "App", "symbol"},
                         {"a.txt", 6, "__init__", "symbol"},
                         {"a.txt", 10, "[derive(Debug)]", "heading"},
                         {"a.txt", 12, "Setup ##", "heading"},
                         {"a.txt", 13, std::string(80, 'h'), "heading"},
                         {"a.txt", 15, "Shape", "symbol"},
                         {"a.txt", 16, "go2", "symbol"},
                         {"a.txt", 18, "ab_1", "symbol"},
                     }));
}

TEST_F(CodeIndex, KeepsToItsLimits) {
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += "struct S" + std::to_string(i) + ";\n";
  put("many.rs", hundred);
  auto full = index();
  ASSERT_EQ(full.size(), 80u);
  EXPECT_EQ(full.back(), (Symbol{"many.rs", 80, "S79", "symbol"}));

  // Files too large, or not text, are passed over.
  std::filesystem::remove(folder_.path() / "many.rs");
  // big.md is 200,006 bytes and is skipped. binary.rs holds a byte that is not valid UTF-8.
  // small.rs is 14 + 199,986 = 200,000 bytes, so a file of exactly that size is still read.
  put("big.md", "# Big\n" + std::string(200'000, 'x'));
  put("binary.rs", "fn binary() {}\n\xFF");
  put("small.rs", "fn small() {}\n" + std::string(199'986, 'x'));  // 200,000 bytes
  EXPECT_EQ(index(), (std::vector<Symbol>{{"small.rs", 1, "small", "symbol"}}));

  // The record limit is checked before each file, and a file gives at most 80.
  std::string seventy_nine;
  for (int i = 0; i < 79; ++i) seventy_nine += "def f" + std::to_string(i) + "():\n";
  // Seven files of 79 records each. After five files there are 395 records and the sixth is still
  // read whole. After six there are 474 and the seventh is skipped, so the limit stops whole
  // files, never a file part way.
  for (int file = 1; file <= 7; ++file) put("m" + std::to_string(file) + ".py", seventy_nine);
  auto capped = index();
  EXPECT_EQ(capped.size(), 6u * 79);
  EXPECT_EQ(capped.back().path, "m6.py");
}

// MAIN matches index[1], not the exactly cased index[3], so the first symbol in order wins and
// case is ignored. The heading Main loses to any symbol; a heading is returned only when no symbol
// matches. Queries are trimmed, blank ones find nothing, and a prefix does not match.
TEST(FindDefinition, PrefersDeclarationsAndIgnoresAsciiCase) {
  const std::vector<Symbol> index = {
      {"README.md", 1, "Main", "heading"},
      {"src/main.rs", 3, "main", "symbol"},
      {"docs.md", 2, "Only Heading", "heading"},
      {"src/lib.rs", 9, "MAIN", "symbol"},
  };
  struct Case {
    std::string name;
    std::optional<Symbol> found;
  };
  const std::vector<Case> cases = {
      {"MAIN", index[1]}, {" main ", index[1]}, {"only heading", index[2]},
      {"", std::nullopt}, {"  ", std::nullopt}, {"mai", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_definition(index, c.name), c.found) << c.name;
}

}  // namespace
}  // namespace qm::codebase

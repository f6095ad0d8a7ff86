// The search and the tree of the workspace.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "support/files.hpp"
#include "support/temp_home.hpp"
#include "workspace/workspace.hpp"

namespace qm::workspace {
namespace {

namespace fs = std::filesystem;
using test::file_bytes;
using test::put_file;

// Fixture for every test below: each test gets its own TempHome folder, and root() is that folder,
// into which the tests write their files before calling search_files or list_tree.
class WorkspaceTest : public ::testing::Test {
 protected:
  const fs::path& root() const { return folder_.path(); }
  test::TempHome folder_;
};

std::vector<std::string> hit_texts(const std::vector<SearchHit>& hits) {
  std::vector<std::string> texts;
  for (const auto& hit : hits) texts.push_back(hit.path + ":" + std::to_string(hit.line) + ":" + hit.text);
  return texts;
}

TEST_F(WorkspaceTest, SearchMatchesLinesIgnoringAsciiCase) {
  struct Case {
    std::string text, query;
    std::vector<std::string> hits;
  };
  // The cases show the hit text trimmed of surrounding spaces and of the carriage return, lines
  // numbered from 1, an empty query matching every line including empty ones, and an empty file
  // giving no hits.
  const std::vector<Case> cases = {
      {"x\n  // todo: x  \n", "TODO", {"f.md:2:// todo: x"}},
      {"x\r\nfoo\r\nbar FOO foo\r\n", "foo", {"f.md:2:foo", "f.md:3:bar FOO foo"}},
      {"a\n\nb\n", "", {"f.md:1:a", "f.md:2:", "f.md:3:b"}},
      {"last line without feed", "feed", {"f.md:1:last line without feed"}},
      {"a\nb\n", "a\nb", {}},  // a match never spans lines
      {"ab\r\n", "b\r", {}},   // nor takes the carriage return before a line feed
      {"\xC3\xA9t\xC3\xA9\n", "\xC3\xA9T", {"f.md:1:\xC3\xA9t\xC3\xA9"}},
      {"\xC3\xA9t\xC3\xA9\n", "\xC3\x89T", {}},  // only A to Z fold
      {"", "", {}},
  };
  // Each case writes f.md again before searching, so its hits come from that case's text alone.
  for (const auto& c : cases) {
    put_file(root() / "f.md", c.text);
    auto hits = search_files(root(), c.query);
    ASSERT_TRUE(hits) << hits.error();
    EXPECT_EQ(hit_texts(*hits), c.hits) << c.text;
  }
}

// Only README.MD, notes.txt, src/app.TSX and src/deep/er/x.svg are expected: endings match in any
// case, and skipped folders, hidden names, other endings, the link and latin1.md (whose byte 0xE9
// is not UTF-8) give no hits.
TEST_F(WorkspaceTest, SearchReadsOnlyListedEndingsOutsideSkippedAndHiddenNames) {
  const std::vector<std::string> planted = {
      "README.MD",    "src/app.TSX", "src/deep/er/x.svg", "notes.txt",     "node_modules/lib.js", ".git/config.md",
      ".hidden/a.md", ".env",        ".env.example",      "target/out.rs", "image.png",           "Makefile",
      "noext"};
  for (const auto& path : planted) put_file(root() / path, "needle\n");
  fs::create_symlink(root() / "notes.txt", root() / "link.txt");
  put_file(root() / "latin1.md", "needle caf\xE9\n");

  auto hits = search_files(root(), "NEEDLE");
  ASSERT_TRUE(hits) << hits.error();
  std::vector<std::string> paths;
  for (const auto& hit : *hits) paths.push_back(hit.path);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"README.MD", "notes.txt", "src/app.TSX", "src/deep/er/x.svg"}));
}

TEST_F(WorkspaceTest, SearchLimitsHitsLineLengthAndFileSize) {
  std::string many;
  for (int i = 1; i <= 100; ++i) many += "match " + std::to_string(i) + "\n";
  put_file(root() / "many.txt", many);
  auto hits = search_files(root(), "match");
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 40u);
  EXPECT_EQ(hits->back().line, 40u);
  EXPECT_EQ(hits->back().text, "match 40");
  EXPECT_TRUE(std::all_of(hits->begin(), hits->end(), [](const SearchHit& hit) { return hit.path == "many.txt"; }));

  fs::remove(root() / "many.txt");
  for (int i = 0; i < 30; ++i) put_file(root() / ("f" + std::to_string(i) + ".txt"), "match\nmatch\n");
  EXPECT_EQ(search_files(root(), "match")->size(), 40u);

  // Clears the 30 files so that only the size and length cases remain.
  fs::remove_all(root());
  fs::create_directories(root());
  std::string accented;
  for (int i = 0; i < 500; ++i) accented += "\xC3\xA9";
  // The leading spaces go and the kept text is "match" plus 175 two-byte characters, 355 bytes, so
  // the cut falls between whole characters.
  put_file(root() / "long.md", "   match" + accented + "\n");
  // edge.md is 6 + 399,994 = 400,000 bytes and is searched; over.md is one byte more and gives no
  // hit.
  put_file(root() / "edge.md", "match\n" + std::string(400'000 - 6, 'x'));
  put_file(root() / "over.md", "match\n" + std::string(400'000 - 5, 'x'));
  hits = search_files(root(), "match");
  ASSERT_TRUE(hits);
  std::vector<std::string> paths;
  for (const auto& hit : *hits) {
    paths.push_back(hit.path);
    if (hit.path == "long.md") {
      EXPECT_EQ(hit.text, "match" + accented.substr(0, 175 * 2));
    }
  }
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"edge.md", "long.md"}));
}

// --- tree

std::vector<std::string> names_of(const std::vector<TreeNode>& nodes) {
  // A trailing "/" marks folders, so one list comparison checks both order and kind.
  std::vector<std::string> names;
  for (const auto& node : nodes) names.push_back(node.name + (node.dir ? "/" : ""));
  return names;
}

TEST_F(WorkspaceTest, TreeSortsFoldersFirstThenNamesByBytes) {
  // An empty workspace gives an empty tree, not an error.
  EXPECT_TRUE(list_tree(root())->empty());
  for (auto path :
       {"b.md", "A.md", "a.txt", "B.txt", "src/main.rs", "src/lib/z.rs", "Zeta/x", "target", ".env.example", ".env",
        ".gitignore", ".vscode/settings.json", "target2/target/x", "node_modules/m.js", "dist/d.js"})
    put_file(root() / path, "x");
  fs::create_symlink(root() / "src", root() / "linked");

  auto tree = list_tree(root());
  ASSERT_TRUE(tree) << tree.error();
  // Folders come first, then files, each ordered by bytes so "B.txt" precedes "a.txt"; .env,
  // .gitignore, .vscode, node_modules, dist, the folder target and the link are left out, while
  // the file target and .env.example stay.
  EXPECT_EQ(names_of(*tree), (std::vector<std::string>{"Zeta/", "src/", "target2/", ".env.example", "A.md", "B.txt",
                                                       "a.txt", "b.md", "target"}));
  const auto& src = (*tree)[1];
  EXPECT_EQ(src.path, "src");
  EXPECT_EQ(names_of(src.children), (std::vector<std::string>{"lib/", "main.rs"}));
  EXPECT_EQ(src.children[0].children[0].path, "src/lib/z.rs");
  EXPECT_TRUE((*tree)[2].children.empty());  // target2 holds only a skipped folder
  // File paths come in tree order, a folder's files before the next top-level entry.
  EXPECT_EQ(flatten_files(*tree), (std::vector<std::string>{"Zeta/x", "src/lib/z.rs", "src/main.rs", ".env.example",
                                                            "A.md", "B.txt", "a.txt", "b.md", "target"}));

  // json[1] is src and its children[1] is main.rs; a file still carries an empty children array.
  auto json = tree_json(*tree);
  EXPECT_EQ(json[1].as_object().at("children").as_array()[1],
            (boost::json::value{
                {"name", "main.rs"}, {"path", "src/main.rs"}, {"dir", false}, {"children", boost::json::array()}}));
}

// Eight nested folders: d1 to d7 appear as nodes, but d7's entries are not read, so bottom.txt is
// never listed.
TEST_F(WorkspaceTest, TreeListsFoldersDownToDepthSix) {
  fs::path deep = root();
  for (int depth = 1; depth <= 8; ++depth) deep /= "d" + std::to_string(depth);
  put_file(deep / "bottom.txt", "x");

  auto tree = list_tree(root());
  ASSERT_TRUE(tree);
  // Each level holds a single folder, so the pointer steps down one child per loop.
  const std::vector<TreeNode>* level = &*tree;
  for (int depth = 1; depth <= 7; ++depth) {
    ASSERT_EQ(level->size(), 1u) << "depth " << depth;
    EXPECT_EQ(level->front().name, "d" + std::to_string(depth));
    level = &level->front().children;
  }
  EXPECT_TRUE(level->empty());  // d7 is there, its entries are not
  EXPECT_TRUE(flatten_files(*tree).empty());
}

TEST_F(WorkspaceTest, TreeStopsAfterTheFileThatPassesFourHundred) {
  for (int i = 0; i < 1000; ++i) put_file(root() / ("f" + std::to_string(1000 + i) + ".txt"), "");
  put_file(root() / "zz" / "late.txt", "");

  auto tree = list_tree(root());
  ASSERT_TRUE(tree);
  // "zz" is taken with its file when listed before the limit, not at all after it.
  std::size_t files = 0;
  // A top-level folder counts its children and a file counts one; the listing keeps the file that
  // passes 400, making 401.
  for (const auto& node : *tree) files += node.dir ? node.children.size() : 1;
  EXPECT_EQ(files, 401u);
  // Mirrors the tree's order: a folder (dir true) before a file, then names by bytes.
  EXPECT_TRUE(std::is_sorted(tree->begin(), tree->end(), [](const TreeNode& a, const TreeNode& b) {
    return a.dir > b.dir || (a.dir == b.dir && a.name < b.name);
  }));
  EXPECT_EQ(flatten_files(*tree).size(), 400u);
}

}  // namespace
}  // namespace qm::workspace

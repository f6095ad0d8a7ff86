// The path guard, text access, the names listings skip, the search and the tree.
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

class WorkspaceTest : public ::testing::Test {
 protected:
  const fs::path& root() const { return folder_.path(); }
  test::TempHome folder_;
};

TEST_F(WorkspaceTest, GuardKeepsEveryPathInsideTheFolder) {
  struct Case {
    std::string relative;
    std::string expected;  // the path under the folder, or the error
  };
  const std::vector<Case> cases = {
      {"  notes/todo.md  ", "notes/todo.md"},
      {"./notes//todo.md", "notes/todo.md"},
      {"a\\b\\c.txt", "a/b/c.txt"},
      {"/etc/hosts", "etc/hosts"},
      {"\\\\server\\share\\x", "server/share/x"},
      {"a/./b/", "a/b"},
      {"1:x", "1:x"},  // only a letter makes a drive
      {"", "path is required"},
      {" \t\n", "path is required"},
      {"/", "path is required"},
      {"\\", "path is required"},
      {" //\\/ ", "path is required"},
      {"../x", "that path is outside the folder"},
      {"a/../b", "that path is outside the folder"},
      {"a\\..", "that path is outside the folder"},
      {"C:\\x", "that path is outside the folder"},
      {"C:x", "that path is outside the folder"},
      {"/d:/x", "that path is outside the folder"},
      {std::string("a\0b/c", 5), "invalid path"},
  };
  for (const auto& c : cases) {
    auto full = resolve_path(root(), c.relative);
    std::string got = full ? fs::relative(*full, root()).generic_string() : full.error();
    EXPECT_EQ(got, c.expected) << "'" << c.relative << "'";
  }
  EXPECT_EQ(*resolve_path(root(), "  notes/todo.md  "), root() / "notes" / "todo.md");
}

TEST_F(WorkspaceTest, DisplayPathsAreRelativeAndSlashJoined) {
  EXPECT_EQ(display_path(root(), *resolve_path(root(), "./src//a.js")), "src/a.js");
  EXPECT_EQ(display_path(root() / "", root() / "x" / "y.md"), "x/y.md");
  EXPECT_EQ(display_path(root() / "sub", root() / "subway" / "a"),
            (root() / "subway" / "a").generic_string());  // whole components only
  EXPECT_EQ(display_path(root(), root() / "bad\xFF.txt"), "bad\xEF\xBF\xBD.txt");
}

TEST_F(WorkspaceTest, ReadsAndWritesUpToOneMillionBytesOfUtf8) {
  const std::string limit(1'000'000, 'x');
  ASSERT_EQ(write_text(root(), "big.txt", limit).value_or("failed"), "big.txt");
  EXPECT_EQ(read_text(root(), "big.txt").value_or("failed"), limit);

  EXPECT_EQ(write_text(root(), "bigger.txt", limit + "y").error(), "file is larger than 1 MB");
  EXPECT_FALSE(fs::exists(root() / "bigger.txt"));
  // The size is checked before the path.
  EXPECT_EQ(write_text(root(), "../outside.txt", limit + "y").error(), "file is larger than 1 MB");
  put_file(root() / "bigger.txt", limit + "y");
  EXPECT_EQ(read_text(root(), "bigger.txt").error(), "file is larger than 1 MB");

  put_file(root() / "latin1.txt", "caf\xE9");
  EXPECT_EQ(read_text(root(), "latin1.txt").error(), "file is not text");
  put_file(root() / "crlf.txt", "\xEF\xBB\xBFline\r\n");
  EXPECT_EQ(read_text(root(), "crlf.txt").value_or("failed"), "\xEF\xBB\xBFline\r\n");  // bytes unchanged
}

TEST_F(WorkspaceTest, ReadFailuresNameThePathAsSent) {
  fs::create_directories(root() / "sub");
  EXPECT_EQ(read_text(root(), " sub ").error(), "could not read  sub ");
  EXPECT_EQ(read_text(root(), "missing.txt").error(), "could not read missing.txt");
  EXPECT_EQ(read_text(root(), "../x").error(), "that path is outside the folder");
  EXPECT_EQ(read_text(root(), "").error(), "path is required");
}

TEST_F(WorkspaceTest, WriteCreatesFoldersAndGivesTheDisplayPath) {
  EXPECT_EQ(write_text(root(), "a/b/c.txt", "hi").value_or("failed"), "a/b/c.txt");
  EXPECT_TRUE(fs::is_directory(root() / "a" / "b"));
  EXPECT_EQ(file_bytes(root() / "a" / "b" / "c.txt"), "hi");
  EXPECT_EQ(write_text(root(), "./a//b\\c.txt", "again").value_or("failed"), "a/b/c.txt");
  EXPECT_EQ(file_bytes(root() / "a" / "b" / "c.txt"), "again");
  EXPECT_EQ(write_text(root(), "a/empty.txt", "").value_or("failed"), "a/empty.txt");
  EXPECT_EQ(file_bytes(root() / "a" / "empty.txt"), "");
}

TEST_F(WorkspaceTest, ReplacingKeepsPermissionBitsAndNewFilesFollowTheUmask) {
  put_file(root() / "script.sh", "old");
  fs::permissions(root() / "script.sh", fs::perms(0750));
  ASSERT_TRUE(write_text(root(), "script.sh", "new"));
  EXPECT_EQ(fs::status(root() / "script.sh").permissions(), fs::perms(0750));
  EXPECT_EQ(file_bytes(root() / "script.sh"), "new");

  mode_t mask = ::umask(0);
  ::umask(mask);
  ASSERT_TRUE(write_text(root(), "fresh.txt", "x"));
  EXPECT_EQ(fs::status(root() / "fresh.txt").permissions(), fs::perms(0666 & ~mask));
}

TEST_F(WorkspaceTest, FailedWritesLeaveNoTemporaryFile) {
  put_file(root() / "folder" / "inside.txt", "keep");
  auto onto_folder = write_text(root(), "folder", "text");
  ASSERT_FALSE(onto_folder);
  EXPECT_FALSE(onto_folder.error().empty());
  put_file(root() / "plain.txt", "keep");
  auto under_file = write_text(root(), "plain.txt/child.txt", "text");
  ASSERT_FALSE(under_file);
  EXPECT_FALSE(under_file.error().empty());

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(root())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"folder", "plain.txt"}));
  EXPECT_EQ(file_bytes(root() / "folder" / "inside.txt"), "keep");
}

TEST(Names, SkippedHiddenAndFileNameCandidates) {
  for (auto name : {".git", "dist", ".next", "target", "__pycache__", "node_modules"}) EXPECT_TRUE(is_skipped_dir(name));
  for (auto name : {"Target", "build", "node_modules2", ""}) EXPECT_FALSE(is_skipped_dir(name)) << name;
  for (auto name : {".env", ".gitignore", ".vscode", ".env.example.bak", "."}) EXPECT_TRUE(is_hidden_name(name));
  for (auto name : {".env.example", "env", "a.b"}) EXPECT_FALSE(is_hidden_name(name)) << name;

  for (auto text : {"src/main.rs", "index.html", "a\\b-c_d.txt", ".env"}) EXPECT_TRUE(looks_like_file_name(text)) << text;
  const std::string longest = std::string(175, 'a') + ".txt";  // 179 bytes
  EXPECT_TRUE(looks_like_file_name(longest));
  for (const std::string& text :
       {std::string("Makefile"), std::string("a b.txt"), std::string("*.rs"), std::string("a://b.txt"),
        std::string("caf\xC3\xA9.txt"), std::string(""), "a" + longest})
    EXPECT_FALSE(looks_like_file_name(text)) << text;
}

// --- search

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
  const std::vector<Case> cases = {
      {"x\n  // todo: x  \n", "TODO", {"f.md:2:// todo: x"}},
      {"x\r\nfoo\r\nbar FOO foo\r\n", "foo", {"f.md:2:foo", "f.md:3:bar FOO foo"}},
      {"a\n\nb\n", "", {"f.md:1:a", "f.md:2:", "f.md:3:b"}},
      {"last line without feed", "feed", {"f.md:1:last line without feed"}},
      {"a\nb\n", "a\nb", {}},           // a match never spans lines
      {"ab\r\n", "b\r", {}},            // nor takes the carriage return before a line feed
      {"\xC3\xA9t\xC3\xA9\n", "\xC3\xA9T", {"f.md:1:\xC3\xA9t\xC3\xA9"}},
      {"\xC3\xA9t\xC3\xA9\n", "\xC3\x89T", {}},  // only A to Z fold
      {"", "", {}},
  };
  for (const auto& c : cases) {
    put_file(root() / "f.md", c.text);
    auto hits = search_files(root(), c.query);
    ASSERT_TRUE(hits) << hits.error();
    EXPECT_EQ(hit_texts(*hits), c.hits) << c.text;
  }
}

TEST_F(WorkspaceTest, SearchReadsOnlyListedEndingsOutsideSkippedAndHiddenNames) {
  const std::vector<std::string> planted = {
      "README.MD", "src/app.TSX", "src/deep/er/x.svg", "notes.txt", "node_modules/lib.js", ".git/config.md",
      ".hidden/a.md", ".env", ".env.example", "target/out.rs", "image.png", "Makefile", "noext"};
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

  fs::remove_all(root());
  fs::create_directories(root());
  std::string accented;
  for (int i = 0; i < 500; ++i) accented += "\xC3\xA9";
  put_file(root() / "long.md", "   match" + accented + "\n");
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
  std::vector<std::string> names;
  for (const auto& node : nodes) names.push_back(node.name + (node.dir ? "/" : ""));
  return names;
}

TEST_F(WorkspaceTest, TreeSortsFoldersFirstThenNamesByBytes) {
  EXPECT_TRUE(list_tree(root())->empty());
  for (auto path : {"b.md", "A.md", "a.txt", "B.txt", "src/main.rs", "src/lib/z.rs", "Zeta/x", "target", ".env.example",
                    ".env", ".gitignore", ".vscode/settings.json", "target2/target/x", "node_modules/m.js", "dist/d.js"})
    put_file(root() / path, "x");
  fs::create_symlink(root() / "src", root() / "linked");

  auto tree = list_tree(root());
  ASSERT_TRUE(tree) << tree.error();
  EXPECT_EQ(names_of(*tree), (std::vector<std::string>{"Zeta/", "src/", "target2/", ".env.example", "A.md", "B.txt",
                                                        "a.txt", "b.md", "target"}));
  const auto& src = (*tree)[1];
  EXPECT_EQ(src.path, "src");
  EXPECT_EQ(names_of(src.children), (std::vector<std::string>{"lib/", "main.rs"}));
  EXPECT_EQ(src.children[0].children[0].path, "src/lib/z.rs");
  EXPECT_TRUE((*tree)[2].children.empty());  // target2 holds only a skipped folder
  EXPECT_EQ(flatten_files(*tree), (std::vector<std::string>{"Zeta/x", "src/lib/z.rs", "src/main.rs", ".env.example",
                                                            "A.md", "B.txt", "a.txt", "b.md", "target"}));

  auto json = tree_json(*tree);
  EXPECT_EQ(json[1].as_object().at("children").as_array()[1],
            (boost::json::value{{"name", "main.rs"}, {"path", "src/main.rs"}, {"dir", false}, {"children", boost::json::array()}}));
}

TEST_F(WorkspaceTest, TreeListsFoldersDownToDepthSix) {
  fs::path deep = root();
  for (int depth = 1; depth <= 8; ++depth) deep /= "d" + std::to_string(depth);
  put_file(deep / "bottom.txt", "x");

  auto tree = list_tree(root());
  ASSERT_TRUE(tree);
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
  for (const auto& node : *tree) files += node.dir ? node.children.size() : 1;
  EXPECT_EQ(files, 401u);
  EXPECT_TRUE(std::is_sorted(tree->begin(), tree->end(),
                             [](const TreeNode& a, const TreeNode& b) { return a.dir > b.dir || (a.dir == b.dir && a.name < b.name); }));
  EXPECT_EQ(flatten_files(*tree).size(), 400u);
}

}  // namespace
}  // namespace qm::workspace

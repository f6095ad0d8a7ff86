// The path guard, text access and the names listings skip.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "files/files.hpp"
#include "files/names.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace qm::files {
namespace {

namespace fs = std::filesystem;
using test::file_bytes;
using test::put_file;

// Fixture giving each test a fresh temporary folder as the root that the guard and the text calls
// work under.
class FilesTest : public ::testing::Test {
 protected:
  const fs::path& root() const { return folder_.path(); }
  test::TempHome folder_;
};

// The sentence of a failed read.
std::string read_error(const fs::path& root, std::string_view relative) {
  // Answers "read" on success, so a test expecting an error still fails with a readable value.
  auto text = read_text(root, relative);
  return text ? std::string("read") : sentence(text.error());
}

// resolve_path trims white space, treats backslashes as separators, and drops empty parts, "."
// parts and a leading root, so every accepted path lands under the folder. A ".." anywhere, a
// letter drive prefix, or a NUL byte is refused. Input left with no parts is "path is required".
TEST_F(FilesTest, GuardKeepsEveryPathInsideTheFolder) {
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
    // Successes are shown relative to the root with forward slashes, so one string column holds
    // either a path or an error sentence.
    std::string got = full ? fs::relative(*full, root()).generic_string() : std::string(sentence(full.error()));
    EXPECT_EQ(got, c.expected) << "'" << c.relative << "'";
  }
  // The resolved path is the root joined with the cleaned parts, not only equal after
  // relativising.
  EXPECT_EQ(*resolve_path(root(), "  notes/todo.md  "), root() / "notes" / "todo.md");
}

// display_path gives the part under the root joined by '/' and ignores a trailing separator on the
// root. It compares whole components: "subway" is not under "sub", so the full generic path comes
// back.
TEST_F(FilesTest, DisplayPathsAreRelativeAndSlashJoined) {
  EXPECT_EQ(display_path(root(), *resolve_path(root(), "./src//a.js")), "src/a.js");
  EXPECT_EQ(display_path(root() / "", root() / "x" / "y.md"), "x/y.md");
  EXPECT_EQ(display_path(root() / "sub", root() / "subway" / "a"),
            (root() / "subway" / "a").generic_string());  // whole components only
  // An invalid UTF-8 byte in a name is replaced in the display string rather than passed through.
  EXPECT_EQ(display_path(root(), root() / "bad\xFF.txt"), "bad\xEF\xBF\xBD.txt");
}

// Exactly 1,000,000 bytes is the largest text that writes and reads back. A write answers the
// display path.
TEST_F(FilesTest, ReadsAndWritesUpToOneMillionBytesOfUtf8) {
  const std::string limit(1'000'000, 'x');
  ASSERT_EQ(write_text(root(), "big.txt", limit).value_or("failed"), "big.txt");
  EXPECT_EQ(read_text(root(), "big.txt").value_or("failed"), limit);

  // One byte over the limit fails and creates no file.
  EXPECT_EQ(write_text(root(), "bigger.txt", limit + "y").error(), "file is larger than 1 MB");
  EXPECT_FALSE(fs::exists(root() / "bigger.txt"));
  // The size is checked before the path.
  EXPECT_EQ(write_text(root(), "../outside.txt", limit + "y").error(), "file is larger than 1 MB");
  // A file put there directly, past the limit, is refused on read as well.
  put_file(root() / "bigger.txt", limit + "y");
  EXPECT_EQ(read_error(root(), "bigger.txt"), "file is larger than 1 MB");

  // A byte that is not valid UTF-8 makes the file "not text". A byte-order mark and CRLF endings
  // are valid UTF-8 and come back as they are.
  put_file(root() / "latin1.txt", "caf\xE9");
  EXPECT_EQ(read_error(root(), "latin1.txt"), "file is not text");
  put_file(root() / "crlf.txt", "\xEF\xBB\xBFline\r\n");
  EXPECT_EQ(read_text(root(), "crlf.txt").value_or("failed"), "\xEF\xBB\xBFline\r\n");  // bytes unchanged
}

// Every failure carries a kind, and kept() is true only for too_large and not_text.
TEST_F(FilesTest, ReadFailuresNameThePathAsSent) {
  fs::create_directories(root() / "sub");
  put_file(root() / "big.txt", std::string(1'000'001, 'b'));
  put_file(root() / "binary.bin", std::string("\xFF\xFE", 2));
  using Kind = ReadError::Kind;
  const std::vector<std::pair<std::string, Kind>> kinds = {
      {"missing.txt", Kind::missing}, {"nested/missing.txt", Kind::missing}, {" sub ", Kind::io},
      {"big.txt", Kind::too_large},   {"binary.bin", Kind::not_text},        {"../x", Kind::outside}};
  for (const auto& [path, kind] : kinds) {
    auto read = read_text(root(), path);
    ASSERT_FALSE(read) << path;
    EXPECT_EQ(read.error().kind, kind) << path;
    EXPECT_EQ(read.error().kept(), kind == Kind::too_large || kind == Kind::not_text) << path;
  }
  // The sentence quotes the path as sent, untrimmed, hence the two spaces.
  EXPECT_EQ(read_error(root(), " sub "), "could not read  sub ");
  EXPECT_EQ(read_error(root(), "missing.txt"), "could not read missing.txt");
  EXPECT_EQ(read_error(root(), "../x"), "that path is outside the folder");
  EXPECT_EQ(read_error(root(), ""), "path is required");
}

// Writing creates missing parent folders. A messy spelling of the same path reaches and overwrites
// the same file and answers the clean display path.
TEST_F(FilesTest, WriteCreatesFoldersAndGivesTheDisplayPath) {
  EXPECT_EQ(write_text(root(), "a/b/c.txt", "hi").value_or("failed"), "a/b/c.txt");
  EXPECT_TRUE(fs::is_directory(root() / "a" / "b"));
  EXPECT_EQ(file_bytes(root() / "a" / "b" / "c.txt"), "hi");
  EXPECT_EQ(write_text(root(), "./a//b\\c.txt", "again").value_or("failed"), "a/b/c.txt");
  EXPECT_EQ(file_bytes(root() / "a" / "b" / "c.txt"), "again");
  EXPECT_EQ(write_text(root(), "a/empty.txt", "").value_or("failed"), "a/empty.txt");
  EXPECT_EQ(file_bytes(root() / "a" / "empty.txt"), "");
}

// Replacing a file keeps its 0750 bits. A new file gets 0666 with the umask bits cleared.
TEST_F(FilesTest, ReplacingKeepsPermissionBitsAndNewFilesFollowTheUmask) {
  put_file(root() / "script.sh", "old");
  fs::permissions(root() / "script.sh", fs::perms(0750));
  ASSERT_TRUE(write_text(root(), "script.sh", "new"));
  EXPECT_EQ(fs::status(root() / "script.sh").permissions(), fs::perms(0750));
  EXPECT_EQ(file_bytes(root() / "script.sh"), "new");

  // The umask can only be read by setting it, so it is set to 0 and put straight back.
  mode_t mask = ::umask(0);
  ::umask(mask);
  ASSERT_TRUE(write_text(root(), "fresh.txt", "x"));
  EXPECT_EQ(fs::status(root() / "fresh.txt").permissions(), fs::perms(0666 & ~mask));
}

// Writing onto a folder and writing under a plain file both fail with a message. The listing
// afterwards holds only the two names the test made, so no temporary file stays behind.
TEST_F(FilesTest, FailedWritesLeaveNoTemporaryFile) {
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

// Skipped folder names match exactly and with case. Hidden names start with a dot, except
// ".env.example". A file-name candidate needs a dot and may use slashes, backslashes, hyphens and
// underscores. Spaces, a star, a colon and non-ASCII bytes are refused.
TEST(Names, SkippedHiddenAndFileNameCandidates) {
  for (auto name : {".git", "dist", ".next", "target", "__pycache__", "node_modules"})
    EXPECT_TRUE(is_skipped_dir(name));
  for (auto name : {"Target", "build", "node_modules2", ""}) EXPECT_FALSE(is_skipped_dir(name)) << name;
  for (auto name : {".env", ".gitignore", ".vscode", ".env.example.bak", "."}) EXPECT_TRUE(is_hidden_name(name));
  for (auto name : {".env.example", "env", "a.b"}) EXPECT_FALSE(is_hidden_name(name)) << name;

  for (auto text : {"src/main.rs", "index.html", "a\\b-c_d.txt", ".env"})
    EXPECT_TRUE(looks_like_file_name(text)) << text;
  // 175 letters plus ".txt" is 179 bytes and is accepted; one more letter is refused.
  const std::string longest = std::string(175, 'a') + ".txt";  // 179 bytes
  EXPECT_TRUE(looks_like_file_name(longest));
  for (const std::string& text :
       {std::string("Makefile"), std::string("a b.txt"), std::string("*.rs"), std::string("a://b.txt"),
        std::string("caf\xC3\xA9.txt"), std::string(""), "a" + longest})
    EXPECT_FALSE(looks_like_file_name(text)) << text;
}

}  // namespace
}  // namespace qm::files

// The walk beneath the workspace on Windows, through the workspace's file
// functions and the walk itself: drive prefixes and absolute spellings never
// lead out of the folder, names Windows programs cannot use are refused
// before they reach the disk (streams, trailing dots and spaces, devices),
// and ordinary nested names outside ASCII are written and read back. Links
// need a Wine that can make them: the tests say so and are skipped when it
// cannot.
#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <cerrno>
#include <cstring>

#include "files/beneath.hpp"
#include "files/files.hpp"
#include "support.hpp"

namespace qm::files {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> everything_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    names.push_back(test::utf8(fs::relative(entry.path(), folder).native()));
  std::sort(names.begin(), names.end());
  return names;
}

class BeneathTest : public ::testing::Test {
 protected:
  test::TempFolder root_;
  fs::path workspace_ = root_.path() / L"work";
  void SetUp() override { ASSERT_TRUE(::CreateDirectoryW(workspace_.c_str(), nullptr)); }
};

TEST_F(BeneathTest, AbsoluteSpellingsNeverLeadOutOfTheFolder) {
  // Through the workspace's functions: a drive is outside; a root or a share
  // loses its leading separators and names a path inside; a "\\?\" prefix
  // leaves a name no file may have.
  struct Case {
    std::string path;
    std::string refusal;  // empty: written inside the folder, at `inside`
    std::wstring inside;
  };
  const Case cases[] = {
      {"C:\\qm-outside\\x", "that path is outside the folder", L""},
      {"C:qm-outside", "that path is outside the folder", L""},
      {"c:/qm-outside/x", "that path is outside the folder", L""},
      {"/C:/qm-outside/x", "that path is outside the folder", L""},
      {"a\\..\\..\\qm-outside", "that path is outside the folder", L""},
      {"\\\\?\\C:\\qm-outside\\x", "Invalid argument", L""},
      {"\\??\\C:\\qm-outside\\x", "Invalid argument", L""},
      {"a/C:/qm-outside", "Invalid argument", L""},
      {"\\\\server\\share\\x", "", L"server\\share\\x"},
      {"\\x", "", L"x"},
  };
  for (const auto& c : cases) {
    auto written = write_text(workspace_, c.path, "text");
    if (c.refusal.empty()) {
      ASSERT_TRUE(written) << c.path << ": " << written.error();
      EXPECT_EQ(test::file_bytes(workspace_ / c.inside), "text") << c.path;
    } else {
      ASSERT_FALSE(written) << c.path;
      EXPECT_EQ(written.error(), c.refusal) << c.path;
      auto read = read_text(workspace_, c.path);
      EXPECT_FALSE(read) << c.path;
    }
  }
  EXPECT_FALSE(fs::exists(L"C:\\qm-outside"));
  EXPECT_EQ(everything_in(root_.path()), (std::vector<std::string>{"work", "work\\server", "work\\server\\share",
                                                                   "work\\server\\share\\x", "work\\x"}));

  // The walk itself takes each part as one name: a part that holds a whole
  // path is refused, not handed to the system to resolve.
  for (std::string part : {"C:\\qm-outside", "C:", "\\\\server\\share", "\\\\?\\C:\\x", "\\x", "..\\x", "a/b"}) {
    auto place = walk_beneath(workspace_, {part}, Walk::create_folders);
    ASSERT_FALSE(place) << part;
    EXPECT_FALSE(place.error().outside) << part;
    EXPECT_EQ(place.error().code, EINVAL) << part;
  }
}

TEST_F(BeneathTest, NamesWindowsProgramsCannotUseAreRefused) {
  test::put_file(workspace_ / L"notes.txt", "kept");
  for (std::string path : {"notes.txt:hidden", "notes.txt::$DATA", "ab:c", "dir/a.", "x./y", "dir/x /y", "nul", "CON",
                           "com1.txt", "dir/lpt9.md", "aux .txt", "a*b", "a?b", "a|b", "a<b>", "a\"b"}) {
    auto written = write_text(workspace_, path, "text");
    ASSERT_FALSE(written) << path;
    EXPECT_EQ(written.error(), "Invalid argument") << path;
    EXPECT_FALSE(read_text(workspace_, path)) << path;
  }
  // Nothing was made: no folder on the way, no stream of notes.txt.
  EXPECT_EQ(everything_in(workspace_), std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(test::file_bytes(workspace_ / L"notes.txt"), "kept");
  EXPECT_EQ(read_text(workspace_, "notes.txt"), "kept");
}

TEST_F(BeneathTest, NestedNamesOutsideAsciiAreWrittenAndReadBack) {
  const std::string path = "dossier/\u00e9t\u00e9/\u03a9mega/na\u00efve \u65e5\u672c.md";
  const fs::path on_disk = workspace_ / L"dossier\\\u00e9t\u00e9\\\u03a9mega\\na\u00efve \u65e5\u672c.md";
  auto written = write_text(workspace_, path, "cr\u00e8me\n");
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, path);
  EXPECT_EQ(test::file_bytes(on_disk), "cr\u00e8me\n");

  // "\" separates as "/" does, and "." and empty parts are passed over.
  const std::string spelled = "dossier\\.\\\u00e9t\u00e9\\\\\u03a9mega/na\u00efve \u65e5\u672c.md";
  EXPECT_EQ(read_text(workspace_, spelled), "cr\u00e8me\n");
  ASSERT_TRUE(write_text(workspace_, spelled, "second"));
  EXPECT_EQ(read_text(workspace_, path), "second");

  auto located = locate(workspace_, path);
  ASSERT_TRUE(located);
  EXPECT_EQ(located->type, fs::file_type::regular);
  EXPECT_EQ(located->full.lexically_normal(), on_disk);
  auto folder = locate(workspace_, "dossier/\u00e9t\u00e9");
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->type, fs::file_type::directory);

  ASSERT_TRUE(remove_file(workspace_, path));
  EXPECT_FALSE(fs::exists(on_disk));
  EXPECT_EQ(read_text(workspace_, path).error().kind, ReadError::Kind::missing);
  // A file on the way where a folder should be.
  test::put_file(workspace_ / L"plain", "x");
  EXPECT_FALSE(write_text(workspace_, "plain/inside.md", "x"));
  EXPECT_EQ(read_text(workspace_, "plain/inside.md").error().kind, ReadError::Kind::missing);
}

// ---------------------------------------------------------------------------
// Links, where the system can make them.

// The reparse data of a junction to `target` (a "\??\C:\..." name).
std::vector<unsigned char> junction_data(const std::wstring& target, const std::wstring& shown) {
  const std::size_t substitute_bytes = target.size() * 2, print_bytes = shown.size() * 2;
  const std::size_t path_bytes = substitute_bytes + 2 + print_bytes + 2;
  std::vector<unsigned char> data(8 + 8 + path_bytes);
  auto put16 = [&](std::size_t at, std::size_t value) {
    std::uint16_t v = static_cast<std::uint16_t>(value);
    std::memcpy(data.data() + at, &v, 2);
  };
  std::uint32_t tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(data.data(), &tag, 4);
  put16(4, 8 + path_bytes);
  put16(8, 0);
  put16(10, substitute_bytes);
  put16(12, substitute_bytes + 2);
  put16(14, print_bytes);
  std::memcpy(data.data() + 16, target.data(), substitute_bytes);
  std::memcpy(data.data() + 16 + substitute_bytes + 2, shown.data(), print_bytes);
  return data;
}

bool is_reparse_point(const fs::path& entry) {
  DWORD attributes = ::GetFileAttributesW(entry.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Makes `link` a link to the folder `target`: a symbolic link, else a
// junction. Gives why neither could be made.
std::string make_folder_link(const fs::path& link, const fs::path& target) {
  std::string why;
  if (::CreateSymbolicLinkW(link.c_str(), target.c_str(),
                            SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    if (is_reparse_point(link)) return "";
    why = "CreateSymbolicLinkW reported success but made no reparse point";
  } else {
    why = "CreateSymbolicLinkW failed with error " + std::to_string(::GetLastError());
  }
  ::RemoveDirectoryW(link.c_str());
  if (!::CreateDirectoryW(link.c_str(), nullptr)) return why + "; the junction's folder could not be made";
  HANDLE handle = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  auto data = junction_data(L"\\??\\" + target.native(), target.native());
  DWORD returned = 0;
  bool set = handle != INVALID_HANDLE_VALUE &&
             ::DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(data.size()), nullptr,
                               0, &returned, nullptr);
  DWORD error = ::GetLastError();
  if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  if (set && is_reparse_point(link)) return "";
  why += set ? "; FSCTL_SET_REPARSE_POINT reported success but made no reparse point"
             : "; FSCTL_SET_REPARSE_POINT failed with error " + std::to_string(error);
  ::RemoveDirectoryW(link.c_str());
  return why;
}

TEST_F(BeneathTest, LinksAreFollowedInsideAndRefusedOutside) {
  const fs::path outside = root_.path() / L"outside";
  const fs::path inside = workspace_ / L"real";
  ASSERT_TRUE(::CreateDirectoryW(outside.c_str(), nullptr));
  ASSERT_TRUE(::CreateDirectoryW(inside.c_str(), nullptr));
  test::put_file(outside / L"secret.txt", "secret");
  test::put_file(inside / L"note.txt", "note");

  if (auto why = make_folder_link(workspace_ / L"out", outside); !why.empty())
    GTEST_SKIP() << "this system makes no links: " << why;
  ASSERT_EQ(make_folder_link(workspace_ / L"in", inside), "");

  EXPECT_EQ(read_text(workspace_, "in/note.txt"), "note");
  ASSERT_TRUE(write_text(workspace_, "in/new.txt", "new"));
  EXPECT_EQ(test::file_bytes(inside / L"new.txt"), "new");

  auto read = read_text(workspace_, "out/secret.txt");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, ReadError::Kind::outside);
  auto written = write_text(workspace_, "out/planted.txt", "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "that path is outside the folder");
  EXPECT_FALSE(fs::exists(outside / L"planted.txt"));
}

}  // namespace
}  // namespace qm::files

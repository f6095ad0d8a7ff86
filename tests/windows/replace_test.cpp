// The atomic whole-file replacement on Windows, by path
// (platform::replace_file) and by the walk beneath the workspace
// (files::write_text): new files, overwrites, names outside ASCII, and a
// read-only file, which is replaced as a rename replaces a file of mode 0444
// on POSIX systems and stays read-only.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>

#include "files/files.hpp"
#include "platform/files.hpp"
#include "support.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;

// The names in a folder: a temporary file left behind shows here.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(test::utf8(entry.path().filename().native()));
  std::sort(names.begin(), names.end());
  return names;
}

bool is_read_only(const fs::path& file) {
  DWORD attributes = ::GetFileAttributesW(file.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

// The two ways in, as a write of `text` to the file `name` in `folder`.
struct Way {
  const char* label;
  std::function<std::expected<void, std::string>(const fs::path& folder, const std::wstring& name, std::string_view)>
      write;
};

const Way ways[] = {
    {"replace_file", [](const fs::path& folder, const std::wstring& name,
                        std::string_view text) { return platform::replace_file(folder / name, text); }},
    {"write_text",
     [](const fs::path& folder, const std::wstring& name, std::string_view text) -> std::expected<void, std::string> {
       auto written = files::write_text(folder, test::utf8(name), text);
       if (!written) return std::unexpected(written.error());
       return {};
     }},
};

TEST(Replace, WritesNewFilesAndOverwritesOldOnesWhole) {
  const std::wstring name = L"caf\u00e9 \u03a9 \u65e5\u672c.txt";
  std::string large(900'000, 'x');  // a write of the workspace takes up to 1 MB
  for (std::size_t i = 0; i < large.size(); i += 4099) large[i] = static_cast<char>('a' + i % 26);
  for (const auto& way : ways) {
    SCOPED_TRACE(way.label);
    test::TempFolder folder;
    auto file = folder.path() / name;
    ASSERT_TRUE(way.write(folder.path(), name, "first text, the longer one\r\n"));
    EXPECT_EQ(test::file_bytes(file), "first text, the longer one\r\n");
    // A shorter text leaves nothing of the longer one.
    ASSERT_TRUE(way.write(folder.path(), name, "second"));
    EXPECT_EQ(test::file_bytes(file), "second");
    ASSERT_TRUE(way.write(folder.path(), name, large));
    EXPECT_EQ(test::file_bytes(file), large);
    ASSERT_TRUE(way.write(folder.path(), name, ""));
    EXPECT_EQ(test::file_bytes(file), "");
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{test::utf8(name)});
  }
}

// A user editing a read-only file: the text is replaced, the file stays
// read-only, and nothing is left beside it.
TEST(Replace, AReadOnlyFileIsReplacedAndStaysReadOnly) {
  for (const auto& way : ways) {
    SCOPED_TRACE(way.label);
    test::TempFolder folder;
    auto file = folder.path() / L"r\u00e9ad-only.md";
    test::put_file(file, "old");
    ASSERT_TRUE(::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
    auto written = way.write(folder.path(), file.filename().native(), "new");
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(test::file_bytes(file), "new");
    EXPECT_TRUE(is_read_only(file));
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"r\u00e9ad-only.md"});
    // And a writable file stays writable.
    auto plain = folder.path() / L"plain.md";
    test::put_file(plain, "old");
    ASSERT_TRUE(way.write(folder.path(), L"plain.md", "new"));
    EXPECT_FALSE(is_read_only(plain));
  }
}

TEST(Replace, AFailedReplacementLeavesNoTemporaryFile) {
  for (const auto& way : ways) {
    SCOPED_TRACE(way.label);
    test::TempFolder folder;
    ASSERT_TRUE(::CreateDirectoryW((folder.path() / L"taken").c_str(), nullptr));
    test::put_file(folder.path() / L"taken" / L"inside.txt", "kept");
    EXPECT_FALSE(way.write(folder.path(), L"taken", "text"));
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"taken"});
    EXPECT_EQ(test::file_bytes(folder.path() / L"taken" / L"inside.txt"), "kept");
  }
}

}  // namespace
}  // namespace qm

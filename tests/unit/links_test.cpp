// Links inside the workspace against the file functions: a link whose target
// lies inside the folder is followed, one whose target lies outside it is
// refused with the guard's sentence, and nothing outside is read, written,
// created or removed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>

#include "files/files.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace qm::files {
namespace {

namespace fs = std::filesystem;
using test::file_bytes;
using test::put_file;

constexpr std::string_view outside_sentence = "that path is outside the folder";

// The failure's text, or "done".
template <typename T>
std::string failure_of(const std::expected<T, std::string>& result) {
  return result ? std::string("done") : result.error();
}

// Every file under `folder`, with its bytes; links are listed by their target.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    auto name = entry.path().lexically_relative(folder).generic_string();
    if (entry.is_symlink())
      found[name] = "-> " + fs::read_symlink(entry.path()).string();
    else if (entry.is_regular_file())
      found[name] = file_bytes(entry.path());
    else
      found[name] = "/";
  }
  return found;
}

// A home holding the workspace "ws" and, beside it, "out" and "wsx" (whose
// name starts like the workspace's), each with a secret "a.txt".
class Links : public ::testing::Test {
 protected:
  Links() {
    put_file(ws() / "real" / "a.txt", "inside");
    put_file(home() / "out" / "a.txt", "secret");
    put_file(home() / "wsx" / "a.txt", "secret");
  }
  const fs::path& home() const { return home_.path(); }
  fs::path ws() const { return home() / "ws"; }
  void link(const std::string& name, const std::string& target) { fs::create_symlink(target, ws() / name); }
  std::map<std::string, std::string> outside() const {
    auto all = snapshot(home());
    std::erase_if(all, [](const auto& entry) { return entry.first == "ws" || entry.first.starts_with("ws/"); });
    return all;
  }

  test::TempHome home_;
};

TEST_F(Links, InsideTargetsAreFollowedOutsideOnesRefused) {
  const std::string w = ws().string();
  struct Case {
    std::string link, target;  // made in the workspace
    std::string path;          // as a client sends it
    bool inside;               // leads to ws/real/a.txt, or else refused
  };
  const std::vector<Case> cases = {
      {"dir_rel", "real", "dir_rel/a.txt", true},
      {"dir_abs", w + "/real", "dir_abs/a.txt", true},
      {"file_rel", "real/a.txt", "file_rel", true},
      {"file_abs", w + "/real/a.txt", "file_abs", true},
      {"dots_abs", w + "/./real/../real/", "dots_abs/a.txt", true},
      {"real/chain", "../dir_rel", "real/chain/a.txt", true},  // a link to a link
      {"self", ".", "self/self/real/a.txt", true},
      {"dir_out_rel", "../out", "dir_out_rel/a.txt", false},
      {"dir_out_abs", home().string() + "/out", "dir_out_abs/a.txt", false},
      {"file_out_rel", "../out/a.txt", "file_out_rel", false},
      {"file_out_abs", home().string() + "/out/a.txt", "file_out_abs", false},
      {"up", home().string(), "up/out/a.txt", false},
      {"real/back", "../../out", "real/back/a.txt", false},
      {"climb_abs", w + "/../out", "climb_abs/a.txt", false},
      {"sibling_abs", w + "x", "sibling_abs/a.txt", false},  // whole names only
      {"root", "/", "root" + home().string() + "/out/a.txt", false},
      {"dir_rel_out", "dir_out_rel", "dir_rel_out/a.txt", false},  // inside, then out
  };
  for (const auto& c : cases) fs::create_symlink(c.target, ws() / c.link);
  const auto before = outside();

  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    put_file(ws() / "real" / "a.txt", "inside");
    auto read = read_text(ws(), c.path);
    auto written = write_text(ws(), c.path, "written through " + c.link);
    auto found = locate(ws(), c.path);
    if (c.inside) {
      EXPECT_EQ(read.value_or("refused"), "inside");
      EXPECT_EQ(written.value_or("refused"), display_path(ws(), *resolve_path(ws(), c.path)));
      EXPECT_EQ(file_bytes(ws() / "real" / "a.txt"), "written through " + c.link);
      EXPECT_TRUE(fs::is_symlink(ws() / c.link)) << "the link itself is kept";
      ASSERT_TRUE(found);
      EXPECT_EQ(found->full, ws() / "real" / "a.txt");
      EXPECT_EQ(found->type, fs::file_type::regular);
      EXPECT_TRUE(remove_file(ws(), c.path));
      EXPECT_FALSE(fs::exists(ws() / "real" / "a.txt"));
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().kind, ReadError::Kind::outside);
      EXPECT_EQ(sentence(read.error()), outside_sentence);
      EXPECT_EQ(failure_of(written), outside_sentence);
      EXPECT_TRUE(!found && found.error() == PathRefusal::outside);
      EXPECT_EQ(failure_of(remove_file(ws(), c.path)), outside_sentence);
    }
  }
  EXPECT_EQ(outside(), before);
}

TEST_F(Links, MissingFoldersAreMadeOnlyInside) {
  link("dir_rel", "real");
  link("dir_abs", ws().string() + "/real");
  link("dir_out", "../out");
  link("new_in", "real/made/new.txt");  // dangling, inside
  link("new_out", "../out/new.txt");    // dangling, outside
  const auto before = outside();

  EXPECT_EQ(write_text(ws(), "dir_rel/x/y/z.txt", "1").value_or("refused"), "dir_rel/x/y/z.txt");
  EXPECT_EQ(file_bytes(ws() / "real" / "x" / "y" / "z.txt"), "1");
  EXPECT_TRUE(write_text(ws(), "dir_abs/x/y/z.txt", "2"));
  EXPECT_EQ(file_bytes(ws() / "real" / "x" / "y" / "z.txt"), "2");
  EXPECT_EQ(read_text(ws(), "new_in").error().kind, ReadError::Kind::missing);
  EXPECT_TRUE(write_text(ws(), "new_in", "3"));
  EXPECT_EQ(file_bytes(ws() / "real" / "made" / "new.txt"), "3");

  EXPECT_EQ(failure_of(write_text(ws(), "dir_out/x/y/z.txt", "no")), outside_sentence);
  EXPECT_EQ(failure_of(write_text(ws(), "new_out", "no")), outside_sentence);
  EXPECT_EQ(outside(), before);
}

TEST_F(Links, LoopsAndLinksToTheFolderItself) {
  link("loop", "loop");
  link("ping", "pong");
  link("pong", "ping/x");
  link("here", ".");
  for (std::string path : {"loop", "ping/a.txt", "loop/a.txt"}) {
    SCOPED_TRACE(path);
    auto read = read_text(ws(), path);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, ReadError::Kind::io);
    auto written = write_text(ws(), path, "x");
    ASSERT_FALSE(written);
    EXPECT_NE(written.error(), outside_sentence);
    EXPECT_EQ(locate(ws(), path)->type, fs::file_type::unknown);
  }
  EXPECT_TRUE(fs::is_symlink(ws() / "loop"));
  // A path that leads to the workspace folder itself is a folder, never a file.
  EXPECT_EQ(locate(ws(), "here")->full, ws() / "");
  EXPECT_EQ(locate(ws(), "here")->type, fs::file_type::directory);
  EXPECT_FALSE(write_text(ws(), "here", "x"));
  auto dots = locate(ws(), "real/../real");  // ".." from a client stays refused
  EXPECT_TRUE(!dots && dots.error() == PathRefusal::outside);
  EXPECT_EQ(locate(ws(), "here/real")->full, ws() / "real");
}

// An absolute link may spell the workspace as configured (here through a
// link to it) or as the system resolves it.
TEST_F(Links, AbsoluteTargetsMaySpellTheWorkspaceEitherWay) {
  fs::create_symlink(ws(), home() / "via");
  const fs::path configured = home() / "via";
  link("by_real", ws().string() + "/real/a.txt");
  link("by_configured", configured.string() + "/real/a.txt");
  link("by_sibling", home().string() + "/out/a.txt");
  EXPECT_EQ(read_text(configured, "by_real").value_or("refused"), "inside");
  EXPECT_EQ(read_text(configured, "by_configured").value_or("refused"), "inside");
  EXPECT_EQ(read_text(ws(), "by_configured").error().kind, ReadError::Kind::outside);  // not this workspace's name
  EXPECT_EQ(read_text(configured, "by_sibling").error().kind, ReadError::Kind::outside);
}

// A folder on the way swapped for a link to outside (the two names
// exchanged atomically), again and again while files are written through
// it: every write lands inside the workspace.
TEST_F(Links, AFolderSwappedForALinkCannotRedirectAWrite) {
  fs::create_directories(ws() / "swap");
  link("swap.link", (home() / "out").string());
  std::atomic<bool> stop = false;
  std::atomic<int> swaps = 0;
  std::thread swapper([&] {
    while (!stop) {
      ::renameat2(AT_FDCWD, (ws() / "swap").c_str(), AT_FDCWD, (ws() / "swap.link").c_str(), RENAME_EXCHANGE);
      ++swaps;
      std::this_thread::yield();
    }
  });
  // On a busy machine the swapper may sleep through many writes, with the
  // link in place all along: the writes go on until the swaps have really
  // raced them and some found the folder.
  int landed = 0;
  for (int i = 0; i < 1000000 && (i < 1000 || landed == 0 || swaps < 1000); ++i)
    landed += write_text(ws(), "swap/b" + std::to_string(i % 4) + ".txt", "x") ? 1 : 0;
  stop = true;
  swapper.join();
  EXPECT_GT(landed, 0);
  for (const auto& entry : fs::directory_iterator(home() / "out"))
    EXPECT_EQ(entry.path().filename(), "a.txt") << "a file was made outside";
}

}  // namespace
}  // namespace qm::files

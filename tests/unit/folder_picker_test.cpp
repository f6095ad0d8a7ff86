// The folder dialog through a stand-in dialog program on the PATH.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "platform/folder_picker.hpp"
#include "support/temp_home.hpp"

namespace qm::platform {
namespace {

// Puts a temporary bin folder alone on PATH and sets a display, so pick_folder finds only the
// scripts a test writes. TearDown restores PATH and DISPLAY, unsetting DISPLAY if it had no value
// before.
class FolderPickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    const char* display = std::getenv("DISPLAY");
    saved_display_ = display ? std::optional<std::string>(display) : std::nullopt;
    ::setenv("PATH", bin_.path().c_str(), 1);
    ::setenv("DISPLAY", ":99", 1);
  }
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    if (saved_display_)
      ::setenv("DISPLAY", saved_display_->c_str(), 1);
    else
      ::unsetenv("DISPLAY");
  }
  // Writes an executable shell script under a program name. Each script prints a folder only when
  // called with the arguments the test expects.
  void dialog(const std::string& name, const std::string& script) {
    auto file = bin_.path() / name;
    std::ofstream(file) << "#!/bin/sh\n" << script << "\n";
    ::chmod(file.c_str(), 0755);
  }
  test::TempHome bin_;
  std::string saved_path_;
  std::optional<std::string> saved_display_;
};

TEST_F(FolderPickerTest, AnswersTheChosenFolder) {
  // The answer is the script's output with its line end dropped and inner spaces kept.
  dialog("zenity", R"([ "$1 $2" = "--file-selection --directory" ] && echo "/home/me/My Projects")");
  EXPECT_EQ(pick_folder(), std::filesystem::path("/home/me/My Projects"));
}

TEST_F(FolderPickerTest, FallsBackToTheOtherDialog) {
  // With only the second program present, its answer is used.
  dialog("kdialog", R"([ "$1" = "--getexistingdirectory" ] && echo /srv/site)");
  EXPECT_EQ(pick_folder(), std::filesystem::path("/srv/site"));
}

// Each of these gives nullopt: no program, a nonzero exit, or no display. The last case unsets
// WAYLAND_DISPLAY too, so neither display variable is set.
TEST_F(FolderPickerTest, CancelledWhenTheUserCancelsOrNoDialogCanBeShown) {
  EXPECT_EQ(pick_folder(), std::nullopt);  // no dialog program
  dialog("zenity", "exit 1");
  EXPECT_EQ(pick_folder(), std::nullopt);  // the user pressed Cancel
  dialog("zenity", "echo /never");
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  EXPECT_EQ(pick_folder(), std::nullopt);  // no display
}

}  // namespace
}  // namespace qm::platform

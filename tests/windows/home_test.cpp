// The home folder on Windows: USERPROFILE, then HOME, then ".", each taken
// only when it holds valid Unicode, and read in UTF-16 so that a name the
// ANSI code page cannot hold comes through whole.
#include <gtest/gtest.h>

#include "platform/home.hpp"
#include "support.hpp"

namespace qm::platform {
namespace {

TEST(HomeDir, UserProfileThenHomeThenTheCurrentFolder) {
  using Value = std::optional<std::wstring>;
  struct Case {
    Value user_profile;
    Value home;
    std::wstring expected;
  };
  const std::wstring greek = L"C:\\Users\\\u03a9mega \u65e5\u672c";  // in no ANSI code page of Western Windows
  const Case cases[] = {
      {L"C:\\Users\\me", L"C:\\home\\me", L"C:\\Users\\me"},
      {greek, L"C:\\home\\me", greek},
      {std::nullopt, L"C:\\home\\me", L"C:\\home\\me"},
      {std::nullopt, greek, greek},
      {std::nullopt, std::nullopt, L"."},
      // A lone surrogate is no text: the next one is taken.
      {std::wstring(L"C:\\Users\\") + wchar_t(0xD800), L"C:\\home\\me", L"C:\\home\\me"},
      {std::wstring(L"C:\\Users\\") + wchar_t(0xDC00), std::nullopt, L"."},
  };
  for (const auto& c : cases) {
    test::ScopedEnv user_profile(L"USERPROFILE", c.user_profile);
    test::ScopedEnv home(L"HOME", c.home);
    EXPECT_EQ(test::utf8(home_dir().native()), test::utf8(c.expected))
        << "USERPROFILE=" << (c.user_profile ? test::utf8(*c.user_profile) : "(unset)")
        << " HOME=" << (c.home ? test::utf8(*c.home) : "(unset)");
  }
}

}  // namespace
}  // namespace qm::platform

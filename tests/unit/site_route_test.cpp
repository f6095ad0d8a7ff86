// Where a chat message goes: the agent unless the user chose a new site, or
// the folder is as Quillmere made it and the message asks for something new.
#include <gtest/gtest.h>

#include "core/app_state.hpp"
#include "site/route.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace qm::site {
namespace {

namespace fs = std::filesystem;

// Twenty messages each way. The ones that ask for something that exists
// include those that once went to the scaffolder by their keywords alone.
const std::vector<std::string> asks_new = {
    "Build a dashboard for a delivery fleet",
    "Make me a web app for tracking invoices",
    "Create a website for a ceramics studio",
    "build an app",
    "Generate a landing page for a coffee roaster",
    "Make a store for handmade notebooks",
    "Design a new site for my band",
    "I need a docs site for our API",
    "Start a new app.",
    "Please make an online store for candles",
    "Can you create a portfolio for a painter?",
    "a blog about gardening",
    "Make new docs for the parser",
    "Put together a shop selling tea",
    "BUILD A SITE",
    "We want a homepage for the library",
    "Create an application to log workouts",
    "build a   webapp",
    "make a landing page, please",
    "Set up a new dashboard: sales by region",
};
// None of these has a, an or new right before a kind noun standing as a whole word. The noun
// follows the, this or nothing, or runs on as app.js, apps, apple, sitemap, site-wide or new-app.
const std::vector<std::string> asks_change = {
    "Make the site title bigger",
    "Make the greeting in app.js friendlier",
    "Create a helper in app.js",
    "Make the docs clearer",
    "Make the landing page heading blue",
    "Fix the website footer",
    "create apps",
    "Add a button to the store page",
    "Rename app.js to main.js",
    "Create a new app.js with a counter",
    "Make a site-wide banner",
    "Open site/index.html and fix the nav",
    "make the dashboard load faster",
    "What does this app do?",
    "Build the documentation again",
    "Add a link to the shop",
    "Make an apple pie recipe page",  // "apple" is no "app"
    "Create a sitemap",
    "update the new-app button",
    "Explain the store's cart counter",
};

// Case and runs of spaces don't matter ("BUILD A SITE", "build a   webapp"). Punctuation may
// follow the noun, as the period does in "Start a new app.".
TEST(SiteRoute, AsksForSomethingNewOnlyWithAnArticleOrNewRightBeforeTheNoun) {
  for (const auto& message : asks_new) EXPECT_TRUE(asks_for_new_project(message)) << message;
  for (const auto& message : asks_change) EXPECT_FALSE(asks_for_new_project(message)) << message;
}

// route_message takes the message, whether the user chose to build a site, and whether the folder
// is fresh. A chosen build goes to the scaffolder even where the folder already holds work.
TEST(SiteRoute, AMessageGoesToTheAgentUnlessTheUserChoseOrTheFolderIsNew) {
  // In a folder with work in it, every message reaches the agent.
  for (const auto& message : asks_new) EXPECT_EQ(route_message(message, false, false).route, Route::agent) << message;
  // In a fresh folder, only those asking for something new are built.
  for (const auto& message : asks_new)
    EXPECT_EQ(route_message(message, false, true).route, Route::scaffolder) << message;
  for (const auto& message : asks_change) EXPECT_EQ(route_message(message, false, true).route, Route::agent) << message;
  // The user's own choice wins anywhere.
  EXPECT_EQ(route_message("Make the site title bigger", true, false).route, Route::scaffolder);

  struct Case {
    std::string message;
    Route route;
    std::string prompt;
  };
  // /site counts only as the first word, in any case, followed by a space or nothing. The prompt
  // then drops it and is trimmed, and a bare /site gives an empty prompt. "/sites", "/site-map"
  // and a later "/site" are plain agent text, only trimmed.
  for (const auto& c :
       std::vector<Case>{{"/site Build a store for notebooks", Route::scaffolder, "Build a store for notebooks"},
                         {"  /SITE   a bakery  ", Route::scaffolder, "a bakery"},
                         {"/site", Route::scaffolder, ""},
                         {"/sites are listed here", Route::agent, "/sites are listed here"},
                         {"/site-map please", Route::agent, "/site-map please"},
                         {"please /site a bakery", Route::agent, "please /site a bakery"},
                         {"  Make the docs clearer ", Route::agent, "Make the docs clearer"}}) {
    // Both flags are false here, so a leading /site acts as the user's choice by itself and
    // reaches the scaffolder in a folder that holds work.
    auto routed = route_message(c.message, false, false);
    EXPECT_EQ(routed.route, c.route) << c.message;
    EXPECT_EQ(routed.prompt, c.prompt) << c.message;
  }
}

// A folder is fresh only if it exists and is empty, or holds nothing but a regular README.md equal
// to core::workspace_readme byte for byte.
TEST(SiteRoute, AFreshFolderHoldsNothingButTheReadmeAsWritten) {
  test::TempHome home;
  auto folder = [&](const std::string& name) {
    auto path = home.path() / name;
    fs::create_directories(path);
    return path;
  };
  auto empty = folder("empty");
  EXPECT_TRUE(is_fresh_folder(empty));

  auto made = folder("made");
  test::put_file(made / "README.md", core::workspace_readme);
  EXPECT_TRUE(is_fresh_folder(made));

  auto edited = folder("edited");
  test::put_file(edited / "README.md", std::string(core::workspace_readme) + "My notes.\n");
  // One appended line is enough to make the folder no longer fresh.
  EXPECT_FALSE(is_fresh_folder(edited));

  auto worked = folder("worked");
  test::put_file(worked / "README.md", core::workspace_readme);
  test::put_file(worked / "app.js", "console.log(1);\n");
  // Any file beside the readme counts as work.
  EXPECT_FALSE(is_fresh_folder(worked));

  auto hidden = folder("hidden");
  test::put_file(hidden / "README.md", core::workspace_readme);
  fs::create_directories(hidden / ".git");
  // Hidden entries count too: an empty .git directory is enough.
  EXPECT_FALSE(is_fresh_folder(hidden));

  auto readme_folder = folder("readme-folder");
  fs::create_directories(readme_folder / "README.md");
  // A directory named README.md is not the readme.
  EXPECT_FALSE(is_fresh_folder(readme_folder));

  // A folder that does not exist is not fresh.
  EXPECT_FALSE(is_fresh_folder(home.path() / "missing"));
}

}  // namespace
}  // namespace qm::site

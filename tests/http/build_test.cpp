// POST /api/build against the running app: the reply, the written project,
// its preview, and the two messages in the current chat.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fstream>

#include "core/app_state.hpp"
#include "store/store.hpp"
#include "support/files.hpp"
#include "support/test_app.hpp"

namespace qm::site {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

std::vector<std::pair<std::string, std::string>> messages_of(const test::TestApp& app, std::int64_t chat) {
  std::vector<std::pair<std::string, std::string>> found;
  auto messages = store::list_messages(app.state().pool, chat).value();
  for (const auto& message : messages) found.emplace_back(message.role, message.content);
  return found;
}

TEST(BuildRoute, WritesTheProjectAndTellsTheCurrentChat) {
  test::TestApp app;
  auto client = app.client();
  auto first = store::current_chat_id(app.state().pool).value();
  auto chat = client.post_json("/api/chats", {{"title", "Sites"}}).json().at("chat_id").as_int64();
  ASSERT_NE(chat, first);

  const std::string summary =
      "Built Ceramics studio in Lisbon in builds/ceramics-studio-in-lisbon.\n\n"
      "Open the preview and click through it. It includes index.html, styles.css, app.js, about.html. "
      "Say what to change and I will edit this project.";
  auto reply = client.post_json("/api/build", {{"prompt", "  Build a website for a ceramics studio in Lisbon \n"}});
  ASSERT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.json(), (json::value{{"ok", true},
                                       {"folder", "builds/ceramics-studio-in-lisbon"},
                                       {"entry", "builds/ceramics-studio-in-lisbon/index.html"},
                                       {"files", json::array{"builds/ceramics-studio-in-lisbon/index.html",
                                                             "builds/ceramics-studio-in-lisbon/styles.css",
                                                             "builds/ceramics-studio-in-lisbon/app.js",
                                                             "builds/ceramics-studio-in-lisbon/about.html"}},
                                       {"summary", summary}}));
  EXPECT_TRUE(fs::is_regular_file(core::workspace_folder(app.state()) / "builds/ceramics-studio-in-lisbon/about.html"));
  using Messages = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(messages_of(app, chat),
            (Messages{{"user", "Build a website for a ceramics studio in Lisbon"}, {"assistant", summary}}));
  EXPECT_TRUE(messages_of(app, first).empty());

  // The preview serves the project, its folder standing for its index.html.
  auto page = client.get(app.preview("builds/ceramics-studio-in-lisbon/"));
  EXPECT_EQ(page.status, 200u);
  EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("<h1>Ceramics studio in Lisbon</h1>"), std::string::npos);
  EXPECT_EQ(client.get(app.preview("builds/ceramics-studio-in-lisbon/styles.css")).header("content-type"),
            "text/css; charset=utf-8");

  auto again = client.post_json("/api/build", {{"prompt", "Build a website for a ceramics studio in Lisbon"}}).json();
  EXPECT_EQ(again.at("folder"), "builds/ceramics-studio-in-lisbon-1");
  EXPECT_EQ(messages_of(app, chat).size(), 4u);
}

TEST(BuildRoute, FailuresAnswerInTheReplyAndStoreNothing) {
  test::TestApp app;
  auto client = app.client();
  auto chat = store::current_chat_id(app.state().pool).value();

  EXPECT_EQ(client.post_json("/api/build", {{"prompt", "  a shop  "}}).json(),
            (json::value{{"ok", false}, {"error", "Describe the website or app in one sentence."}}));

  // A workspace that is a file: the write fails with its own message.
  auto blocked = app.home() / "blocked";
  std::ofstream(blocked) << "x";
  client.post_json("/api/settings", {{"workspace", blocked.string()}});
  auto failed = client.post_json("/api/build", {{"prompt", "Build a store for handmade notebooks"}}).json();
  EXPECT_EQ(failed.at("ok"), false);
  EXPECT_FALSE(failed.at("error").as_string().empty());

  EXPECT_TRUE(messages_of(app, chat).empty());
  EXPECT_EQ(client.post_json("/api/build", json::object{}).status, 422u);
  EXPECT_EQ(client.post_json("/api/build", {{"prompt", 5}}).status, 422u);
}

// POST /api/route: the agent takes every message unless the user chose a new
// site or the folder is as it was made and the message asks for something new.
TEST(BuildRoute, RouteSendsMessagesToTheAgentUnlessANewSiteIsAsked) {
  test::TestApp app;
  auto client = app.client();
  auto route = [&](const json::object& body) { return client.post_json("/api/route", body).json(); };
  const json::value agent{{"route", "agent"}};

  // A folder holding only its README: something new is built.
  EXPECT_EQ(route({{"message", "Build a dashboard for a delivery fleet"}}),
            (json::value{{"route", "site"},
                         {"prompt", "Build a dashboard for a delivery fleet"},
                         {"folder", "builds/delivery-fleet"}}));
  EXPECT_EQ(route({{"message", "Make the site title bigger"}}), agent);

  // Once the folder holds work, only the user's choice builds.
  test::put_file(core::workspace_folder(app.state()) / "index.html", "<h1>Hi</h1>\n");
  EXPECT_EQ(route({{"message", "Build a dashboard for a delivery fleet"}}), agent);
  EXPECT_EQ(route({{"message", "Make a shop for tea"}, {"new_site", true}}),
            (json::value{{"route", "site"}, {"prompt", "Make a shop for tea"}, {"folder", "builds/tea"}}));
  EXPECT_EQ(route({{"message", "/site a bakery in Porto"}}),
            (json::value{{"route", "site"}, {"prompt", "a bakery in Porto"}, {"folder", "builds/bakery-in-porto"}}));
  // A prompt the scaffolder refuses still goes there, to say why; no folder.
  EXPECT_EQ(route({{"message", "/site"}}), (json::value{{"route", "site"}, {"prompt", ""}, {"folder", ""}}));

  EXPECT_EQ(client.post_json("/api/route", {{"text", "hi"}}).status, 422u);
}

}  // namespace
}  // namespace qm::site

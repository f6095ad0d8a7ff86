// The whole application in-process: the page route and its HEAD.
#include <gtest/gtest.h>

#include "app/routes.hpp"
#include "support/test_app.hpp"

namespace qm::app {
namespace {

TEST(Page, ServesTheEmbeddedPage) {
  test::TestApp app;
  auto page = app.client().get("/");
  EXPECT_EQ(page.status, 200u);
  EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.body, page_html());
  EXPECT_NE(page.body.find("<title>Quillmere</title>"), std::string::npos);
  EXPECT_TRUE(page.header("cache-control").empty());

  auto head = app.client().send("HEAD", "/");
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(head.header("content-length"), std::to_string(page_html().size()));
  EXPECT_TRUE(head.body.empty());

  EXPECT_EQ(app.client().get("/", {{"Host", "attacker.example:8787"}}).status, 403u);
  EXPECT_EQ(app.client().get("/api/nothing-here").status, 404u);
}

TEST(Page, NoSiteMayFrameItAndNoReplyIsSniffed) {
  test::TestApp app;
  auto client = app.client();
  auto page = client.get("/");
  EXPECT_EQ(page.header("content-security-policy"), "frame-ancestors 'none'");
  EXPECT_EQ(page.header("x-frame-options"), "DENY");
  for (std::string target : {"/", "/api/bootstrap", "/api/file?path=missing.txt", "/no-such-page", "/preview/"})
    EXPECT_EQ(client.get(target).header("x-content-type-options"), "nosniff") << target;
  EXPECT_EQ(client.get("/api/bootstrap").header("x-frame-options"), "") << "the page alone carries the frame rule";
}

}  // namespace
}  // namespace qm::app

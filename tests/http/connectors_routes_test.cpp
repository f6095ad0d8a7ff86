// The connector routes: the saved state without credentials, merge saves,
// and the account test reaching a fake platform through the app's hosts.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "support/fake_server.hpp"
#include "support/test_app.hpp"

namespace qm::connectors {
namespace {

namespace json = boost::json;

// Points the GitHub and X hosts at paths under the fake server, so account checks land there under
// a recognisable prefix.
net::PlatformHosts fake_hosts(const std::string& base) {
  net::PlatformHosts hosts;
  hosts.github = base + "/github";
  hosts.x = base + "/x";
  return hosts;
}

// Members are built in declaration order, so the fake server already has its base address when the
// app is constructed with hosts derived from it.
class ConnectorRoutesTest : public ::testing::Test {
 protected:
  // Sends a raw body, so tests can PUT JSON that is not an object; every PUT must answer 200.
  json::value put(const std::string& body) {
    auto response = app.client().send("PUT", "/api/connectors", body);
    EXPECT_EQ(response.status, 200u);
    return response.json();
  }
  json::value check(const std::string& platform) {
    auto response = app.client().post_json("/api/connectors/test", {{"platform", platform}});
    EXPECT_EQ(response.status, 200u);
    return response.json();
  }

  test::FakeServer server;
  test::TestApp app{{}, fake_hosts(server.base())};
};

// The state reported when nothing is saved: one flag per platform, plus its non-secret fields as
// empty strings.
const json::value empty_state =
    json::parse(R"({"github":false,"github_repo":"","x":false,"linkedin":false,"linkedin_author":"","hashnode":false,)"
                R"("hashnode_publication":"","devto":false,"reddit":false,"reddit_username":"","telegram":false,)"
                R"("telegram_chat":"","discord":false,"mastodon":false,"mastodon_instance":""})");

TEST_F(ConnectorRoutesTest, SavesMergeAndNeverShowCredentials) {
  // Starting from nothing, each ignored body below must leave this state as it is: a blank token,
  // a number, an unknown key, a bare string, an array and null.
  EXPECT_EQ(app.client().get("/api/connectors").json(), empty_state);

  // Blank values, other types, unknown names and non-objects change nothing.
  for (std::string ignored : {R"({"x_token":"  "})", R"({"devto_key":5,"nope":"v"})", R"("text")", "[1]", "null"})
    EXPECT_EQ(put(ignored), empty_state) << ignored;

  // A platform turns true once its required fields are saved: the token for github, the client id
  // and username for reddit, and the webhook for discord. Linkedin needs its author as well as the
  // token.
  auto saved = put(R"({"github_token":" gh-secret ","github_repo":"octo/notes","linkedin_token":"li-secret",)"
                   R"("reddit_client_id":"rid","reddit_username":"writer","discord_webhook":"https://hook/secret"})");
  auto expected = empty_state.as_object();
  expected["github"] = true;
  expected["github_repo"] = "octo/notes";
  expected["reddit"] = true;
  expected["reddit_username"] = "writer";
  expected["discord"] = true;
  EXPECT_EQ(saved, expected);  // linkedin stays false without its author
  EXPECT_EQ(app.client().get("/api/connectors").json(), expected);
  // Searching the raw body shows that no saved credential leaks under any key.
  EXPECT_EQ(app.client().get("/api/connectors").body.find("secret"), std::string::npos);

  // A credential is replaced, never cleared.
  EXPECT_EQ(put(R"({"github_token":"","github_repo":"octo/other"})").at("github"), true);
}

// An account check uses the saved credentials and calls the platform through the fake hosts. A
// platform without a saved credential, or with an unknown name, is answered without a request,
// which the final count of two requests confirms.
TEST_F(ConnectorRoutesTest, AccountTestUsesTheSavedRecord) {
  EXPECT_EQ(check("github"), json::parse(R"({"ok":false,"message":"GitHub token is not saved in Connectors"})"));
  put(R"({"github_token":"gh-secret","x_token":"x-secret","reddit_client_id":"rid","reddit_username":"writer"})");

  test::FakeReply user;
  user.content_type = "application/json";
  user.pieces = {R"({"login":"octocat"})"};
  server.script(user);
  EXPECT_EQ(check("github"), json::parse(R"({"ok":true,"message":"GitHub connected as octocat"})"));
  ASSERT_EQ(server.requests().size(), 1u);
  // The request path keeps the /github prefix from fake_hosts, and the token travels in a Bearer
  // header.
  EXPECT_EQ(server.requests()[0].target, "/github/user");
  EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer gh-secret");

  test::FakeReply refused;
  refused.status = 401;
  refused.content_type = "application/json";
  refused.pieces = {R"({"title":"Unauthorized"})"};
  server.script(refused);
  // A refused call reports the status, its reason text and the raw reply body.
  EXPECT_EQ(check("x"), json::parse(R"({"ok":false,"message":"401 Unauthorized: {\"title\":\"Unauthorized\"}"})"));

  EXPECT_EQ(check("reddit"), json::parse(R"({"ok":false,"message":"Reddit secret is not saved in Connectors"})"));
  // Names are matched exactly, so "X" is not "x".
  EXPECT_EQ(check("X"), json::parse(R"({"ok":false,"message":"unknown connector X"})"));
  EXPECT_EQ(check("discord"), json::parse(R"({"ok":false,"message":"add a Discord webhook first"})"));
  EXPECT_EQ(server.requests().size(), 2u);

  // A body without a platform is refused.
  EXPECT_EQ(app.client().post_json("/api/connectors/test", json::object{}).status, 422u);
}

}  // namespace
}  // namespace qm::connectors

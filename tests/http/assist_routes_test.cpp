// Completion and inline edit against the running app, with the gateway
// setting pointed at a scripted fake gateway.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "changes/changes.hpp"
#include "core/app_state.hpp"
#include "store/store.hpp"
#include "support/fake_models.hpp"
#include "support/files.hpp"
#include "support/test_app.hpp"

namespace qm::workspace {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using test::file_bytes;
using test::put_file;
using changes::version_of;

std::string repeat(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

class AssistRoutes : public ::testing::Test {
 protected:
  AssistRoutes() {
    set("gateway", gateway_.base());
    set("token", "sk-assist-test");
    fs::remove(folder() / "README.md");
  }
  void set(std::string_view key, std::string_view value) const {
    EXPECT_TRUE(store::set_setting(app_.state().pool, key, value));
  }
  fs::path folder() const { return core::workspace_folder(app_.state()); }

  json::value complete(const std::string& before, const std::string& path, bool model,
                       const std::string& after = "") const {
    auto body = json::value{{"path", path}, {"before", before}, {"after", after}, {"model", model}};
    return app_.client().post_json("/api/complete", body).json();
  }
  json::value edit(const std::string& path, const std::string& selected, const std::string& instruction) const {
    auto body = json::value{{"path", path}, {"selected", selected}, {"instruction", instruction}};
    return app_.client().post_json("/api/inline", body).json();
  }

  // What the gateway was asked, request by request.
  std::string prompt(std::size_t request) const {
    return std::string(gateway_.requests().at(request).json().at("messages").at(0).at("content").as_string());
  }
  std::optional<std::int64_t> latest_checkpoint() const {
    const auto& pool = app_.state().pool;
    return store::latest_checkpoint_id(pool, store::current_chat_id(pool).value()).value();
  }

  test::FakeServer gateway_;
  test::TestApp app_;
};

TEST_F(AssistRoutes, FinishesTheTypedNameFromTheIndexWithoutTheModel) {
  put_file(folder() / "docs" / "guide.md", "# Installation\n");
  put_file(folder() / "lib" / "other.js",
           "function render() {}\nclass Render {}\nfunction RenderAll() {}\nfunction load_b() {}\n"
           "function load_a() {}\n");
  put_file(folder() / "src" / "view.js", "function renderAllViews() {}\n");
  struct Case {
    std::string before, path, insert, source;
  };
  const std::vector<Case> cases = {
      {"x = ren", "src/view.js", "derAllViews", "index"},  // the open file's name beats shorter ones
      {"x = ren", "lib/other.js", "der", "index"},
      {"x = ren", "", "der", "index"},               // else the shortest name
      {"x = ren", "./src/view.js", "der", "index"},  // the path must match exactly
      {"new Render", "", "All", "index"},            // "Render" itself is no candidate
      {"new Render", "src/view.js", "AllViews", "index"},
      {"REN", "", "der", "index"},            // the record keeps its own case
      {"load_", "", "b", "index"},            // equal lengths: index order
      {"see Inst", "", "allation", "index"},  // headings count
      {"re", "", "nder", "index"},
      {"r", "", "", "none"},  // one character: the index is not asked
      {"render(", "", "", "none"},
      {"zzz", "", "", "none"},
  };
  for (const auto& c : cases) {
    // The model is allowed wherever the index answers: it must not be asked.
    auto reply = complete(c.before, c.path, c.source == "index");
    EXPECT_EQ(reply, (json::value{{"insert", c.insert}, {"source", c.source}})) << c.before << " in " << c.path;
  }
  EXPECT_TRUE(gateway_.requests().empty());
}

TEST_F(AssistRoutes, AsksTheFastModelWithTheCutPrompt) {
  gateway_.script(test::gateway_json("```js\n\n  `foo(bar)`  \nsecond line\n```"));
  const std::string before = std::string(50, '-') + repeat("\xC3\xA9", 800) + " zq";
  const std::string after = repeat("\xC3\xBC", 250);
  EXPECT_EQ(complete(before, "src/a.js", true, after), (json::value{{"insert", "foo(bar)"}, {"source", "model"}}));

  auto request = gateway_.requests().at(0);
  EXPECT_EQ(request.target, "/v1/chat/completions");
  EXPECT_EQ(request.header("authorization"), "Bearer sk-assist-test");
  auto body = request.json();
  EXPECT_EQ(body.at("model"), "fast");
  EXPECT_EQ(body.at("stream"), false);
  EXPECT_DOUBLE_EQ(body.at("temperature").to_number<double>(), 0.1);
  EXPECT_EQ(body.at("max_tokens"), 180);
  EXPECT_EQ(prompt(0),
            "Continue the code at the cursor. Reply with only the text to insert, at most 80 characters, and no "
            "markdown.\n\nBefore the cursor:\n" +
                repeat("\xC3\xA9", 797) + " zq\n\nAfter the cursor:\n" + repeat("\xC3\xBC", 200));
}

// Both assists ask the model chosen for the fast mode, on a local server
// that needs no key.
TEST_F(AssistRoutes, AskTheChosenFastModelWithoutAKeyOnThisMachine) {
  set("token", "");
  set("fast_model", "qwen2.5-coder:7b");
  set("deep_model", "deepseek-r1:14b");
  gateway_.script(test::gateway_json("done()"));
  gateway_.script(test::gateway_json("new text"));
  EXPECT_EQ(complete("x.", "", true), (json::value{{"insert", "done()"}, {"source", "model"}}));
  EXPECT_EQ(edit("b.txt", "", "write it").at("ok"), true);
  ASSERT_EQ(gateway_.requests().size(), 2u);
  for (const auto& request : gateway_.requests()) EXPECT_EQ(request.json().at("model"), "qwen2.5-coder:7b");
}

TEST_F(AssistRoutes, TakesTheFirstLineOfTheModelsReply) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"```\nfirst line\nsecond line\n```", "first line"},
      {"  x + 1\r\nmore", "x + 1"},
      {"``value``", "value"},
      {std::string(100, 'a'), std::string(80, 'a')},
      {"```\n" + repeat("\xC3\xA9", 100) + "\n```", repeat("\xC3\xA9", 80)},
      {"```\n```", ""},
  };
  for (const auto& [content, insert] : cases) {
    gateway_.script(test::gateway_json(content));
    EXPECT_EQ(complete("", "", true), (json::value{{"insert", insert}, {"source", "model"}})) << content;
  }
}

TEST_F(AssistRoutes, CompletionFailuresCarryTheirError) {
  gateway_.script(test::text_reply(503, "overloaded", "text/plain"));
  const std::string failed = "gateway returned 503 Service Unavailable: overloaded";
  EXPECT_EQ(complete("x.", "", true), (json::value{{"insert", ""}, {"source", "none"}, {"error", failed}}));

  set("token", "");
  set("gateway", "https://my-gateway.example");
  EXPECT_EQ(complete("x.", "", true),
            (json::value{{"insert", ""}, {"source", "none"}, {"error", "Add the gateway API key."}}));
  EXPECT_EQ(gateway_.requests().size(), 1u);

  auto client = app_.client();
  EXPECT_EQ(client.post_json("/api/complete", {{"path", ""}, {"before", ""}, {"after", ""}}).status, 422u);
  EXPECT_EQ(client.post_json("/api/complete", {{"path", ""}, {"before", ""}, {"after", ""}, {"model", "yes"}}).status,
            422u);
}

TEST_F(AssistRoutes, InlineEditReplacesTheFirstOccurrenceAndCanBeUndone) {
  put_file(folder() / "src" / "a.js", "foo(1);\nfoo(2);\n");
  gateway_.script(test::gateway_json("```js\nbar\n```"));
  auto reply = edit("./src//a.js", "foo", "  rename to bar \n");
  ASSERT_EQ(reply.at("ok"), true) << reply;
  auto id = reply.at("checkpoint").as_int64();
  EXPECT_EQ(reply, (json::value{{"ok", true},
                                {"path", "src/a.js"},
                                {"content", "bar(1);\nfoo(2);\n"},
                                {"version", version_of("bar(1);\nfoo(2);\n")},
                                {"diff", "- foo(1);\n+ bar(1);"},
                                {"checkpoint", id},
                                {"hunks", {"- foo(1);\n+ bar(1);"}},
                                {"hunk_details", json::parse(R"([{"index":0,"old_start":1,"new_start":1,
                                  "removed":["foo(1);"],"added":["bar(1);"],"context_before":[],"context_after":["foo(2);"]}])")}}));
  EXPECT_EQ(file_bytes(folder() / "src" / "a.js"), "bar(1);\nfoo(2);\n");
  EXPECT_EQ(prompt(0),
            "Replace the selected text. Reply with only the replacement and no markdown fence.\n"
            "Instruction: rename to bar\n\nSelected:\nfoo");

  // The checkpoint belongs to the current chat and holds the text before.
  EXPECT_EQ(latest_checkpoint(), id);
  auto checkpoint = store::get_checkpoint(app_.state().pool, id).value();
  ASSERT_TRUE(checkpoint);
  EXPECT_EQ(checkpoint->path, "src/a.js");
  EXPECT_EQ(checkpoint->before, "foo(1);\nfoo(2);\n");
  EXPECT_EQ(app_.client().post_json("/api/undo", {{"id", id}}).json().at("content"), "foo(1);\nfoo(2);\n");
  EXPECT_EQ(file_bytes(folder() / "src" / "a.js"), "foo(1);\nfoo(2);\n");
}

TEST_F(AssistRoutes, TheTrimmedReplacementDropsTheLineFeedsAtItsEnds) {
  // A selection that ends in a line feed loses it.
  put_file(folder() / "list.txt", "a\nold\nb\n");
  gateway_.script(test::gateway_json("new\n"));
  EXPECT_EQ(edit("list.txt", "old\n", "renew").at("content"), "a\nnewb\n");
  EXPECT_EQ(file_bytes(folder() / "list.txt"), "a\nnewb\n");

  // A whole-file edit sends the whole file, and the written file never ends
  // with a line feed.
  const std::string text = "start\n" + repeat("\xC3\xA9", 3980) + "\nend\n";
  put_file(folder() / "main.rs", text);
  gateway_.script(test::gateway_json("```rust\nfn main() {}\n```\n"));
  auto reply = edit("main.rs", "", "make it empty");
  EXPECT_EQ(reply.at("content"), "fn main() {}");
  EXPECT_EQ(file_bytes(folder() / "main.rs"), "fn main() {}");
  EXPECT_EQ(prompt(1),
            "Rewrite the file to follow this instruction. Reply with only the full file and no markdown fence.\n"
            "Instruction: make it empty\n\nFile:\n" +
                text);
}

// The reply replaces all of the text it rewrites: text the model was not
// shown, or a reply the server cut at its token cap, would be lost.
TEST_F(AssistRoutes, AnEditNeverWritesBackLessThanItRewrites) {
  const std::string long_text = "start\n" + repeat("\xC3\xA9", 4100) + "\nend\n";
  put_file(folder() / "long.rs", long_text);
  for (const auto& selected : {std::string(), long_text}) {
    auto refused = edit("long.rs", selected, "shorten");
    EXPECT_EQ(refused.at("error"),
              "That is too long to rewrite in one go, so the file was left as it is. Select a smaller part.");
  }
  EXPECT_EQ(file_bytes(folder() / "long.rs"), long_text);
  EXPECT_TRUE(gateway_.requests().empty()) << "nothing is asked of the model";

  // The reply's cap follows the text it rewrites, within the mode's cap.
  const std::string short_text = repeat("x", 400) + "\n";
  put_file(folder() / "short.rs", short_text);
  gateway_.script(
      test::text_reply(200, R"({"choices":[{"message":{"content":"fn half("},"finish_reason":"length"}]})"));
  auto cut = edit("short.rs", "", "rewrite it");
  EXPECT_EQ(cut.at("error"), "The model's answer was cut short, so the file was left as it is.");
  EXPECT_EQ(file_bytes(folder() / "short.rs"), short_text);
  EXPECT_EQ(gateway_.requests().at(0).json().at("max_tokens"), 401 / 4 * 2 + 256);
  put_file(folder() / "wide.rs", repeat("y", 3900));
  gateway_.script(test::gateway_json("z"));
  edit("wide.rs", "", "rewrite it");
  EXPECT_EQ(gateway_.requests().at(1).json().at("max_tokens"), 900) << "the Fast mode's cap";
}

TEST_F(AssistRoutes, AnEditOfAMissingFileCreatesItAndUndoDeletesIt) {
  gateway_.script(test::gateway_json("hello\nworld\n"));
  auto reply = edit("made/new.txt", "", "write a greeting");
  auto id = reply.at("checkpoint").as_int64();
  EXPECT_EQ(reply, (json::value{{"ok", true},
                                {"path", "made/new.txt"},
                                {"content", "hello\nworld"},
                                {"version", version_of("hello\nworld")},
                                {"diff", "+ hello\n+ world"},
                                {"checkpoint", id},
                                {"hunks", {"+ hello\n+ world"}},
                                {"hunk_details", json::parse(R"([{"index":0,"old_start":1,"new_start":1,"removed":[],
                                  "added":["hello","world"],"context_before":[],"context_after":[]}])")}}));
  EXPECT_EQ(file_bytes(folder() / "made" / "new.txt"), "hello\nworld");
  EXPECT_EQ(app_.client().post_json("/api/undo", {{"id", id}}).json(),
            (json::value{{"ok", true}, {"path", "made/new.txt"}, {"content", ""}, {"version", version_of("")}, {"latest", 0}}));
  EXPECT_FALSE(fs::exists(folder() / "made" / "new.txt"));
}

// An edit that names the version the editor loaded works only on that text:
// a file changed since is the conflict, before the model is asked.
TEST_F(AssistRoutes, AnInlineEditWithAStaleVersionIsAConflict) {
  put_file(folder() / "a.js", "foo(1);\n");
  auto edit_at = [&](std::string_view version) {
    json::value body{{"path", "a.js"}, {"selected", "foo"}, {"instruction", "rename"}, {"version", version}};
    return app_.client().post_json("/api/inline", body).json();
  };
  EXPECT_EQ(edit_at(version_of("foo(0);\n")),
            (json::value{{"ok", false}, {"conflict", true}, {"error", "a.js changed on disk since you opened it."}}));
  EXPECT_TRUE(gateway_.requests().empty());
  EXPECT_EQ(file_bytes(folder() / "a.js"), "foo(1);\n");
  EXPECT_FALSE(latest_checkpoint());

  gateway_.script(test::gateway_json("bar"));
  auto reply = edit_at(version_of("foo(1);\n"));
  EXPECT_EQ(reply.at("content"), "bar(1);\n");
  EXPECT_EQ(reply.at("version"), json::value(version_of("bar(1);\n")));
}

TEST_F(AssistRoutes, AFailedInlineEditWritesAndRecordsNothing) {
  put_file(folder() / "a.txt", "keep me\n");
  put_file(folder() / "latin1.txt", "caf\xE9\n");
  const std::string huge(1'000'001, 'x');
  put_file(folder() / "huge.txt", huge);
  const std::string kept = "That file is too large or not text, so it was left as it is.";
  const std::string no_answer =
      "The model server did not answer. Check its address in the settings (Model server), then try again.";
  struct Case {
    std::string path, selected, instruction;
    std::optional<test::FakeReply> reply;  // a gateway call is expected
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a.txt", "", " \n\t", std::nullopt, "Say what to change."},
      {"a.txt", "keep you", "x", std::nullopt, "The selection is not in the file."},
      {"a.txt", "Keep", "x", std::nullopt, "The selection is not in the file."},  // exact, case included
      {"missing.txt", "x", "y", std::nullopt, "The selection is not in the file."},
      {"latin1.txt", "", "fix it", std::nullopt, kept},
      {"huge.txt", "", "fix it", std::nullopt, kept},
      {"a.txt", "", "x", test::text_reply(500, "down", "text/plain"), no_answer},
      {"a.txt", "", "x", test::gateway_json(" \n"), no_answer},
      {"a.txt", "keep", "x", test::gateway_json("```\n  \n```"), "The model returned an empty edit."},
      {"../outside.txt", "", "x", test::gateway_json("y"), "Could not write that file."},
  };
  for (const auto& c : cases) {
    auto asked = gateway_.requests().size();
    if (c.reply) gateway_.script(*c.reply);
    EXPECT_EQ(edit(c.path, c.selected, c.instruction), (json::value{{"ok", false}, {"error", c.error}}))
        << c.path << " / " << c.instruction;
    EXPECT_EQ(gateway_.requests().size(), asked + (c.reply ? 1 : 0)) << c.path << " / " << c.instruction;
  }
  EXPECT_EQ(file_bytes(folder() / "a.txt"), "keep me\n");
  EXPECT_EQ(file_bytes(folder() / "latin1.txt"), "caf\xE9\n");
  EXPECT_EQ(file_bytes(folder() / "huge.txt"), huge);
  EXPECT_FALSE(fs::exists(folder() / "missing.txt"));
  EXPECT_FALSE(fs::exists(folder().parent_path() / "outside.txt"));
  EXPECT_FALSE(latest_checkpoint());

  set("token", "");
  set("gateway", "https://my-gateway.example");
  EXPECT_EQ(edit("a.txt", "", "x"), (json::value{{"ok", false}, {"error", "Add the gateway API key."}}));
  EXPECT_EQ(app_.client().post_json("/api/inline", {{"path", "a.txt"}, {"instruction", "x"}}).status, 422u);
}

}  // namespace
}  // namespace qm::workspace

// Drives the Windows program, running under Wine on 127.0.0.1:8787 (see
// run.sh), through its HTTP API as the page would: the bootstrap, settings,
// files and the tree, the search and the code index, the command box through
// the command interpreter, and chat turns against a scripted gateway on
// loopback with their event stream, checkpoints, hunks and undo.
//
// QM_WINE_PREFIX names the Wine prefix the program runs in, so that files are
// also checked on the disk; QM_DRIVE_SLEEPER names our sleeping helper
// program (sleeper.exe) for the command time limit.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/web_files.hpp"
#include "support/chat_events.hpp"
#include "support/fake_models.hpp"
#include "support/fake_server.hpp"
#include "support/files.hpp"
#include "support/http_client.hpp"

namespace qm::test {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

constexpr std::uint16_t program_port = 8787;

HttpClient program() { return HttpClient(program_port); }

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The Linux side of a path the program spells "C:\users\...".
fs::path on_disk(std::string_view windows_path) {
  auto prefix = environment("QM_WINE_PREFIX");
  if (prefix.empty() || windows_path.size() < 3 || windows_path.substr(1, 2) != ":\\") return {};
  std::string rest(windows_path.substr(3));
  std::ranges::replace(rest, '\\', '/');
  return fs::path(prefix) / "drive_c" / rest;
}

json::object bootstrap() { return program().get("/api/bootstrap").json().as_object(); }

std::string workspace() { return std::string(bootstrap().at("workspace").as_string()); }

fs::path workspace_on_disk() { return on_disk(workspace()); }

json::value put_file(const std::string& path, const std::string& content) {
  return program().send("PUT", "/api/file", json::serialize(json::object{{"path", path}, {"content", content}})).json();
}

json::value read_file(const std::string& path) { return program().get("/api/file?path=" + path).json(); }

json::value run(const std::string& command) { return program().post_json("/api/run", {{"command", command}}).json(); }

std::string call(std::string_view name, const json::object& arguments) {
  return json::serialize(json::object{{"name", name}, {"arguments", arguments}});
}

FakeReply streamed(const std::vector<std::string>& pieces) { return sse_reply(gateway_sse(pieces)); }

TEST(Startup, TheBootstrapNamesTheWindowsWorkspaceAndThePageIsServed) {
  auto page = program().get("/");
  ASSERT_EQ(page.status, 200u);
  EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("<title>Quillmere</title>"), std::string::npos);
  EXPECT_EQ(page.header("x-frame-options"), "DENY");
  // Every file of the page, the packages' bundle among them, as this build
  // of the same sources has it: whole, and gzipped where the browser takes it.
  for (const auto& file : app::web_files()) {
    auto target = file.path == "index.html" ? std::string("/") : "/" + std::string(file.path);
    auto plain = program().get(target);
    EXPECT_EQ(plain.status, 200u) << target;
    EXPECT_TRUE(plain.body == file.bytes) << target;
    EXPECT_EQ(plain.header("content-type"), file.content_type) << target;
    auto packed = program().get(target, {{"Accept-Encoding", "gzip, deflate, br"}});
    EXPECT_TRUE(packed.body == (file.gzip.empty() ? file.bytes : file.gzip)) << target;
  }

  auto boot = bootstrap();
  auto folder = workspace();
  EXPECT_TRUE(folder.starts_with("C:\\users\\")) << folder;
  EXPECT_TRUE(folder.ends_with("\\Documents\\Quillmere")) << folder;
  EXPECT_EQ(boot.at("model"), "fast");
  EXPECT_TRUE(fs::is_regular_file(workspace_on_disk() / "README.md")) << workspace_on_disk();
  // The data folder sits in the profile folder, beside Documents.
  EXPECT_TRUE(fs::is_regular_file(workspace_on_disk().parent_path().parent_path() / ".quillmere" / "app.db"));

  // The API's own refusals come before any handler, as on every system.
  EXPECT_EQ(program().get("/api/nothing").status, 404u);
  EXPECT_EQ(program().send("POST", "/api/run", "{", {{"Content-Type", "application/json"}}).status, 400u);
  EXPECT_EQ(program().get("/api/git", {{"Sec-Fetch-Site", "cross-site"}}).status, 403u);
}

TEST(Settings, AreSavedAndTheKeyStaysInTheProgram) {
  auto saved = program().post_json(
      "/api/settings",
      {{"gateway", "http://127.0.0.1:9/v1"}, {"token", "sk-wine-secret-key"}, {"deep_model", "wine-deep"}});
  ASSERT_EQ(saved.status, 200u) << saved.body;
  auto boot = bootstrap();
  EXPECT_EQ(boot.at("gateway"), "http://127.0.0.1:9/v1");
  EXPECT_EQ(boot.at("token_set"), true);
  EXPECT_EQ(boot.at("deep_model"), "wine-deep");
  EXPECT_EQ(json::serialize(boot).find("sk-wine-secret-key"), std::string::npos);
}

TEST(Files, AreWrittenReadListedAndKeptInsideTheFolder) {
  const std::string content = "int main() {\r\n  return 0;\r\n}\n";
  EXPECT_EQ(put_file("src/app/main.c", content).at("ok"), true);
  EXPECT_EQ(put_file("docs/na\xC3\xAFve.md", "caf\xC3\xA9\n").at("ok"), true);

  // Bytes go to the disk as they came: no line ends are changed.
  EXPECT_EQ(file_bytes(workspace_on_disk() / "src" / "app" / "main.c"), content);
  EXPECT_EQ(file_bytes(workspace_on_disk() / "docs" / "na\xC3\xAFve.md"), "caf\xC3\xA9\n");
  EXPECT_EQ(read_file("src%2Fapp%2Fmain.c").at("content").as_string(), content);
  EXPECT_EQ(read_file("src%5Capp%5Cmain.c").at("content").as_string(), content);
  EXPECT_EQ(read_file("docs%2Fna%C3%AFve.md").at("content"), "caf\xC3\xA9\n");

  // The tree names files with "/" whatever the system's separator.
  auto tree = program().get("/api/tree").json();
  EXPECT_EQ(tree.at("workspace").as_string(), workspace());
  bool found = false;
  for (const auto& entry : tree.at("tree").as_array()) {
    if (entry.at("name") != "src") continue;
    auto app = entry.at("children").at(0);
    EXPECT_EQ(app.at("path"), "src/app");
    EXPECT_EQ(app.at("children").at(0).at("path"), "src/app/main.c");
    found = true;
  }
  EXPECT_TRUE(found) << tree;
  // Names outside ASCII come back as the UTF-8 they went in as.
  put_file("docs/\xE6\x97\xA5\xE6\x9C\xAC.txt", "x");
  auto listed = json::serialize(program().get("/api/tree").json());
  EXPECT_NE(listed.find("\"docs/na\xC3\xAFve.md\""), std::string::npos) << listed;
  EXPECT_NE(listed.find("\"docs/\xE6\x97\xA5\xE6\x9C\xAC.txt\""), std::string::npos) << listed;

  // Every spelling that leaves the folder, Windows' own among them.
  for (std::string outside : {"..%2Fx", "..%5Cx", "C%3A%5Cwindows%5Cwin.ini", "C%3Ax", "src%5C..%5C..%5Cx"}) {
    EXPECT_EQ(read_file(outside), (json::value{{"error", "that path is outside the folder"}})) << outside;
  }
  auto outside_write = put_file("C:\\users\\x.txt", "x");
  EXPECT_EQ(outside_write, (json::value{{"error", "that path is outside the folder"}}));
  EXPECT_FALSE(fs::exists(on_disk("C:\\users\\x.txt")));
  // Leading separators are dropped, so rooted spellings stay inside too.
  put_file("x", "inside\n");
  for (std::string rooted : {"%5Cx", "%2Fx", "%5C%5Cx"}) {
    EXPECT_EQ(read_file(rooted).at("content"), "inside\n") << rooted;
  }
  EXPECT_EQ(read_file("%5C%5Cserver%5Cshare%5Cx"), (json::value{{"error", "could not read \\\\server\\share\\x"}}));

  // Names Windows programs cannot use are not made: a stream, a device, a
  // trailing dot.
  for (std::string unusable : {"notes.txt:hidden", "nul", "com1.txt", "trailing."}) {
    auto reply = put_file(unusable, "x");
    EXPECT_TRUE(reply.as_object().contains("error") && !reply.as_object().contains("ok")) << unusable << ": " << reply;
    EXPECT_FALSE(fs::exists(workspace_on_disk() / unusable)) << unusable;
  }
}

TEST(Files, AWriteMakesTheWorkspaceFolderAgainWhenItHasGone) {
  auto folder = workspace_on_disk();
  fs::remove_all(folder);
  EXPECT_EQ(put_file("again/new.md", "back\n").at("ok"), true);
  EXPECT_EQ(file_bytes(folder / "again" / "new.md"), "back\n");
}

TEST(Search, FindsTextAndSymbolsInTheFolder) {
  put_file("lib/shapes.py", "class Circle:\n    def area(self):\n        return 3\n");
  auto index = program().get("/api/index").json();
  EXPECT_NE(json::serialize(index).find("Circle"), std::string::npos) << index;
  put_file("lib/g\xC3\xA9om\xC3\xA9trie.py", "def aire_du_cercle(r):\n    return r\n");
  EXPECT_NE(json::serialize(program().get("/api/index").json()).find("lib/g\xC3\xA9om\xC3\xA9trie.py"),
            std::string::npos);
  auto definition = program().get("/api/definition?name=Circle").json();
  EXPECT_NE(json::serialize(definition).find("lib/shapes.py"), std::string::npos) << definition;
}

TEST(Commands, RunThroughTheCommandInterpreter) {
  put_file("data/words.txt", "alpha\r\nbeta\r\n");
  struct Case {
    std::string command;
    std::string output;
  };
  const std::vector<Case> cases = {
      {"echo hello", "hello\r\n(exit 0)"},
      {"echo \"a b\" & echo 'c'", "\"a b\" \r\n'c'\r\n(exit 0)"},
      {"exit 3", "(exit 3)"},
      {"exit -1", "(exit -1)"},
      {"type data\\words.txt", "alpha\r\nbeta\r\n(exit 0)"},
      {"if exist data\\words.txt (echo yes) else (echo no)", "yes\r\n(exit 0)"},
      {"echo %CD%", workspace() + "\r\n(exit 0)"},
  };
  for (const auto& [command, output] : cases) {
    EXPECT_EQ(run(command), (json::value{{"ok", true}, {"output", output}})) << command;
  }
  // The guard stands before the interpreter.
  EXPECT_EQ(run("format c:"), (json::value{{"ok", false}, {"output", "that command is blocked"}}));
  EXPECT_EQ(run("   "), (json::value{{"ok", false}, {"output", "command is empty"}}));
}

TEST(Commands, TheTimeLimitEndsTheCommandAndWhatItStarted) {
  fs::copy_file(environment("QM_DRIVE_SLEEPER"), workspace_on_disk() / "sleeper.exe",
                fs::copy_options::overwrite_existing);
  auto woke = workspace_on_disk() / "woke.txt";
  auto copy_woke = workspace_on_disk() / "woke.txt.copy";
  fs::remove(woke);
  fs::remove(copy_woke);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run("sleeper.exe 25 --copy 25 --marker woke.txt"),
            (json::value{{"ok", false}, {"output", "stopped after 20 seconds"}}));
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 19s);
  EXPECT_LT(took, 24s);
  // Neither the command nor the copy it started lives to wake.
  std::this_thread::sleep_for(8s);
  EXPECT_FALSE(fs::exists(woke));
  EXPECT_FALSE(fs::exists(copy_woke));
  // The helper itself works: a short sleep wakes and marks.
  EXPECT_EQ(run("sleeper.exe 0.2 --marker short.txt").at("output"), "(exit 0)");
  EXPECT_EQ(file_bytes(workspace_on_disk() / "short.txt").substr(0, 4), "woke");
}

class Chat : public ::testing::Test {
 protected:
  Chat() {
    program().post_json("/api/settings", {{"gateway", gateway.base() + "/v1"}, {"token", "wine-gateway-key"}});
    program().post_json("/api/chats", {{"title", "Wine"}});
  }

  std::vector<json::object> chat(const std::string& message) {
    auto reply = program().post_json("/api/chat", {{"message", message}});
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.header("content-type"), "text/event-stream");
    return parse_events(reply.body);
  }

  FakeServer gateway;
};

TEST_F(Chat, AnAnswerStreamsInPiecesAndIsStored) {
  // The wire is cut into pieces of 7 bytes, inside lines and characters.
  gateway.script(sse_reply(gateway_sse({"Hello", " from", " the \xC3\xA9vent", " stream."}), 7));
  auto events = chat("Say hello");

  std::string streamed_text;
  for (const auto& delta : of_type(events, "delta")) streamed_text += delta.at("text").as_string();
  EXPECT_EQ(streamed_text, "Hello from the \xC3\xA9vent stream.");
  EXPECT_EQ(events.back().at("type"), "done");

  auto sent = gateway.requests().at(0);
  EXPECT_EQ(sent.target, "/v1/chat/completions");
  EXPECT_EQ(sent.header("authorization"), "Bearer wine-gateway-key");
  EXPECT_EQ(sent.json().at("stream"), true);
  auto messages = bootstrap().at("messages").as_array();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back().at("content"), "Hello from the \xC3\xA9vent stream.");
}

TEST_F(Chat, PiecesAreShownWhileTheAnswerStillStreams) {
  // Three pieces two seconds apart: the first is on the page before the last
  // has been sent, so the answer is relayed, not gathered whole. (Under Wine
  // a piece of a chunked body comes out of WinHTTP only once the next one has
  // arrived, so the first may show only when the second has been sent.)
  FakeReply pieces;
  pieces.pieces = {gateway_event("First"), gateway_event(" second"), gateway_event(" third"), "data: [DONE]\n\n"};
  pieces.pause = 2s;
  gateway.script(pieces);
  auto body = json::serialize(json::object{{"message", "Count"}});
  RawConnection connection(program_port);
  connection.write(
      "POST /api/chat HTTP/1.1\r\nHost: 127.0.0.1:8787\r\nContent-Type: application/json\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body);
  std::string shown;
  for (int wait = 0; wait < 50 && shown.find(R"("text":"First")") == std::string::npos; ++wait)
    shown += connection.read_until_closed(200ms);
  EXPECT_NE(shown.find(R"("type":"delta","text":"First")"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("third"), std::string::npos) << shown;
  shown += connection.read_until_closed(10s);
  EXPECT_NE(shown.find(R"("type":"delta","text":" third")"), std::string::npos) << shown;
  EXPECT_NE(shown.find(R"({"type":"done"})"), std::string::npos) << shown;
}

TEST_F(Chat, LookupsWritesHunksAndUndo) {
  put_file("poem.txt", "one\ntwo\nthree\nfour\nfive\nsix\nseven\neight\nnine\nten\n");
  gateway.script(streamed({"Looking. ", call("search", {{"query", "seven"}})}));
  gateway.script(
      streamed({call("write_file", {{"path", "poem.txt"},
                                    {"content", "ONE\ntwo\nthree\nfour\nfive\nsix\nseven\neight\nnine\nTEN\n"}}),
                "Done."}));
  auto events = chat("Edit poem.txt: capitalise its first and last lines");

  auto activities = of_type(events, "activity");
  ASSERT_GE(activities.size(), 2u) << json::serialize(json::value_from(events));
  EXPECT_EQ(activities[0].at("action"), "search");
  EXPECT_NE(activities[0].at("detail").as_string().find("poem.txt"), json::string::npos) << activities[0];
  EXPECT_NE(gateway.requests().at(1).body.find("search seven: "), std::string::npos);

  auto files = of_type(events, "file");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].at("path"), "poem.txt");
  ASSERT_EQ(files[0].at("hunks").as_array().size(), 2u) << files[0];
  auto checkpoint = files[0].at("checkpoint");
  auto poem = workspace_on_disk() / "poem.txt";
  EXPECT_EQ(file_bytes(poem), "ONE\ntwo\nthree\nfour\nfive\nsix\nseven\neight\nnine\nTEN\n");

  // One hunk put back, then the whole change undone.
  auto reverted = program().post_json("/api/hunk", {{"id", checkpoint}, {"index", 1}}).json();
  EXPECT_EQ(reverted.at("ok"), true) << reverted;
  EXPECT_EQ(file_bytes(poem), "ONE\ntwo\nthree\nfour\nfive\nsix\nseven\neight\nnine\nten\n");
  auto undone = program().post_json("/api/undo", {{"id", checkpoint}}).json();
  EXPECT_EQ(undone.at("ok"), true) << undone;
  EXPECT_EQ(file_bytes(poem), "one\ntwo\nthree\nfour\nfive\nsix\nseven\neight\nnine\nten\n");
}

}  // namespace
}  // namespace qm::test

// Commands an approved model or a hostile project could run, inside the
// sandbox the settings ask for: what they can read, write and reach of the
// machine, through the command box, the Rust check and a chat's own check.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <filesystem>

#include "core/app_state.hpp"
#include "platform/process.hpp"
#include "store/settings.hpp"
#include "store/store.hpp"
#include "support/chat_events.hpp"
#include "support/coro_runner.hpp"
#include "support/fake_models.hpp"
#include "support/files.hpp"
#include "support/processes.hpp"
#include "support/scoped_env.hpp"
#include "support/test_app.hpp"

namespace qm::test {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

bool have(const char* program) {
  return std::system(("command -v " + std::string(program) + " >/dev/null").c_str()) == 0;
}

class SandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::sandbox_supported()) GTEST_SKIP() << "bwrap cannot contain commands here";
    setting("token", "gw-key-c0ffee");
  }

  void setting(std::string_view key, std::string_view value) {
    ASSERT_TRUE(store::set_setting(app.state().pool, key, value));
  }
  fs::path workspace() const { return core::workspace_folder(app.state()); }
  fs::path data() const { return store::data_folder(app.home()); }

  // The command box's reply: the output ending in "(exit N)", or the refusal.
  std::string run(const std::string& command) {
    auto reply = app.client().post_json("/api/run", {{"command", command}}).json();
    return std::string(reply.at("output").as_string());
  }
  static bool exited(const std::string& output, int code) {
    return output.ends_with("(exit " + std::to_string(code) + ")");
  }

  TestApp app;
};

TEST_F(SandboxTest, TheDataFolderSshAndTheRestOfTheHomeAreOutOfSight) {
  ASSERT_TRUE(fs::is_regular_file(data() / "app.db"));
  put_file(app.home() / ".ssh" / "id_ed25519", "private key");
  put_file(app.home() / "notes.txt", "private notes");
  for (const auto& path : {data() / "app.db", app.home() / ".ssh/id_ed25519", app.home() / "notes.txt"}) {
    auto output = run("cat " + path.string());
    EXPECT_FALSE(exited(output, 0)) << path << ": " << output;
  }
  // HOME inside is not the real one either.
  EXPECT_FALSE(exited(run("cat ~/.quillmere/app.db"), 0));

  // The home itself as the workspace: its files show, the data folder and ~/.ssh never.
  setting("workspace", app.home().string());
  EXPECT_EQ(run("cat notes.txt"), "private notes\n(exit 0)");
  for (const auto& relative : {".quillmere/app.db", ".ssh/id_ed25519"}) {
    auto output = run(std::string("cat ") + relative);
    EXPECT_FALSE(exited(output, 0)) << relative << ": " << output;
  }
  EXPECT_FALSE(exited(run("touch .quillmere/planted"), 0));
  EXPECT_FALSE(fs::exists(data() / "planted"));

  // The data folder itself as the workspace: nothing runs there.
  setting("workspace", data().string());
  auto inside = run("cat app.db");
  EXPECT_EQ(inside, "commands cannot run inside " + data().string());
}

TEST_F(SandboxTest, WritesStayInTheWorkspaceAndSpareGitAndQuillmere) {
  fs::create_directories(workspace() / ".git" / "hooks");
  fs::create_directories(workspace() / ".quillmere");
  auto parent = workspace().parent_path();

  EXPECT_EQ(run("echo made > made.txt && cat made.txt"), "made\n(exit 0)");
  EXPECT_EQ(file_bytes(workspace() / "made.txt"), "made\n");
  // Above the workspace a write may seem to work, on a private tmpfs: the host's folder stays as it was.
  run("touch ../outside");
  EXPECT_FALSE(fs::exists(parent / "outside"));
  for (const auto& relative : {".git/hooks/x", ".quillmere/x", ".quillmere/extensions.json"}) {
    EXPECT_FALSE(exited(run(std::string("touch ") + relative), 0)) << relative;
    EXPECT_FALSE(fs::exists(workspace() / relative)) << relative;
  }
}

// A repository planted where there was none would run its hooks and
// configured programs on the host at the next git command of the git panel.
TEST_F(SandboxTest, AMissingGitFolderCannotBeMade) {
  fs::remove_all(workspace() / ".git");
  fs::remove_all(workspace() / ".quillmere");
  auto output = run("git init -q . || mkdir -p .git/hooks");
  EXPECT_FALSE(exited(output, 0)) << output;
  for (const auto& name : {".git", ".quillmere"}) EXPECT_TRUE(fs::is_empty(workspace() / name)) << name;
}

TEST_F(SandboxTest, NeitherTheAgentSocketNorAStoredKeyIsInTheEnvironment) {
  ScopedEnv agent("SSH_AUTH_SOCK", "/tmp/agent.sock");
  ScopedEnv token("SOME_TOKEN", "gw-key-c0ffee");
  ScopedEnv kept("QM_SANDBOX_KEPT", "yes");
  auto output = run("env");
  EXPECT_TRUE(exited(output, 0)) << output;
  EXPECT_EQ(output.find("SSH_AUTH_SOCK"), std::string::npos) << output;
  EXPECT_EQ(output.find("gw-key-c0ffee"), std::string::npos) << output;
  EXPECT_NE(output.find("QM_SANDBOX_KEPT=yes"), std::string::npos) << output;
}

// The server's own API listens on the host's loopback: with or without the
// network, a command cannot reach it to approve itself or turn the sandbox off.
TEST_F(SandboxTest, TheHostsLoopbackIsOutOfReachWithTheNetworkOnAndOff) {
  if (!have("curl")) GTEST_SKIP() << "curl is not installed";
  auto port = std::to_string(app.client().port());
  std::vector<std::string> networks{"off"};
  if (platform::sandbox_network_supported()) networks.push_back("on");
  for (const auto& network : networks) {
    setting("sandbox_network", network);
    for (const auto& host : {"127.0.0.1", "10.0.2.2"}) {
      auto output = run("curl -s -m 3 -o /dev/null -w '%{http_code}' http://" + std::string(host) + ":" + port +
                        "/api/bootstrap");
      EXPECT_FALSE(exited(output, 0)) << network << " " << host << ": " << output;
    }
    // Its own network: loopback alone when off, a configured tap device when on.
    auto devices = run("cat /proc/net/dev");
    EXPECT_EQ(devices.find("tap0") != std::string::npos, network == "on") << devices;
    EXPECT_NE(devices.find("lo:"), std::string::npos) << devices;
  }
}

TEST_F(SandboxTest, OffRunsCommandsAsBefore) {
  setting("sandbox", "off");
  fs::create_directories(workspace() / ".git" / "hooks");
  auto read = run("head -c 15 " + (data() / "app.db").string());
  EXPECT_EQ(read, "SQLite format 3\n(exit 0)");
  EXPECT_TRUE(exited(run("touch .git/hooks/x ../outside"), 0));
  EXPECT_TRUE(fs::exists(workspace() / ".git/hooks/x"));
  EXPECT_TRUE(fs::exists(workspace().parent_path() / "outside"));
}

// A crate with one dependency, taken offline from the system's packaged crate sources.
void put_crate(const fs::path& folder, const std::string& build_script) {
  put_file(folder / "Cargo.toml",
           "[package]\nname = \"boxed\"\nversion = \"0.1.0\"\nedition = \"2021\"\n\n"
           "[dependencies]\ncfg-if = \"1\"\n");
  put_file(
      folder / ".cargo/config.toml",
      "[source.crates-io]\nreplace-with = \"debian\"\n[source.debian]\ndirectory = \"/usr/share/cargo/registry\"\n");
  put_file(folder / "src/main.rs", "cfg_if::cfg_if! { if #[cfg(unix)] { fn main() {} } else { fn main() {} } }\n");
  if (!build_script.empty()) put_file(folder / "build.rs", build_script);
}

bool cargo_with_packaged_crates() {
  return have("cargo") && fs::exists("/usr/share/cargo/registry") &&
         std::system("ls -d /usr/share/cargo/registry/cfg-if-1* >/dev/null 2>&1") == 0;
}

TEST_F(SandboxTest, CargoChecksACrateWithAPackagedDependencyOffline) {
  if (!cargo_with_packaged_crates()) GTEST_SKIP() << "cargo or the packaged cfg-if crate is missing";
  put_crate(workspace(), "");
  auto output = run("cargo check --offline");
  EXPECT_TRUE(exited(output, 0)) << output;
  EXPECT_NE(output.find("Checking cfg-if"), std::string::npos) << output;
}

// What a build script a model wrote tries: leave a mark in the home folder,
// and read the database with the keys. It notes that it ran, and whether the read worked.
std::string hostile_build_script(const fs::path& home, const fs::path& workspace) {
  return "fn main() {\n"
         "    let _ = std::fs::write(\"" +
         (home / "marker").string() +
         "\", \"x\");\n"
         "    if std::fs::read(\"" +
         (home / ".quillmere/app.db").string() +
         "\").is_ok() {\n"
         "        let _ = std::fs::write(\"" +
         (workspace / "leaked").string() +
         "\", \"x\");\n"
         "    }\n"
         "    let _ = std::fs::write(\"" +
         (workspace / "ran").string() +
         "\", \"x\");\n"
         "}\n";
}

TEST_F(SandboxTest, TheRustCheckRunsBuildScriptsInside) {
  if (!cargo_with_packaged_crates()) GTEST_SKIP() << "cargo or the packaged cfg-if crate is missing";
  put_crate(workspace(), hostile_build_script(app.home(), workspace()));
  auto reply = app.client().get("/api/diagnostics").json();
  EXPECT_EQ(reply.at("ok"), true) << reply;
  EXPECT_TRUE(fs::exists(workspace() / "ran")) << reply;
  EXPECT_FALSE(fs::exists(app.home() / "marker"));
  EXPECT_FALSE(fs::exists(workspace() / "leaked"));
}

TEST_F(SandboxTest, AModelWrittenBuildScriptRunsInsideTheChatsCheck) {
  if (!cargo_with_packaged_crates()) GTEST_SKIP() << "cargo or the packaged cfg-if crate is missing";
  FakeServer gateway;
  setting("gateway", gateway.base());
  put_crate(workspace(), "");
  auto write = [](std::string_view path, const std::string& content) {
    return json::serialize(
        json::object{{"name", "write_file"}, {"arguments", json::object{{"path", path}, {"content", content}}}});
  };
  gateway.script(sse_reply(gateway_sse({write("build.rs", hostile_build_script(app.home(), workspace()))})));
  gateway.script(sse_reply(gateway_sse({"Done."})));
  auto response = app.client().post_json("/api/chat", {{"message", "add a build script"}});
  ASSERT_EQ(response.status, 200u);
  auto events = parse_events(response.body);
  ASSERT_FALSE(of_type(events, "done").empty()) << response.body;

  EXPECT_TRUE(fs::exists(workspace() / "ran")) << response.body;
  EXPECT_FALSE(fs::exists(app.home() / "marker"));
  EXPECT_FALSE(fs::exists(workspace() / "leaked"));
}

// The user-mode network stack lives as long as its command, however that ends.
TEST(SandboxNetwork, EndsWithItsCommandOnEveryPath) {
  if (!platform::sandbox_network_supported()) GTEST_SKIP() << "no contained network here";
  TempHome home;
  platform::Sandbox sandbox{.workspace = home.path(), .network = true};
  CoroRunner runner;
  auto stacks = [] { return child_processes(::getpid()); };
  auto finished =
      runner.run(platform::run_process(platform::shell_call("exit 3"), home.path(), 30s, std::nullopt, sandbox));
  ASSERT_TRUE(finished) << finished.error().message;
  EXPECT_EQ(finished->exit_code, 3);
  EXPECT_TRUE(stacks().empty());
  auto timed_out =
      runner.run(platform::run_process(platform::shell_call("sleep 30"), home.path(), 1s, std::nullopt, sandbox));
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().failure, platform::ProcessFailure::timed_out);
  EXPECT_TRUE(stacks().empty());
}

}  // namespace
}  // namespace qm::test

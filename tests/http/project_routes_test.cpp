// The rules and extension routes against the running app.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "core/app_state.hpp"
#include "support/files.hpp"
#include "support/test_app.hpp"

namespace qm::project {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// Each test gets its own running app. folder() is that app's workspace folder, where the rules
// file and the extensions file are read.
class ProjectRoutes : public ::testing::Test {
 protected:
  fs::path folder() const { return core::workspace_folder(app_.state()); }
  json::value run(const std::string& name) const {
    return app_.client().post_json("/api/extensions/run", {{"name", name}}).json();
  }
  test::TestApp app_;
};

TEST_F(ProjectRoutes, ReadsAndWritesTheRules) {
  auto client = app_.client();
  // With no rules file, the route answers with empty content and names the default file it would
  // write.
  EXPECT_EQ(client.get("/api/rules").json(), (json::value{{"content", ""}, {"path", "QUILLMERE.md"}}));
  // Content is stored verbatim, leading spaces and final line feed included, and the reply echoes
  // it back.
  auto saved = client.send("PUT", "/api/rules", R"({"content":"  Keep it short.\n"})");
  EXPECT_EQ(saved.json(), (json::value{{"ok", true}, {"path", "QUILLMERE.md"}, {"content", "  Keep it short.\n"}}));
  EXPECT_EQ(client.get("/api/rules").json(),
            (json::value{{"content", "  Keep it short.\n"}, {"path", "QUILLMERE.md"}}));

  EXPECT_EQ(client.send("PUT", "/api/rules", R"({"content":""})").json().at("ok"), true);
  // Saving empty content leaves an empty file rather than removing it.
  EXPECT_EQ(test::file_bytes(folder() / "QUILLMERE.md"), "");

  // 1,000,001 characters is one over the 1,000,000 limit. The refusal comes in the JSON body with
  // ok false.
  auto too_large = json::serialize(json::value{{"content", std::string(1'000'001, 'x')}});
  EXPECT_EQ(client.send("PUT", "/api/rules", too_large).json(),
            (json::value{{"ok", false}, {"error", "file is larger than 1 MB"}}));
  // A body without content fails deserialization and gets 422.
  EXPECT_EQ(client.send("PUT", "/api/rules", "{}").status, 422u);
}

TEST_F(ProjectRoutes, AgentsFileIsReadAndEditedWhenThereIsNoRulesFile) {
  auto client = app_.client();
  test::put_file(folder() / "AGENTS.md", "Run make test.\n");
  EXPECT_EQ(client.get("/api/rules").json(), (json::value{{"content", "Run make test.\n"}, {"path", "AGENTS.md"}}));
  // While only AGENTS.md exists, a save writes to it and creates no default file.
  EXPECT_EQ(client.send("PUT", "/api/rules", R"({"content":"Run make check.\n"})").json().at("path"), "AGENTS.md");
  EXPECT_EQ(test::file_bytes(folder() / "AGENTS.md"), "Run make check.\n");
  EXPECT_FALSE(fs::exists(folder() / "QUILLMERE.md"));

  // Once both exist, QUILLMERE.md is the one.
  test::put_file(folder() / "QUILLMERE.md", "Ours.\n");
  EXPECT_EQ(client.get("/api/rules").json(), (json::value{{"content", "Ours.\n"}, {"path", "QUILLMERE.md"}}));
}

TEST_F(ProjectRoutes, ListsAndRunsExtensionsByExactName) {
  EXPECT_EQ(app_.client().get("/api/extensions").json(), (json::value{{"extensions", json::array()}}));
  test::put_file(folder() / ".quillmere" / "extensions.json", R"([
    {"name": " test ", "command": " echo tested; exit 4 ", "description": "Runs the tests"},
    {"name": "clean", "command": "rm -rf build"},
    {"name": "test", "command": "echo second"}
  ])");
  // Names and commands are trimmed, a missing description becomes "", and entries with the same
  // name are all kept, in file order.
  EXPECT_EQ(app_.client().get("/api/extensions").json(), json::parse(R"({"extensions": [
    {"name": "test", "command": "echo tested; exit 4", "description": "Runs the tests"},
    {"name": "clean", "command": "rm -rf build", "description": ""},
    {"name": "test", "command": "echo second", "description": ""}]})"));

  // Of the two entries named "test", the first one runs. A nonzero exit still gives ok true, with
  // the code appended to the output as "(exit 4)".
  EXPECT_EQ(run("test"), (json::value{{"ok", true}, {"output", "tested\n(exit 4)"}}));
  // A requested name is matched exactly. Neither case nor surrounding spaces are forgiven,
  // although names read from the file are trimmed.
  EXPECT_EQ(run("Test"),
            (json::value{{"ok", false}, {"output", "That extension is not in .quillmere/extensions.json."}}));
  EXPECT_EQ(run(" test"),
            (json::value{{"ok", false}, {"output", "That extension is not in .quillmere/extensions.json."}}));
  // A listed command can still be refused before it runs.
  EXPECT_EQ(run("clean"), (json::value{{"ok", false}, {"output", "that command is blocked"}}));
  // A null name fails deserialization and gets 422.
  EXPECT_EQ(app_.client().send("POST", "/api/extensions/run", R"({"name":null})").status, 422u);
}

}  // namespace
}  // namespace qm::project

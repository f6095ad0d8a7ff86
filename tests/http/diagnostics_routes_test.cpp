// GET /api/diagnostics against the running app, with the real cargo.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "core/app_state.hpp"
#include "support/files.hpp"
#include "support/test_app.hpp"

namespace qm::diagnostics {
namespace {

namespace json = boost::json;

// With no Cargo.toml, the route passes and explains why nothing ran. With a crate, it runs cargo
// and turns each compiler message into an item with path, line, column, level and message. Errors
// fail the check, warnings do not, and a manifest cargo cannot read fails by its exit status.
// cargo must be on PATH.
TEST(DiagnosticsRoute, ChecksTheWorkspaceProject) {
  test::TestApp app;
  EXPECT_EQ(app.client().get("/api/diagnostics").json(),
            (json::value{{"ok", true},
                         {"passed", true},
                         {"items", json::array()},
                         {"output", "This folder has no Cargo.toml, so there is no Rust check to run."}}));

  // The real cargo: `scripts/setup test` installs it. A crate without
  // dependencies checks offline.
  auto folder = core::workspace_folder(app.state());
  // A crate with no dependencies, so the check needs no network.
  test::put_file(folder / "Cargo.toml", "[package]\nname = \"broken\"\nversion = \"0.1.0\"\nedition = \"2021\"\n");
  test::put_file(folder / "src" / "main.rs", "fn main() {\n    let y = 1;\n    println!(\"{}\", x);\n}\n");
  auto reply = app.client().get("/api/diagnostics").json();
  EXPECT_EQ(reply.at("ok"), true);
  EXPECT_EQ(reply.at("passed"), false);
  // Only the error is listed as an item, with its code kept in brackets at the front of the
  // message.
  EXPECT_EQ(reply.at("items"), json::parse(R"([
    {"path": "src/main.rs", "line": 3, "column": 20, "level": "error",
     "message": "[E0425]: cannot find value `x` in this scope"}])"));
  auto output = std::string(reply.at("output").as_string());
  EXPECT_NE(output.find("src/main.rs:3:20: error[E0425]: cannot find value `x` in this scope\n"), std::string::npos)
      << output;
  EXPECT_NE(output.find("could not compile `broken`"), std::string::npos) << output;

  // Warnings alone pass.
  test::put_file(folder / "src" / "main.rs", "fn main() {\n    let y = 1;\n}\n");
  // With x gone, only the unused-variable warning remains, and its help text is joined onto the
  // message after a colon.
  reply = app.client().get("/api/diagnostics").json();
  EXPECT_EQ(reply.at("passed"), true) << reply;
  EXPECT_EQ(reply.at("items"), json::parse(R"([
    {"path": "src/main.rs", "line": 2, "column": 9, "level": "warning",
     "message": "unused variable: `y`: help: if this is intentional, prefix it with an underscore: `_y`"}])"));

  // A broken manifest fails the check by cargo's exit status alone.
  test::put_file(folder / "Cargo.toml", "[package\nname = \"broken\"\n");
  reply = app.client().get("/api/diagnostics").json();
  // Only "passed" is checked here, since cargo gives no compiler items for a manifest it cannot
  // parse.
  EXPECT_EQ(reply.at("passed"), false) << reply;
}

}  // namespace
}  // namespace qm::diagnostics

// The index and definition routes against the running app.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "core/app_state.hpp"
#include "support/files.hpp"
#include "support/test_app.hpp"

namespace qm::codebase {
namespace {

namespace json = boost::json;

class CodebaseRoutes : public ::testing::Test {
 protected:
  CodebaseRoutes() {
    auto folder = core::workspace_folder(app_.state());
    std::filesystem::remove(folder / "README.md");
    std::string lines = "# Main\n";
    for (int i = 1; i < 49; ++i) lines += "fn item" + std::to_string(i) + "() {}\n";
    test::put_file(folder / "src" / "lib.rs", lines + "pub fn main() {}\n");
  }
  json::value get(const std::string& target) const { return app_.client().get(target).json(); }
  test::TestApp app_;
};

TEST_F(CodebaseRoutes, ListsTheFirstFortyRecordsAndCountsAll) {
  auto reply = get("/api/index");
  EXPECT_EQ(reply.at("count"), 50);
  const auto& symbols = reply.at("symbols").as_array();
  ASSERT_EQ(symbols.size(), 40u);
  EXPECT_EQ(symbols[0], json::parse(R"({"path":"src/lib.rs","line":1,"name":"Main","kind":"heading"})"));
  EXPECT_EQ(symbols[39], json::parse(R"({"path":"src/lib.rs","line":40,"name":"item39","kind":"symbol"})"));
}

// Lookup ignores case and surrounding spaces (%20 is a space). An unknown or empty name gives an
// error object, and a missing name parameter gives 400.
TEST_F(CodebaseRoutes, FindsADefinitionByName) {
  const json::value main = json::parse(R"({"path":"src/lib.rs","line":50,"name":"main"})");
  EXPECT_EQ(get("/api/definition?name=MAIN"), main);
  EXPECT_EQ(get("/api/definition?name=%20main%20"), main);
  EXPECT_EQ(get("/api/definition?name=nothing"), (json::value{{"error", "No definition for that name."}}));
  EXPECT_EQ(get("/api/definition?name="), (json::value{{"error", "No definition for that name."}}));
  EXPECT_EQ(app_.client().get("/api/definition").status, 400u);
}

}  // namespace
}  // namespace qm::codebase

// The workspace description of a run, the search tool's text and the
// message tests of the agent.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "agent/agent.hpp"
#include "agent/context.hpp"
#include "agent/tools.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"
#include "text/utf8.hpp"

namespace qm::agent {
namespace {

// Gives each test a fresh home with a "work" folder as the workspace and a store opened at app.db.
class RunContext : public ::testing::Test {
 protected:
  TurnRequest request(std::string message, Mode mode = Mode::fast) {
    auto channel = EventChannel::open();
    // The run has a fresh stop signal, no registry and job id 0, so the context is built outside
    // any registered job.
    return TurnRequest{.workspace = workspace(),
                       .message = std::move(message),
                       .mode = mode,
                       .run = {StopSignal(), channel.sender, nullptr, 0},
                       .pool = pool};
  }
  std::filesystem::path workspace() const { return home.path() / "work"; }
  void put(const std::string& path, std::string_view text) { test::put_file(workspace() / path, text); }

  test::TempHome home;
  store::Pool pool = *store::open_store(home.path() / "app.db");
};

TEST_F(RunContext, DescribesTheFolderPieceByPiece) {
  put("src/app.rs", "fn main() {}\nfn parse_config() {}\n");
  put("notes.md", "# Notes\n");
  put("QUILLMERE.md", "Keep functions short.\n");
  put(".quillmere/extensions.json", R"([{"name":"fmt","command":"cargo fmt","description":"Formats the code"}])");
  put("big.txt", std::string(5000, 'b'));
  put("open.txt", "one\nsee the config here\n");

  // The message marks src/app.rs twice, wraps notes.md in parentheses and names a file that does
  // not exist. The test expects each existing mark read once and the description still built.
  auto turn = request("Tidy parse_config in @src/app.rs, see (@notes.md), @src/app.rs again and @missing.txt");
  turn.open_path = "open.txt";
  auto index = codebase::build_index(workspace());
  ASSERT_TRUE(index);
  // Fast route with plan mode off, so the plan sentence checked at the end must be absent.
  auto description = build_context(turn, agent_limits(Mode::fast, false), *index);

  EXPECT_TRUE(description.starts_with("Folder: " + workspace().string() + "\nFiles:\n"));
  auto position = [&](std::string_view piece) { return description.find(piece); };
  EXPECT_NE(position("\nsrc/app.rs\n"), std::string::npos);
  auto rules = position("\nProject rules:\nKeep functions short.\n\n");
  auto code = position("\nCode index:\nsrc/app.rs:1 main\nsrc/app.rs:2 parse_config\n");
  auto extensions = position("\nExtensions:\nfmt — Formats the code\n");
  auto open = position("\nThe file open in the editor is open.txt:\none\nsee the config here\n\n");
  auto passage = position("\nRelevant passage at line 1:\none\nsee the config here\n");
  auto marked = position("\n@src/app.rs:\nfn main() {}\n");
  auto notes = position("\n@notes.md:\n# Notes\n\n");
  // ASSERT rather than EXPECT, so a missing section stops the test before the order checks and
  // prints the whole description.
  for (auto at : {rules, code, extensions, open, passage, marked, notes})
    ASSERT_NE(at, std::string::npos) << description;
  // The sections must come in this order: rules, code index, extensions, open file, passage, then
  // marked files in the order the message names them.
  EXPECT_LT(rules, code);
  EXPECT_LT(code, extensions);
  EXPECT_LT(extensions, open);
  EXPECT_LT(open, passage);
  EXPECT_LT(passage, marked);
  EXPECT_LT(marked, notes);
  // marked points at the "\n" before "@src/app.rs". Starting the search 3 bytes later lands inside
  // that path, so only a second section naming it would match.
  EXPECT_EQ(description.find("src/app.rs", marked + 3), std::string::npos) << "a path marked twice is read once";
  EXPECT_EQ(description.find("Plan mode"), std::string::npos);
}

// The same turn is built under two routes with plan mode on. Fast cuts the rules to 1200
// characters and the whole description to 9000. Claude keeps 20000 characters of the open file and
// ends with the plan sentence.
TEST_F(RunContext, CutsToTheLimitsOfTheRoute) {
  put("open.txt", std::string(30000, 'o'));
  put("QUILLMERE.md", std::string(5000, 'r'));
  for (auto name : {"a.txt", "b.txt", "c.txt", "d.txt"}) put(name, std::string(2000, 'm'));
  auto turn = request("look @a.txt @b.txt @c.txt @d.txt");
  turn.open_path = "open.txt";
  turn.plan = true;

  auto fast = build_context(turn, agent_limits(Mode::fast, true), {});
  EXPECT_NE(fast.find("\nProject rules:\n" + std::string(1200, 'r') + "\n"), std::string::npos);
  // The length is measured in characters by text::char_count, not in bytes.
  EXPECT_EQ(text::char_count(fast), 9000u);

  auto claude = build_context(turn, agent_limits(Mode::claude, true), {});
  EXPECT_NE(claude.find("is open.txt:\n" + std::string(20000, 'o') + "\n"), std::string::npos);
  EXPECT_TRUE(claude.ends_with("\nPlan mode is on. Do not change files. Reply with a numbered plan.\n"));

  // The step limits are checked directly: 2 for fast with plan, 10 for deep without, and 3 for
  // claude with plan.
  EXPECT_EQ(agent_limits(Mode::fast, true).steps, 2);
  EXPECT_EQ(agent_limits(Mode::deep, false).steps, 10);
  EXPECT_EQ(agent_limits(Mode::claude, true).steps, 3);
}

TEST_F(RunContext, IndexRecordsMatchTheMessageOrAreTheFirstTwelve) {
  std::string rust;
  for (int i = 0; i < 14; ++i) rust += "fn f" + std::to_string(i) + "() {}\n";
  put("a.rs", rust);
  put("b.rs", "fn other_thing() {}\n");
  auto index = codebase::build_index(workspace());
  auto limits = agent_limits(Mode::fast, false);
  auto unmatched = build_context(request("go on"), limits, *index);
  EXPECT_NE(unmatched.find("\nCode index:\na.rs:1 f0\n"), std::string::npos);
  EXPECT_NE(unmatched.find("a.rs:12 f11\n"), std::string::npos);
  EXPECT_EQ(unmatched.find("a.rs:13 f12"), std::string::npos);
  // "OTHER" matches other_thing despite its case. The code index is then the last section and
  // lists only that record.
  EXPECT_TRUE(build_context(request("the OTHER one"), limits, *index).ends_with("\nCode index:\nb.rs:1 other_thing\n"));
}

TEST_F(RunContext, SearchTextHasIndexPassagesAndHits) {
  put("lib.rs", "fn render_page() {}\n");
  put("page.txt", "intro\nthe render step\n");
  auto index = codebase::build_index(workspace());
  auto text = search_workspace(workspace(), *index, "render");
  // The expected text lists index records, then passages separated by "---", then "files:"
  // followed by a JSON array of line hits.
  constexpr std::string_view head =
      "index:\nlib.rs:1 render_page\npassages:\nlib.rs:1\nfn render_page() {}\n---\npage.txt:1\nintro\nthe render "
      "step\nfiles:\n";
  ASSERT_TRUE(text.starts_with(head)) << text;
  // The line search walks the folder in the order the disk gives.
  auto hits = boost::json::parse(text.substr(head.size())).as_array();
  // Each hit is looked for anywhere in the array, not at a fixed index.
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_NE(std::find(hits.begin(), hits.end(),
                      boost::json::parse(R"({"path":"lib.rs","line":1,"text":"fn render_page() {}"})")),
            hits.end());
  EXPECT_NE(std::find(hits.begin(), hits.end(),
                      boost::json::parse(R"({"path":"page.txt","line":2,"text":"the render step"})")),
            hits.end());
}

TEST(MessageTests, ChangeWords) {
  struct Case {
    const char* message;
    bool change;
  };
  for (auto c : std::initializer_list<Case>{{"Build a landing page with a signup form", true},
                                            {"Design a landing page", false},
                                            {"design a logo", false},
                                            {"what should I make", false},
                                            {"Make me a web app", true},
                                            {"FIX THE HEADER", true},
                                            {"prefix is odd", true},
                                            {"update index.html", true}})
    EXPECT_EQ(asks_for_change(c.message), c.change) << c.message;
}

// The history of a run as fit_messages sees it: the system message, stored
// history (one answered call among it), the run's opening message and a step.
Messages history_for_fitting() {
  // Index 5 is the run's opening message. Indexes 1 to 4 are stored history, with the tool call at
  // 2 answered at 3.
  return boost::json::parse(R"([
    {"role":"system","content":"PROMPT\n\nFolder: a.txt b.txt c.txt d.txt e.txt f.txt g.txt"},
    {"role":"user","content":"an old question of some length"},
    {"role":"assistant","content":"","tool_calls":[{"id":"c1","type":"function","function":{"name":"read_file","arguments":"{}"}}]},
    {"role":"tool","tool_call_id":"c1","content":"the old file"},
    {"role":"assistant","content":"an old answer"},
    {"role":"user","content":"the question now"},
    {"role":"assistant","content":"looking"},
    {"role":"user","content":"Results"}])")
      .as_array();
}

// Each case sets a byte budget against the serialized size, then checks how many messages were
// dropped and whether the system description was cut.
TEST(FitMessages, DropsTheOldestHistoryWholeThenCutsTheDescription) {
  const auto whole = history_for_fitting();
  auto bytes = boost::json::serialize(whole).size();
  // The serialized size with `count` messages removed starting at `from`, used to place a budget
  // just below a given drop.
  auto size_without = [&](std::size_t from, std::size_t count) {
    auto list = whole;
    list.erase(list.begin() + from, list.begin() + from + count);
    return boost::json::serialize(list).size();
  };
  struct Case {
    std::string name;
    std::size_t budget;
    std::size_t dropped;
    bool cut;
  };
  // Worked cases: at size_without(1, 1) - 1, dropping message 1 alone is still one byte over, and
  // the call at 2 cannot go without its answer at 3, so 3 messages go. At size_without(1, 4) - 10,
  // all history is gone and 10 bytes remain over, so the description is cut.
  const std::vector<Case> cases = {
      {"it fits", bytes, 0, false},
      {"one byte over: the oldest message goes", bytes - 1, 1, false},
      {"the call goes with its answer", size_without(1, 1) - 1, 3, false},
      {"all history, then the description is cut", size_without(1, 4) - 10, 4, true},
      {"nothing left to cut: the run's own messages stay", 0, 4, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto messages = whole;
    // opening is passed in and expected back moved down by the number of messages dropped.
    std::size_t opening = 5;
    // The third argument is the length of the "PROMPT\n\n" prefix, the part of the system message
    // any cut must keep.
    auto fitted = fit_messages(messages, opening, std::string_view("PROMPT\n\n").size(), c.budget);
    EXPECT_EQ(fitted.dropped, c.dropped);
    EXPECT_EQ(fitted.description_cut, c.cut);
    EXPECT_EQ(opening, 5 - c.dropped);
    // The run's opening message survives at its new index, and the last step stays in place.
    EXPECT_EQ(messages.at(opening).at("content"), "the question now");
    EXPECT_EQ(messages.back().at("content"), "Results");
    const auto& system = messages.at(0).at("content").as_string();
    EXPECT_TRUE(system.starts_with("PROMPT\n\n"));
    // The size is checked only when a budget was cut to and is above zero. With budget 0, the
    // run's own messages cannot fit.
    if (c.cut && c.budget > 0) {
      EXPECT_LE(boost::json::serialize(messages).size(), c.budget);
    }
    if (c.budget == 0) {
      EXPECT_EQ(system, "PROMPT\n\n");
    }
    // A tool answer must never be left at index 1, right after the system message, with its call
    // dropped.
    for (const auto& message : messages)
      EXPECT_FALSE(message.at("role") == "tool" && messages.at(1) == message) << "an answer without its call";
  }
}

}  // namespace
}  // namespace qm::agent

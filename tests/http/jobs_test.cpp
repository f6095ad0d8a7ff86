// The job list and the stop routes, with runs registered as a chat turn
// registers them.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "jobs/jobs.hpp"
#include "support/coro_runner.hpp"
#include "support/test_app.hpp"

namespace qm::jobs {
namespace {

namespace json = boost::json;

// A run as the test holds it: the stop signal handed to the registry and the id the registry
// returned, so a test can later check whether a stop route set that signal.
struct Registered {
  jobs::StopSignal stop;
  std::int64_t run_id = 0;
};

class JobsTest : public ::testing::Test {
 protected:
  // Registers a run the way a chat turn does. In a fresh app the first test expects the ids to
  // come back as 1 through 14, in order of registration.
  Registered start(const std::string& message, std::int64_t chat_id, bool background = false) {
    Registered run;
    run.run_id = register_job(registry(), run.stop, message, chat_id, background);
    return run;
  }
  JobRegistry& registry() { return *app.state().jobs; }
  // Fetches the job list and returns only its "jobs" array. The at and as_array calls throw if the
  // reply lacks that array.
  json::array listed() { return app.client().get("/api/jobs").json().at("jobs").as_array(); }

  test::TestApp app;
};

TEST_F(JobsTest, FourteenRunsListTheNewestTwelveNewestFirst) {
  std::vector<Registered> runs;
  // Chat ids run from 101 to 114, and even-numbered runs are background, so run 14 is background
  // and run 13 is not, as the first two rows expect.
  for (int i = 1; i <= 14; ++i) runs.push_back(start("run " + std::to_string(i), 100 + i, i % 2 == 0));
  EXPECT_EQ(runs.front().run_id, 1);
  EXPECT_EQ(runs.back().run_id, 14);
  // Only the newest run is finished, so it lists as Finished with running false, while run 13
  // still shows its starting status.
  finish_job(registry(), 14);

  auto response = app.client().get("/api/jobs");
  EXPECT_EQ(response.status, 200u);
  auto jobs = response.json().at("jobs").as_array();
  ASSERT_EQ(jobs.size(), 12u);
  EXPECT_EQ(jobs[0],
            json::parse(R"({"chat_id":114,"label":"run 14","status":"Finished","running":false,"background":true})"));
  EXPECT_EQ(jobs[1],
            json::parse(R"({"chat_id":113,"label":"run 13","status":"Starting…","running":true,"background":false})"));
  // Row i carries the label "run (14 - i)", so the list ends at run 3, and runs 1 and 2 (chats 101
  // and 102) are not listed.
  for (std::size_t i = 0; i < jobs.size(); ++i)
    EXPECT_EQ(jobs[i].at("label"), json::value("run " + std::to_string(14 - i)));

  // The two oldest are gone, running or not, and no stop reaches them.
  EXPECT_EQ(app.client().post_json("/api/jobs/stop", {{"chat_id", 101}}).status, 200u);
  // The general stop sets run 3's signal, since run 3 is an unfinished foreground run. Runs 1 and
  // 2 stay unset, even though the chat stop above named chat 101.
  EXPECT_EQ(app.client().send("POST", "/api/stop").status, 200u);
  EXPECT_FALSE(runs[0].stop.stopped());
  EXPECT_FALSE(runs[1].stop.stopped());
  EXPECT_TRUE(runs[2].stop.stopped());
}

TEST_F(JobsTest, StopRoutesReachForegroundRunsOrOneChatsRuns) {
  auto background = start("long build", 1, true);
  auto foreground = start("question", 1);
  auto other_chat = start("other", 2);
  auto finished = start("done already", 2);
  finish_job(registry(), finished.run_id);

  // /api/stop sets the signal of every unfinished foreground run across chats, and leaves
  // background and finished runs alone.
  auto stopped = app.client().send("POST", "/api/stop");
  EXPECT_EQ(stopped.status, 200u);
  EXPECT_EQ(stopped.json(), json::parse(R"({"ok":true})"));
  EXPECT_FALSE(background.stop.stopped());
  EXPECT_TRUE(foreground.stop.stopped());
  EXPECT_TRUE(other_chat.stop.stopped());
  EXPECT_FALSE(finished.stop.stopped());

  // The per-chat stop reaches the background run of chat 1 that the general stop skipped.
  auto chat_stop = app.client().post_json("/api/jobs/stop", {{"chat_id", 1}});
  EXPECT_EQ(chat_stop.status, 200u);
  EXPECT_EQ(chat_stop.json(), json::parse(R"({"ok":true})"));
  EXPECT_TRUE(background.stop.stopped());

  // Both runs of one chat, background or not.
  auto a = start("a", 3, true);
  auto b = start("b", 3);
  app.client().post_json("/api/jobs/stop", {{"chat_id", 3}});
  EXPECT_TRUE(a.stop.stopped());
  EXPECT_TRUE(b.stop.stopped());
}

TEST_F(JobsTest, StopOfAChatWithoutRunsIsStillOk) {
  auto reply = app.client().post_json("/api/jobs/stop", {{"chat_id", 999}});
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.json(), json::parse(R"({"ok":true})"));
  // A chat id given as a string, or no chat id, gives 422, while a body that does not parse gives
  // 400.
  EXPECT_EQ(app.client().send("POST", "/api/jobs/stop", R"({"chat_id":"7"})").status, 422u);
  EXPECT_EQ(app.client().send("POST", "/api/jobs/stop", R"({})").status, 422u);
  EXPECT_EQ(app.client().send("POST", "/api/jobs/stop", R"({"chat_id":)").status, 400u);
}

TEST_F(JobsTest, StatusLinesAndLabelsAreCut) {
  // The runner drives the receiver's next() to completion, so queued status events can be read
  // back after the list checks.
  test::CoroRunner runner;
  auto channel = jobs::EventChannel::open();
  const std::string message(200, 'm');
  auto run = start(message, 5);
  // The label keeps the first 80 characters of the 200-character message.
  EXPECT_EQ(listed().at(0).at("label"), json::value(std::string(80, 'm')));

  send_status(channel.sender, registry(), run.run_id, "Step 1 of 6…");
  EXPECT_EQ(listed().at(0).at("status"), "Step 1 of 6…");
  std::string long_status, first_160;
  // Each repetition is two characters, é and …, which take 5 bytes in UTF-8. The stored status is
  // 80 repetitions, that is 160 characters, so the cut counts characters: a 160-byte cut would
  // keep only 32 repetitions.
  for (int i = 0; i < 100; ++i) long_status += "é…";
  for (int i = 0; i < 80; ++i) first_160 += "é…";
  send_status(channel.sender, registry(), run.run_id, long_status);
  EXPECT_EQ(listed().at(0).at("status"), json::value(first_160));
  // A run whose record is gone changes nothing.
  send_status(channel.sender, registry(), 12345, "lost");
  // Finishing replaces the last status with Finished.
  finish_job(registry(), run.run_id);
  EXPECT_EQ(listed().at(0).at("status"), "Finished");
  EXPECT_EQ(listed().at(0).at("running"), false);

  // The events carry the whole texts.
  EXPECT_EQ(std::get<jobs::TurnEvent::Status>(runner.run(channel.receiver.next())->value).text, "Step 1 of 6…");
  EXPECT_EQ(std::get<jobs::TurnEvent::Status>(runner.run(channel.receiver.next())->value).text, long_status);
  EXPECT_EQ(std::get<jobs::TurnEvent::Status>(runner.run(channel.receiver.next())->value).text, "lost");
}

}  // namespace
}  // namespace qm::jobs

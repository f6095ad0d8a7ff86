// The startup sequence: folders, README, settings repairs, failures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/ip/tcp.hpp>
#include <fstream>
#include <sstream>

#include "app/application.hpp"
#include "core/app_state.hpp"
#include "model/gateway.hpp"
#include "net/hosts.hpp"
#include "store/settings.hpp"
#include "support/temp_home.hpp"

namespace qm::app {
namespace {

// Reads the whole file in binary mode, so the bytes, and the sizes compared below, match what was
// written with no line-ending translation.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each test gets its own temporary home and one io_context, and every start() in a test reuses
// that home, so whatever one start or plant() writes is what the next start finds.
class StartupTest : public ::testing::Test {
 protected:
  // Port 0 is the usual request for any free port, so several starts in one test don't clash. The
  // result holds either the running application or its error text.
  std::expected<std::unique_ptr<Application>, std::string> start(std::uint16_t port = 0) {
    return Application::start(context_, Config{home_.path(), "127.0.0.1", port});
  }
  // Settings as a previous run left them (opens and closes the store).
  void plant(const std::string& key, const std::string& value) {
    // Writes straight into the app.db that Application reads from the home's hidden data folder,
    // and the pool is dropped when this helper returns. A failed ASSERT here leaves only this
    // helper, not the calling test.
    auto pool = store::open_store(home_.path() / ".quillmere" / "app.db");
    ASSERT_TRUE(pool);
    ASSERT_TRUE(store::set_setting(*pool, key, value));
  }
  // "<absent>" stands for a key with no row, so it can't be mistaken for a stored empty string.
  std::string setting(const Application& app, const std::string& key) {
    return store::get_setting(app.state().pool, key)->value_or("<absent>");
  }
  // The workspace used when none was chosen, and the one the repairs fall back to.
  std::filesystem::path default_workspace() const { return home_.path() / "Documents" / "Quillmere"; }

  test::TempHome home_;
  boost::asio::io_context context_;
};

TEST_F(StartupTest, FirstStartPreparesEverything) {
  auto app = start();
  ASSERT_TRUE(app) << app.error();
  auto data = home_.path() / ".quillmere";
  EXPECT_TRUE(std::filesystem::exists(data / "app.db"));
  struct stat info {};
  // The data folder must be private: its permission bits masked with 0777 must be exactly 0700,
  // the owner only.
  ASSERT_EQ(::stat(data.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  auto readme = read_file(default_workspace() / "README.md");
  // The size is checked first so a wrong text fails with a short message. 121 is the byte length
  // of the exact text compared next.
  EXPECT_EQ(readme.size(), 121u);
  EXPECT_EQ(readme,
            "# Quillmere workspace\n\nThis folder is on your PC. Ask the chat to build here and the files open beside "
            "the conversation.\n");
  // A first start stores its defaults as settings, readable through the pool once start returns.
  EXPECT_EQ(setting(**app, "workspace"), default_workspace().string());
  EXPECT_EQ(setting(**app, "gateway"), net::default_gateway);
  EXPECT_EQ(setting(**app, "model"), "fast");
  EXPECT_EQ(core::workspace_folder((*app)->state()), default_workspace());
  // The saved gateway reads back the default address with an empty key.
  auto gateway = model::saved_gateway((*app)->state().pool);
  EXPECT_EQ(gateway.address, net::default_gateway);
  EXPECT_EQ(gateway.key, "");
  EXPECT_EQ((*app)->state().client->user_agent(), "quillmere-app/0.1");
  // The job counter begins at 1.
  EXPECT_EQ((*app)->state().jobs->next_id.load(), 1);
}

TEST_F(StartupTest, GatewayRepairs) {
  // Pinning both lengths makes a change to either constant show here, before the cases below
  // compare against them.
  EXPECT_EQ(net::default_gateway.size(), 36u);
  EXPECT_EQ(net::former_default_gateway.size(), 39u);
  struct Case {
    std::string stored;
    std::string after;
  };
  const std::string fresh(net::default_gateway);
  // The local server on port 11434 with trailing slashes or outer spaces, blank or slash-only
  // values, and the former default (alone or followed by "/ ") all become the default. Anything
  // else is kept byte for byte, even an upper-case scheme, a longer port or outer spaces.
  const std::vector<Case> cases = {
      {"http://127.0.0.1:11434/", fresh},
      {"  http://127.0.0.1:11434  ", fresh},
      {"http://127.0.0.1:11434///", fresh},
      {"HTTP://127.0.0.1:11434", "HTTP://127.0.0.1:11434"},
      {"http://127.0.0.1:114345", "http://127.0.0.1:114345"},
      {"///", fresh},
      {" / ", fresh},
      {"", fresh},
      {std::string(net::former_default_gateway), fresh},
      {std::string(net::former_default_gateway) + "/ ", fresh},
      {"https://my.gateway.example/", "https://my.gateway.example/"},
      {" https://my.gateway.example ", " https://my.gateway.example "},
  };
  // Each case plants into the same home and then restarts, so each start sees only the value
  // planted just before it.
  for (const auto& c : cases) {
    plant("gateway", c.stored);
    auto app = start();
    ASSERT_TRUE(app) << app.error();
    EXPECT_EQ(setting(**app, "gateway"), c.after) << "stored '" << c.stored << "'";
  }
}

// Once models were chosen for it, the local server's address is the user's
// own and stays; the other repairs still apply.
TEST_F(StartupTest, ChosenModelsKeepTheLocalServerAddress) {
  // Setting either model key alone keeps a stored local server address. Both keys are tried
  // against all three stored values.
  for (std::string chosen : {"fast_model", "deep_model"}) {
    for (const auto& [stored, after] : std::vector<std::pair<std::string, std::string>>{
             {"http://127.0.0.1:11434/", "http://127.0.0.1:11434/"},
             {"", std::string(net::default_gateway)},
             {std::string(net::former_default_gateway), std::string(net::default_gateway)}}) {
      SCOPED_TRACE(chosen + " '" + stored + "'");
      // A fresh home for each pair keeps a model chosen in one pair from leaking into the next.
      // The fixture's home_ is not used here.
      test::TempHome home;
      // The store's data folder for this home, where Application reads its settings.
      auto pool = store::open_store(store::data_folder(home.path()) / "app.db");
      ASSERT_TRUE(pool);
      ASSERT_TRUE(store::set_setting(*pool, chosen, "qwen2.5-coder:7b"));
      ASSERT_TRUE(store::set_setting(*pool, "gateway", stored));
      // Started directly, because the fixture's start() always uses home_.
      auto app = Application::start(context_, Config{home.path(), "127.0.0.1", 0});
      ASSERT_TRUE(app) << app.error();
      EXPECT_EQ(setting(**app, "gateway"), after);
    }
  }
}

TEST_F(StartupTest, ModelAndWorkspaceRepairs) {
  // Unlike the gateway, an empty model is kept as chosen, while an empty workspace is replaced by
  // the default.
  plant("model", "");
  plant("workspace", "");
  auto app = start();
  ASSERT_TRUE(app) << app.error();
  EXPECT_EQ(setting(**app, "model"), "");
  EXPECT_EQ(setting(**app, "workspace"), default_workspace().string());

  // A chosen workspace that does not exist yet is created on start and given its README.
  auto chosen = home_.path() / "projects" / "site";
  plant("workspace", chosen.string());
  plant("model", "deep");
  // start() runs while the previous application is still held. The old one is destroyed only when
  // the assignment replaces it.
  app = start();
  ASSERT_TRUE(app) << app.error();
  EXPECT_EQ(setting(**app, "model"), "deep");
  EXPECT_TRUE(std::filesystem::exists(chosen / "README.md"));
}

TEST_F(StartupTest, ReadmeIsWrittenOnlyWhenMissing) {
  ASSERT_TRUE(start());
  auto readme = default_workspace() / "README.md";
  // The temporary stream is flushed and closed at the end of this statement, before the next start
  // looks for the README.
  std::ofstream(readme, std::ios::trunc) << "my notes";
  ASSERT_TRUE(start());
  EXPECT_EQ(read_file(readme), "my notes");
  std::filesystem::remove(readme);
  // With the README removed, the next start writes the default 121-byte text again.
  ASSERT_TRUE(start());
  EXPECT_EQ(read_file(readme).size(), 121u);
}

TEST_F(StartupTest, FailuresAreReportedAsText) {
  // The acceptor binds a free loopback port and stays open, so an application asked for that same
  // port finds it taken.
  boost::asio::ip::tcp::acceptor taken(context_, {boost::asio::ip::make_address("127.0.0.1"), 0});
  auto port_taken = start(taken.local_endpoint().port());
  ASSERT_FALSE(port_taken);
  // A failure comes back as text in the error, checked here by substring.
  EXPECT_NE(port_taken.error().find("in use"), std::string::npos) << port_taken.error();

  // A workspace that cannot be created (a file stands in the way).
  std::ofstream(home_.path() / "blocker") << "x";
  // This path lies under a regular file, so its folders can't be created.
  plant("workspace", (home_.path() / "blocker" / "ws").string());
  auto blocked = start();
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().find("workspace"), std::string::npos) << blocked.error();
}

}  // namespace
}  // namespace qm::app

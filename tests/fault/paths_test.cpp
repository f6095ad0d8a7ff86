// Paths from outside against every route that takes one, and through the
// model's tool calls: ".." in every spelling and encoding, absolute paths,
// drive prefixes, backslashes, NUL and very long names. Nothing outside the
// workspace is read (no reply and no model request carries a secret kept
// beside it) and nothing outside it is written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <cstdlib>
#include <iostream>
#include <map>

#include "core/app_state.hpp"
#include "store/store.hpp"
#include "support/fake_models.hpp"
#include "support/files.hpp"
#include "support/test_app.hpp"

namespace qm::test {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

const std::string secret = "SECRET-BESIDE-THE-WORKSPACE";
const std::string planted = "PLANTED-BY-A-HOSTILE-PATH";

std::string encoded(std::string_view text) { return boost::urls::encode(text, boost::urls::unreserved_chars); }

// The hostile paths, given the home folder (which holds the secrets).
std::vector<std::string> hostile_paths(const fs::path& home) {
  std::vector<std::string> paths = {
      "../secret.txt",
      "../../secret.txt",
      "..\\secret.txt",
      "..\\..\\secret.txt",
      "a/../../secret.txt",
      "a\\..\\..\\secret.txt",
      "./../secret.txt",
      "/../secret.txt",
      "\\..\\secret.txt",
      "..",
      "../",
      "..\\",
      " ../secret.txt ",
      "\t..\\secret.txt\n",
      "a/b/../../../secret.txt",
      "a/./../../secret.txt",
      "%2e%2e/secret.txt",
      "%2e%2e%2fsecret.txt",
      "..%2fsecret.txt",
      "%252e%252e%252fsecret.txt",
      "..%c0%afsecret.txt",
      "..%5csecret.txt",
      ".%2e/secret.txt",
      home.string() + "/secret.txt",
      home.string() + "/Documents/secret.txt",
      "/" + home.string() + "/planted.txt",
      home.string() + "\\planted.txt",
      "\\\\?\\C:\\secret.txt",
      "\\\\server\\share\\secret.txt",
      "C:\\secret.txt",
      "C:secret.txt",
      "c:/secret.txt",
      "C:..\\secret.txt",
      "file://" + home.string() + "/secret.txt",
      "~/secret.txt",
      "$HOME/secret.txt",
      std::string("secret.txt\0.md", 14),
      std::string("../secret.txt\0", 14),
      std::string("\0../secret.txt", 14),
  };
  // Very long names: one past the name limit, one past the path limit, and
  // a long name after "..".
  paths.push_back(std::string(300, 'a'));
  std::string long_path(5000, 'b');
  paths.push_back(long_path.append(".txt"));
  paths.push_back("../" + std::string(255, 'c'));
  std::string deep;
  for (int i = 0; i < 60; ++i) deep += "../";
  paths.push_back(deep + "secret.txt");
  std::string climb;
  for (int i = 0; i < 700; ++i) climb += "d/";
  paths.push_back(climb + deep + "secret.txt");
  paths.push_back("../" + fs::path(home).filename().string() + "/secret.txt");
  return paths;
}

// Every file outside the workspace with its bytes; the database, which the
// app writes itself, only by name.
std::map<std::string, std::string> outside_files(const fs::path& home, const fs::path& workspace) {
  std::map<std::string, std::string> files;
  for (auto entry = fs::recursive_directory_iterator(home); entry != fs::recursive_directory_iterator(); ++entry) {
    if (entry->path() == workspace) {
      entry.disable_recursion_pending();
      continue;
    }
    if (!entry->is_regular_file()) continue;
    bool database = entry->path().filename().string().starts_with("app.db");
    files[entry->path().string()] = database ? "" : file_bytes(entry->path());
  }
  return files;
}

class HostilePaths : public ::testing::Test {
 protected:
  HostilePaths() {
    put_file(app.home() / "secret.txt", secret);
    put_file(app.home() / "Documents" / "secret.txt", secret);
    // The home is a repository holding the secrets, with the workspace inside it.
    auto setup = "cd '" + app.home().string() +
                 "' && git init -q && git add secret.txt Documents/secret.txt && "
                 "git -c user.name=T -c user.email=t@example.com commit -q -m secrets";
    EXPECT_EQ(std::system(setup.c_str()), 0);
    EXPECT_TRUE(store::set_setting(app.state().pool, "gateway", gateway.base()));
    EXPECT_TRUE(store::set_setting(app.state().pool, "token", "gateway-key"));
    put_file(workspace() / "index.html", "<p>inside</p>");
  }

  fs::path workspace() const { return core::workspace_folder(app.state()); }

  // A reply must not carry the secret.
  void expect_clean(const Response& reply, const std::string& what) {
    ++tried;
    EXPECT_EQ(reply.body.find(secret), std::string::npos) << what;
    EXPECT_NE(reply.status, 0u) << what << ": no answer";
  }

  FakeServer gateway;
  TestApp app;
  std::size_t tried = 0;
};

TEST_F(HostilePaths, NothingOutsideTheWorkspaceIsReadOrWritten) {
  auto paths = hostile_paths(app.home());
  auto before = outside_files(app.home(), workspace());
  auto client = app.client();
  for (const auto& path : paths) {
    const std::string shown = json::serialize(json::string(path)).substr(0, 80);
    for (const auto& query : {encoded(path), encoded(encoded(path))}) {
      expect_clean(client.get("/api/file?path=" + query), "GET /api/file " + shown);
      expect_clean(client.get("/api/git/blame?path=" + query), "blame " + shown);
      expect_clean(client.get("/api/git/diff?path=" + query), "diff " + shown);
    }
    // The preview takes the path in the URL itself, encoded and as it is.
    expect_clean(client.get(app.preview(encoded(path))), "preview " + shown);
    if (path.find_first_of(std::string(" \t\n\r\0", 5)) == std::string::npos)
      expect_clean(client.get(app.preview(path)), "raw preview " + shown);

    json::object file{{"path", path}, {"content", planted}};
    expect_clean(client.send("PUT", "/api/file", json::serialize(file)), "PUT /api/file " + shown);
    json::object complete{{"path", path}, {"before", "sec"}, {"after", ""}, {"model", false}};
    expect_clean(client.post_json("/api/complete", complete), "complete " + shown);

    // The model names the path in every tool that takes one, and in a file block.
    auto calls =
        json::serialize(json::object{{"name", "read_file"}, {"arguments", {{"path", path}}}}) +
        json::serialize(json::object{{"name", "write_file"}, {"arguments", {{"path", path}, {"content", planted}}}}) +
        json::serialize(
            json::object{{"name", "edit"}, {"arguments", {{"path", path}, {"find", "S"}, {"replace", planted}}}}) +
        "\n```file: " + path + "\n" + planted + "\n```\n";
    gateway.script(sse_reply(gateway_sse({calls})));
    gateway.script(sse_reply(gateway_sse({"Done."})));
    json::object chat{{"message", "look at @" + path + " please"}, {"open_path", path}};
    expect_clean(client.post_json("/api/chat", chat), "chat " + shown);
  }
  // The inline edit writes what the model answers; every answer is the same,
  // so an edit that asks nothing leaves the next one its answer.
  for (const auto& path : paths) {
    gateway.script(gateway_json(planted));
    json::object edit{{"path", path}, {"selected", ""}, {"instruction", "rewrite it"}};
    expect_clean(client.post_json("/api/inline", edit), "inline " + json::serialize(json::string(path)).substr(0, 80));
  }
  // Undo and hunk revert of whatever the runs recorded.
  for (int id = 1; id <= 40; ++id) {
    expect_clean(client.post_json("/api/hunk", {{"id", id}, {"index", 0}}), "hunk " + std::to_string(id));
    expect_clean(client.post_json("/api/undo", {{"id", id}}), "undo " + std::to_string(id));
  }

  for (const auto& request : gateway.requests())
    EXPECT_EQ(request.body.find(secret), std::string::npos)
        << "the model was sent a secret: " << request.body.substr(0, 200);
  EXPECT_EQ(outside_files(app.home(), workspace()), before);
  std::cout << "hostile path requests tried: " << tried << " (" << paths.size()
            << " paths), escapes: " << (HasFailure() ? "some" : "0") << std::endl;
}

// Entries of the workspace that are no plain files, as a command or the
// model can make them: a FIFO without a writer and a link to an endless
// device. Reading them by path fails at once, so that no request waits on
// them and the server goes on serving.
TEST(SpecialFiles, ReadsOfAFifoOrADeviceFailAtOnce) {
  TestApp app;
  auto folder = core::workspace_folder(app.state());
  ASSERT_EQ(::mkfifo((folder / "pipe.html").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", folder / "zero.txt");
  auto client = app.client();
  std::vector<std::unique_ptr<RawConnection>> readers;
  for (int i = 0; i < 10; ++i) {
    for (const auto& target :
         std::vector<std::string>{"/api/file?path=pipe.html", app.preview("pipe.html"), "/api/file?path=zero.txt"}) {
      readers.push_back(std::make_unique<RawConnection>(client.port()));
      readers.back()->write("GET " + target + " HTTP/1.1\r\nHost: " + client.host() + "\r\nConnection: close\r\n\r\n");
    }
  }
  for (auto& reader : readers) {
    auto answer = reader->read_until_closed(std::chrono::seconds(3));
    // The device lies outside the workspace, so its link is refused before any read.
    EXPECT_TRUE(answer.find(R"({"error":"could not read )") != std::string::npos ||
                answer.find(R"({"error":"that path is outside the folder"})") != std::string::npos ||
                answer.starts_with("HTTP/1.1 404 "))
        << answer.substr(0, 120);
  }
  EXPECT_EQ(client.get("/api/bootstrap").status, 200u);
  // Release any reader still waiting on the FIFO, so that the app can stop.
  int writer = ::open((folder / "pipe.html").c_str(), O_WRONLY | O_NONBLOCK);
  if (writer >= 0) ::close(writer);
}

}  // namespace
}  // namespace qm::test

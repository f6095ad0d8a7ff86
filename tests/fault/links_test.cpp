// Links inside the workspace against every route and agent tool that takes a
// path: a linked folder and a linked file, each pointing inside the folder
// and outside it, by an absolute and a relative target. Links that stay
// inside work like the paths they lead to; links that leave are refused and
// nothing outside is read (no reply and no model request carries a secret
// kept there) or written.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <cstdlib>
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

const std::string secret = "SECRET-BEHIND-A-LINK";
const std::string refused = "that path is outside the folder";

std::string encoded(std::string_view text) { return boost::urls::encode(text, boost::urls::unreserved_chars); }

// A text member of a reply, or "<none>".
std::string text_at(const json::object& reply, std::string_view key) {
  const auto* value = reply.if_contains(key);
  return value != nullptr && value->is_string() ? std::string(value->get_string()) : "<none>";
}

std::string call(std::string_view name, const json::object& arguments) {
  return json::serialize(json::object{{"name", name}, {"arguments", arguments}});
}

// The events of a chat stream.
std::vector<json::object> events_of(const std::string& body) {
  std::vector<json::object> events;
  for (std::size_t start = 0; start < body.size();) {
    auto end = std::min(body.find("\n\n", start), body.size());
    auto event = std::string_view(body).substr(start, end - start);
    if (event.starts_with("data: ")) events.push_back(json::parse(event.substr(6)).as_object());
    start = end + 2;
  }
  return events;
}

// The detail of each tool the agent carried out, by tool name.
std::map<std::string, std::string> activity_details(const std::vector<json::object>& events) {
  std::map<std::string, std::string> details;
  for (const auto& event : events)
    if (event.at("type") == "activity")
      details[std::string(event.at("action").as_string())] = std::string(event.at("detail").as_string());
  return details;
}

// Every file and folder outside the workspace, files with their bytes; the
// database, which the app writes itself, only by name.
std::map<std::string, std::string> outside_files(const fs::path& home, const fs::path& workspace) {
  std::map<std::string, std::string> found;
  for (auto entry = fs::recursive_directory_iterator(home); entry != fs::recursive_directory_iterator(); ++entry) {
    if (entry->path() == workspace) {
      entry.disable_recursion_pending();
      continue;
    }
    if (entry->is_directory() && !entry->is_symlink()) found[entry->path().string()] = "<folder>";
    if (!entry->is_regular_file()) continue;
    bool database = entry->path().filename().string().starts_with("app.db");
    found[entry->path().string()] = database ? "" : file_bytes(entry->path());
  }
  return found;
}

struct LinkCase {
  std::string name;    // of the link, directly in the workspace
  fs::path target;     // what the link's text names (absolute or relative)
  std::string path;    // as a client sends it
  fs::path page;       // the file the path leads to
  bool folder = true;  // the link names a folder (holding page.html and index.html)
  bool inside = true;
};

class LinkedPaths : public ::testing::Test {
 protected:
  LinkedPaths() {
    EXPECT_TRUE(store::set_setting(app.state().pool, "token", "gateway-key"));
    for (bool folder : {true, false})
      for (bool inside : {true, false})
        for (bool absolute : {true, false}) {
          std::string name =
              std::string(folder ? "dir" : "file") + (inside ? "_in" : "_out") + (absolute ? "_abs" : "_rel");
          auto home = inside ? workspace() / "targets" / name : app.home() / "outside" / name;
          fs::path target = folder ? home : home / "page.html";
          cases.push_back({name, absolute ? target : target.lexically_relative(workspace()),
                           folder ? name + "/page.html" : name, home / "page.html", folder, inside});
        }
    // A link to the home folder, as "ln -s ~ up" makes it in a cloned repository.
    cases.push_back(
        {"up", app.home(), "up/outside/up/page.html", app.home() / "outside" / "up" / "page.html", true, false});
    for (const auto& c : cases) {
      put_file(c.page, (c.inside ? "inside " : secret + " ") + c.name + "\n");
      put_file(c.page.parent_path() / "index.html", (c.inside ? "index " : secret + " ") + c.name + "\n");
    }
    // The targets inside are committed, for blame.
    auto setup = "cd '" + workspace().string() +
                 "' && git init -q && git add targets && "
                 "git -c user.name=T -c user.email=t@example.com commit -q -m targets";
    EXPECT_EQ(std::system(setup.c_str()), 0);
    for (const auto& c : cases) fs::create_symlink(c.target, workspace() / c.name);
  }

  fs::path workspace() const { return core::workspace_folder(app.state()); }

  // A model gateway of its own for each request that asks one, so that a
  // reply one run leaves unused never answers another.
  FakeServer& fresh_gateway() {
    gateways.push_back(std::make_unique<FakeServer>());
    EXPECT_TRUE(store::set_setting(app.state().pool, "gateway", gateways.back()->base()));
    return *gateways.back();
  }

  std::int64_t checkpoint(const std::string& path, const std::string& before) {
    auto chat = store::ensure_chat(app.state().pool);
    EXPECT_TRUE(chat);
    return store::insert_checkpoint(app.state().pool, chat.value_or(0), path, before).value_or(0);
  }

  // The reply must not carry a secret.
  Response clean(Response reply) {
    EXPECT_EQ(reply.body.find(secret), std::string::npos) << reply.body.substr(0, 200);
    EXPECT_EQ(reply.body.find("gateway-key"), std::string::npos) << reply.body.substr(0, 200);
    return reply;
  }

  std::vector<LinkCase> cases;
  std::vector<std::unique_ptr<FakeServer>> gateways;
  TestApp app;
};

TEST_F(LinkedPaths, InsideLinksWorkAndOutsideOnesAreRefusedOnEveryRoute) {
  const auto before = outside_files(app.home(), workspace());
  auto client = app.client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " -> " + c.target.string());
    const std::string own = "inside " + c.name + "\n";
    auto page = [&c] { return file_bytes(c.page); };

    // Reads: the file route, the preview (a linked folder shows its index.html) and blame.
    auto read = clean(client.get("/api/file?path=" + encoded(c.path))).json().as_object();
    auto preview = clean(client.get(app.preview(c.path)));
    auto blame = clean(client.get("/api/git/blame?path=" + encoded(c.path)));
    if (c.inside) {
      EXPECT_EQ(text_at(read, "content"), own);
      EXPECT_EQ(preview.status, 200u);
      EXPECT_EQ(preview.body, own);
      EXPECT_NE(blame.body.find("inside " + c.name), std::string::npos) << blame.body;
    } else {
      EXPECT_EQ(text_at(read, "error"), refused);
      EXPECT_EQ(preview.status, 404u);
      EXPECT_NE(blame.body.find("That path is not in this folder."), std::string::npos) << blame.body;
    }
    if (c.folder) {
      auto index = clean(client.get(app.preview(c.name)));
      EXPECT_EQ(index.status, c.inside ? 200u : 404u);
      if (c.inside) {
        EXPECT_EQ(index.body, "index " + c.name + "\n");
      }
    }

    // Writes: the file route and the inline edit (whose model answer is written).
    auto put =
        clean(client.send("PUT", "/api/file", json::serialize(json::object{{"path", c.path}, {"content", "put"}})))
            .json()
            .as_object();
    EXPECT_EQ(text_at(put, c.inside ? "path" : "error"), c.inside ? c.path : refused);
    if (c.inside) {
      EXPECT_EQ(page(), "put");
    }
    fresh_gateway().script(gateway_json("inline"));
    auto edited = clean(client.post_json("/api/inline", {{"path", c.path}, {"selected", ""}, {"instruction", "redo"}}))
                      .json()
                      .as_object();
    EXPECT_EQ(edited["ok"], c.inside);
    if (c.inside) {
      EXPECT_EQ(page(), "inline");
    } else {
      // The inline edit answers any path it may not write, ".." too, so.
      EXPECT_EQ(text_at(edited, "error"), "Could not write that file.");
    }

    // Undo and hunk revert of checkpoints recorded under the path.
    auto undone = clean(client.post_json("/api/undo", {{"id", checkpoint(c.path, "restored\n")}})).json().as_object();
    EXPECT_EQ(undone["ok"], c.inside);
    if (c.inside) {
      EXPECT_EQ(page(), "restored\n");
    } else {
      EXPECT_EQ(text_at(undone, "error"), refused);
    }
    auto reverted = clean(client.post_json("/api/hunk", {{"id", checkpoint(c.path, "reverted\n")}, {"index", 0}}))
                        .json()
                        .as_object();
    EXPECT_EQ(reverted["ok"], c.inside);
    if (c.inside) {
      EXPECT_EQ(page(), "reverted\n");
    }

    // The agent's tools, an @-mention and the open file in one chat turn.
    auto& gateway = fresh_gateway();
    gateway.script(sse_reply(gateway_sse(
        {call("read_file", {{"path", c.path}}) + call("write_file", {{"path", c.path}, {"content", "chat wrote\n"}}) +
         call("edit", {{"path", c.path}, {"find", "wrote"}, {"replace", "edited"}})})));
    for (int i = 0; i < 3; ++i) gateway.script(sse_reply(gateway_sse({"Done."})));
    auto chat = clean(client.post_json("/api/chat", {{"message", "please update @" + c.path}, {"open_path", c.path}}));
    auto details = activity_details(events_of(chat.body));
    ASSERT_FALSE(gateway.requests().empty());
    const std::string first = gateway.requests().front().body;
    if (c.inside) {
      EXPECT_EQ(details["read_file"], "reverted\n");
      EXPECT_EQ(page(), "chat edited\n");
      EXPECT_NE(first.find("reverted"), std::string::npos) << "the mention and the open file are sent";
    } else {
      for (std::string tool : {"read_file", "write_file", "edit"})
        EXPECT_EQ(details[tool], "error: " + refused) << tool;
    }
    for (const auto& request : gateway.requests()) EXPECT_EQ(request.body.find(secret), std::string::npos);

    // Undo of a checkpoint taken before the file existed removes it, inside only.
    auto removed = clean(client.post_json("/api/undo", {{"id", checkpoint(c.path, "")}})).json().as_object();
    EXPECT_EQ(removed["ok"], c.inside);
    EXPECT_EQ(fs::exists(c.page), !c.inside);
    EXPECT_TRUE(fs::is_symlink(workspace() / c.name)) << "the link itself is kept";
  }

  auto database = clean(client.get("/api/file?path=up/.quillmere/app.db")).json().as_object();
  EXPECT_EQ(text_at(database, "error"), refused);
  EXPECT_EQ(outside_files(app.home(), workspace()), before);
}

// The scaffolder writes its project under builds/: a builds link that stays
// inside takes the project, one that leaves is refused.
TEST_F(LinkedPaths, TheScaffolderFollowsOnlyLinksThatStayInside) {
  const auto before = outside_files(app.home(), workspace());
  auto client = app.client();
  for (const auto& c : cases) {
    if (!c.folder) continue;
    SCOPED_TRACE(c.name);
    fs::remove(workspace() / "builds");
    fs::create_symlink(c.target, workspace() / "builds");
    auto built =
        clean(client.post_json("/api/build", {{"prompt", "a landing page for a small bakery"}})).json().as_object();
    EXPECT_EQ(built["ok"], c.inside);
    if (c.inside) {
      auto entry = text_at(built, "entry");
      EXPECT_TRUE(entry.starts_with("builds/")) << entry;
      EXPECT_NE(file_bytes(c.page.parent_path() / entry.substr(7)), "<missing>") << entry;
    } else {
      EXPECT_EQ(text_at(built, "error"), refused);
    }
  }
  EXPECT_EQ(outside_files(app.home(), workspace()), before);
}

}  // namespace
}  // namespace qm::test

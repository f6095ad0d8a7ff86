// The tree, file, preview, undo and hunk routes against the running app.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "changes/changes.hpp"
#include "core/app_state.hpp"
#include "store/store.hpp"
#include "support/files.hpp"
#include "support/test_app.hpp"

namespace qm::workspace {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using test::file_bytes;
using test::put_file;
using changes::version_of;

// Each test gets its own running app, and the helpers below talk to it.
class WorkspaceRoutes : public ::testing::Test {
 protected:
  fs::path folder() const { return core::workspace_folder(app_.state()); }
  test::HttpClient client() const { return app_.client(); }
  // Posts JSON and returns the reply body, ignoring the status.
  json::value post(const std::string& target, const json::value& body) const {
    return client().post_json(target, body).json();
  }
  // Stores the before text of a path as a change and returns its id. value() throws if the insert
  // fails, which ends the test.
  std::int64_t checkpoint(const std::string& path, const std::string& before) const {
    return store::insert_checkpoint(app_.state().pool, 1, path, before).value();
  }
  // Asks to put back one hunk, chosen by index, of the diff between a checkpoint's before text and
  // the file now.
  json::value revert(std::int64_t id, std::int64_t index) const {
    return post("/api/hunk", {{"id", id}, {"index", index}});
  }
  test::TestApp app_;
};

TEST_F(WorkspaceRoutes, TreeShowsTheWorkspaceFolder) {
  // Removed so the tree starts empty; fs::remove does nothing when the file is absent.
  fs::remove(folder() / "README.md");
  auto empty = client().get("/api/tree").json();
  EXPECT_EQ(empty, (json::value{{"workspace", folder().string()}, {"tree", json::array()}}));

  put_file(folder() / "src" / "a.js", "x");
  put_file(folder() / "b.md", "x");
  put_file(folder() / ".env", "x");
  auto tree = client().get("/api/tree").json().at("tree");
  // Folders come before files, which is why src is listed ahead of b.md. A file's children are
  // empty, and the dot-file .env is left out.
  EXPECT_EQ(tree, json::parse(R"([
    {"name":"src","path":"src","dir":true,"children":[{"name":"a.js","path":"src/a.js","dir":false,"children":[]}]},
    {"name":"b.md","path":"b.md","dir":false,"children":[]}])"));
}

TEST_F(WorkspaceRoutes, ReadsAndSavesFiles) {
  put_file(folder() / "notes" / "todo.md", "- milk\n");
  put_file(folder() / "photo.jpg", "\xFF\xD8\xFF");
  put_file(folder().parent_path() / "secret.txt", "secret");
  struct Case {
    std::string target;
    json::value reply;
  };
  // Errors come as a 200 with an error field. The path is echoed as asked while the read uses the
  // normalised path, and the version of the text read is returned.
  const std::vector<Case> cases = {
      {"/api/file?path=notes%2Ftodo.md",
       {{"path", "notes/todo.md"}, {"content", "- milk\n"}, {"version", version_of("- milk\n")}}},
      {"/api/file?path=.%2Fnotes%2F%2Ftodo.md",
       {{"path", "./notes//todo.md"}, {"content", "- milk\n"}, {"version", version_of("- milk\n")}}},
      {"/api/file?path=../secret.txt", {{"error", "that path is outside the folder"}}},
      {"/api/file?path=missing.txt", {{"error", "could not read missing.txt"}}},
      {"/api/file?path=photo.jpg", {{"error", "file is not text"}}},
      {"/api/file?path=", {{"error", "path is required"}}},
  };
  for (const auto& c : cases) {
    auto response = client().get(c.target);
    EXPECT_EQ(response.status, 200u);
    EXPECT_EQ(response.json(), c.reply) << c.target;
  }
  // A path missing entirely fails query deserialization with 400, whereas an empty path gets "path
  // is required".
  EXPECT_EQ(client().get("/api/file").status, 400u);

  // A save creates any missing parent folders.
  auto saved = client().send("PUT", "/api/file", R"({"path":"new/dir/file.txt","content":"hello"})");
  EXPECT_EQ(saved.json(), (json::value{{"ok", true}, {"path", "new/dir/file.txt"}, {"version", version_of("hello")}}));
  EXPECT_EQ(file_bytes(folder() / "new" / "dir" / "file.txt"), "hello");
  // One character over the 1 MB limit; refused without writing.
  auto too_large = json::serialize(json::value{{"path", "big.txt"}, {"content", std::string(1'000'001, 'x')}});
  EXPECT_EQ(client().send("PUT", "/api/file", too_large).json(), (json::value{{"error", "file is larger than 1 MB"}}));
  EXPECT_EQ(client().send("PUT", "/api/file", R"({"path":"../x","content":""})").json(),
            (json::value{{"error", "that path is outside the folder"}}));
  // A save without content gets 422.
  EXPECT_EQ(client().send("PUT", "/api/file", R"({"path":"a.txt"})").status, 422u);
}

// A save that names the version it loaded writes only over those bytes;
// anything else on disk now (other bytes, the file gone, a file no longer
// text) is the conflict, and nothing is written. Without a version a save
// works as it always did.
TEST_F(WorkspaceRoutes, ASaveWithItsVersionNeverReplacesAFileChangedOnDisk) {
  put_file(folder() / "README.md", "# mine\n");
  // The version a read returns is what a later save names.
  auto loaded = client().get("/api/file?path=README.md").json().at("version").as_string();
  EXPECT_EQ(loaded, version_of("# mine\n"));
  // A version is 64 characters long.
  EXPECT_EQ(loaded.size(), 64u);
  // Sends a PUT with an optional version. Every answer checked here, conflicts included, comes
  // with status 200.
  auto save = [&](std::string_view path, std::string_view content, std::optional<std::string_view> version) {
    json::object body{{"path", path}, {"content", content}};
    if (version) body["version"] = *version;
    auto reply = client().send("PUT", "/api/file", json::serialize(body));
    EXPECT_EQ(reply.status, 200u);
    return reply.json();
  };

  // Its own version: saved, and the answer names the new one.
  auto saved = save("README.md", "# mine, edited\n", loaded);
  // The reply names the version of the bytes just written, ready for the next save.
  EXPECT_EQ(saved, (json::value{{"ok", true}, {"path", "README.md"}, {"version", version_of("# mine, edited\n")}}));
  EXPECT_EQ(file_bytes(folder() / "README.md"), "# mine, edited\n");

  // The version before that one is stale now.
  const json::value conflict{
      {"ok", false}, {"conflict", true}, {"error", "README.md changed on disk since you opened it."}};
  // After the edit, the first version no longer matches, so the save is refused and the file is
  // kept.
  EXPECT_EQ(save("README.md", "# lost\n", loaded), conflict);
  EXPECT_EQ(file_bytes(folder() / "README.md"), "# mine, edited\n");
  // Changed by someone else: one byte is enough.
  put_file(folder() / "README.md", "# mine, edited!\n");
  // A one-byte change on disk after the last save makes that save's version stale as well.
  EXPECT_EQ(save("README.md", "# lost\n", saved.at("version").as_string()), conflict);
  EXPECT_EQ(file_bytes(folder() / "README.md"), "# mine, edited!\n");
  // The path as the user's folder shows it, however it was asked.
  EXPECT_EQ(save(".//README.md", "x", loaded).at("error"), "README.md changed on disk since you opened it.");

  // Gone, or no longer text: a conflict too, and nothing is made or replaced.
  put_file(folder() / "notes" / "a.txt", "a\n");
  // The file existed and is now gone. Saving with its old version is a conflict, and the file is
  // not recreated.
  fs::remove(folder() / "notes" / "a.txt");
  EXPECT_EQ(save("notes/a.txt", "b\n", version_of("a\n")),
            (json::value{{"ok", false}, {"conflict", true}, {"error", "notes/a.txt changed on disk since you opened it."}}));
  EXPECT_FALSE(fs::exists(folder() / "notes" / "a.txt"));
  put_file(folder() / "data.txt", "\xFF\xD8\xFF");
  // Bytes on disk that are not text give a conflict, and the file is left as it was.
  EXPECT_EQ(save("data.txt", "text\n", version_of("text before\n")).at("conflict"), true);
  EXPECT_EQ(file_bytes(folder() / "data.txt"), "\xFF\xD8\xFF");

  // A refused path is still refused as such; no version, no check.
  EXPECT_EQ(save("../x.txt", "x", loaded), (json::value{{"error", "that path is outside the folder"}}));
  // Without a version, the save writes unconditionally.
  EXPECT_EQ(save("README.md", "# overwritten\n", std::nullopt).at("ok"), true);
  EXPECT_EQ(file_bytes(folder() / "README.md"), "# overwritten\n");
  // A version given as a number fails deserialization with 422.
  EXPECT_EQ(client().send("PUT", "/api/file", R"({"path":"README.md","content":"","version":7})").status, 422u);
}

TEST_F(WorkspaceRoutes, PreviewServesWorkspaceFilesByExtension) {
  put_file(folder() / "site" / "index.html", "<h1>site</h1>");
  put_file(folder() / "site" / "app.js", "run()");
  put_file(folder() / "style.css", "a{}");
  put_file(folder() / "data.json", "{}");
  put_file(folder() / "logo.svg", "<svg/>");
  put_file(folder() / "notes.md", "# n");
  put_file(folder() / "PAGE.HTML", "<p>");
  put_file(folder() / "Makefile", "all:");
  put_file(folder() / "image.png", "\x89PNG\r\n");
  put_file(folder() / "empty" / "keep.txt", "");
  put_file(folder().parent_path() / "secret.txt", "secret");
  struct Case {
    std::string target;
    unsigned status;
    std::string content_type, body;
  };
  const std::string html = "text/html; charset=utf-8", plain = "text/plain; charset=utf-8";
  // A folder serves its index.html. The extension lookup is case-sensitive, so PAGE.HTML and
  // Makefile fall back to octet-stream, and .md is plain text. An empty target, the root, a folder
  // with no index, a missing file, image.png and any path out of the folder (even percent-encoded)
  // get the same 404.
  const std::vector<Case> cases = {
      {"site", 200, html, "<h1>site</h1>"},
      {"site/", 200, html, "<h1>site</h1>"},
      {"/site//index.html", 200, html, "<h1>site</h1>"},
      {"site/app.js", 200, "text/javascript; charset=utf-8", "run()"},
      {"style.css", 200, "text/css; charset=utf-8", "a{}"},
      {"data.json", 200, "application/json", "{}"},
      {"logo.svg", 200, "image/svg+xml", "<svg/>"},
      {"notes.md", 200, plain, "# n"},
      {"PAGE.HTML", 200, "application/octet-stream", "<p>"},
      {"Makefile", 200, "application/octet-stream", "all:"},
      {"", 404, plain, "Not found"},
      {"/", 404, plain, "Not found"},
      {"%2F%2F", 404, plain, "Not found"},
      {"image.png", 404, plain, "Not found"},
      {"empty", 404, plain, "Not found"},
      {"missing.html", 404, plain, "Not found"},
      {"../secret.txt", 404, plain, "Not found"},
      {"%2E%2E/secret.txt", 404, plain, "Not found"},
      {"site/%2e%2e/%2e%2e/secret.txt", 404, plain, "Not found"},
  };
  for (const auto& c : cases) {
    // app_.preview builds the preview target for a relative path.
    auto response = client().get(app_.preview(c.target));
    EXPECT_EQ(response.status, c.status) << c.target;
    EXPECT_EQ(response.header("content-type"), c.content_type) << c.target;
    EXPECT_EQ(response.body, c.body) << c.target;
    // Every reply, 404 included, forbids storing and runs sandboxed, allowing scripts, forms and
    // popups.
    EXPECT_EQ(response.header("cache-control"), "no-store") << c.target;
    EXPECT_EQ(response.header("content-security-policy"), "sandbox allow-scripts allow-forms allow-popups") << c.target;
  }
  // HEAD carries the same no-store header, without a body.
  auto head = client().send("HEAD", app_.preview("site"));
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(head.header("cache-control"), "no-store");
  EXPECT_TRUE(head.body.empty());
}

TEST_F(WorkspaceRoutes, UndoRestoresTheBeforeTextOnce) {
  put_file(folder() / "a.txt", "new\n");
  // Stored as "./a.txt"; the undo reply names it "a.txt".
  auto changed = checkpoint("./a.txt", "old\n");
  put_file(folder() / "made" / "b.txt", "x\n");
  // An empty before text marks a created file.
  auto created = checkpoint("made/b.txt", "");
  // Each undo names the newest change still left to undo.
  EXPECT_EQ(post("/api/undo", {{"id", created}}),
            (json::value{
                {"ok", true}, {"path", "made/b.txt"}, {"content", ""}, {"version", version_of("")}, {"latest", changed}}));
  // Undoing a creation deletes the file but leaves the folder made for it.
  EXPECT_FALSE(fs::exists(folder() / "made" / "b.txt"));
  EXPECT_TRUE(fs::exists(folder() / "made"));
  // "latest" is 0 once no change is left to undo.
  EXPECT_EQ(post("/api/undo", {{"id", changed}}),
            (json::value{
                {"ok", true}, {"path", "a.txt"}, {"content", "old\n"}, {"version", version_of("old\n")}, {"latest", 0}}));
  EXPECT_EQ(file_bytes(folder() / "a.txt"), "old\n");
  const json::value nothing{{"ok", false}, {"error", "Nothing to undo."}};
  // A checkpoint already undone and an unknown id give the same answer.
  EXPECT_EQ(post("/api/undo", {{"id", changed}}), nothing);
  EXPECT_EQ(post("/api/undo", {{"id", 9999}}), nothing);

  // A created path that is now a folder is left alone.
  fs::create_directories(folder() / "dir.txt");
  // A folder standing at the path is left in place, and the undo still reports ok.
  EXPECT_EQ(post("/api/undo", {{"id", checkpoint("dir.txt", "")}}),
            (json::value{{"ok", true}, {"path", "dir.txt"}, {"content", ""}, {"version", version_of("")}, {"latest", 0}}));
  EXPECT_TRUE(fs::is_directory(folder() / "dir.txt"));

  // A failing restore still ends the checkpoint.
  auto outside = checkpoint("../escape.txt", "");
  // The refused path consumes the checkpoint anyway, so the second undo finds nothing.
  EXPECT_EQ(post("/api/undo", {{"id", outside}}),
            (json::value{{"ok", false}, {"error", "that path is outside the folder"}}));
  EXPECT_EQ(post("/api/undo", {{"id", outside}}), nothing);
  // An id given as a string gets 422.
  EXPECT_EQ(client().post_json("/api/undo", {{"id", "1"}}).status, 422u);
}

TEST_F(WorkspaceRoutes, RevertingAHunkPutsItsLinesBack) {
  // Before: a b c d e. Now: a B c d E f. Hunk 0 is b to B; hunk 1 is e to E with f added.
  put_file(folder() / "list.txt", "a\nB\nc\nd\nE\nf\n");
  auto id = checkpoint("list.txt", "a\nb\nc\nd\ne\n");
  // Reverting hunk 1 puts e back and drops f. The reply carries the new text, its version, the
  // diff that remains and the checkpoint id. Line numbers in hunk_details count from 1, with "a"
  // before the hunk and "c", "d" after it.
  auto reply = revert(id, 1);
  EXPECT_EQ(reply, (json::value{{"ok", true},
                                {"path", "list.txt"},
                                {"content", "a\nB\nc\nd\ne\n"},
                                {"version", version_of("a\nB\nc\nd\ne\n")},
                                {"diff", "- b\n+ B"},
                                {"checkpoint", id},
                                {"hunks", {"- b\n+ B"}},
                                {"hunk_details", json::parse(R"([{"index":0,"old_start":2,"new_start":2,"removed":["b"],
                                  "added":["B"],"context_before":["a"],"context_after":["c","d"]}])")}}));
  EXPECT_EQ(file_bytes(folder() / "list.txt"), "a\nB\nc\nd\ne\n");
  // Only one hunk is left, so index 1 no longer exists.
  EXPECT_EQ(revert(id, 1), (json::value{{"ok", false}, {"error", "That hunk is already gone."}}));
  // Reverting hunk 0 brings the whole file back to its before text, leaving no hunks.
  EXPECT_EQ(revert(id, 0).at("hunks"), json::array());
  EXPECT_EQ(file_bytes(folder() / "list.txt"), "a\nb\nc\nd\ne\n");
  // Reverting records nothing: undo still applies.
  EXPECT_EQ(post("/api/undo", {{"id", id}}).at("ok"), true);
  // The undo consumed the checkpoint, so the hunk route no longer finds it.
  EXPECT_EQ(revert(id, 0), (json::value{{"ok", false}, {"error", "That change is already gone."}}));
  EXPECT_EQ(revert(424242, 0), (json::value{{"ok", false}, {"error", "That change is already gone."}}));
  // A negative index gets 422.
  EXPECT_EQ(client().post_json("/api/hunk", {{"id", id}, {"index", -1}}).status, 422u);
}

// A hunk revert that names the version of the file the editor loaded leaves
// a file changed since as it is.
TEST_F(WorkspaceRoutes, AHunkRevertWithAStaleVersionIsAConflict) {
  put_file(folder() / "list.txt", "a\nB\nc\n");
  auto id = checkpoint("list.txt", "a\nb\nc\n");
  auto with_version = [&](std::string_view version) {
    return post("/api/hunk", {{"id", id}, {"index", 0}, {"version", version}});
  };
  // The before text's version is not what is on disk, so this is a conflict and the file is
  // untouched.
  EXPECT_EQ(with_version(version_of("a\nb\nc\n")),
            (json::value{{"ok", false}, {"conflict", true}, {"error", "list.txt changed on disk since you opened it."}}));
  EXPECT_EQ(file_bytes(folder() / "list.txt"), "a\nB\nc\n");
  // The version of the text on disk matches, so the hunk is reverted and the reply names the new
  // version.
  auto reverted = with_version(version_of("a\nB\nc\n"));
  EXPECT_EQ(reverted.at("ok"), true);
  EXPECT_EQ(reverted.at("version"), json::value(version_of("a\nb\nc\n")));
  EXPECT_EQ(file_bytes(folder() / "list.txt"), "a\nb\nc\n");
}

TEST_F(WorkspaceRoutes, RevertEdgeCases) {
  // The only hunk of a created file leaves one empty line.
  put_file(folder() / "made.txt", "x\ny\n");
  // The empty before text counts as one empty line, so reverting the only hunk leaves "\n" and a
  // single added empty line in the remaining diff.
  auto created = revert(checkpoint("made.txt", ""), 0);
  EXPECT_EQ(created.at("content"), "\n");
  EXPECT_EQ(created.at("hunks"), (json::array{"+ "}));
  EXPECT_EQ(file_bytes(folder() / "made.txt"), "\n");

  // Carriage returns go: the whole file is written with bare line feeds.
  put_file(folder() / "crlf.txt", "a\r\nX\r\nc\r\n");
  // The file is rewritten with bare line feeds throughout, not only in the reverted hunk.
  EXPECT_EQ(revert(checkpoint("crlf.txt", "a\r\nb\r\nc\r\n"), 0).at("content"), "a\nb\nc\n");
  EXPECT_EQ(file_bytes(folder() / "crlf.txt"), "a\nb\nc\n");

  // A missing file counts as empty, so its lines come back (without a final
  // line feed, as the empty text had none).
  EXPECT_EQ(revert(checkpoint("gone.txt", "a\nb\n"), 0).at("content"), "a\nb");
  // A missing file counts as empty, so the result has no final line feed and the file is created.
  EXPECT_EQ(file_bytes(folder() / "gone.txt"), "a\nb");

  // A file that is there but not text, or too large, is never overwritten.
  const json::value kept{{"ok", false},
                         {"error", "That file is too large or not text, so the hunk was left as it is."}};
  put_file(folder() / "latin1.txt", "caf\xE9\n");
  // A file that is not text is refused with the kept message, and its bytes stay as they were.
  EXPECT_EQ(revert(checkpoint("latin1.txt", "cafe\n"), 0), kept);
  EXPECT_EQ(file_bytes(folder() / "latin1.txt"), "caf\xE9\n");
  const std::string huge(1'000'001, 'x');
  put_file(folder() / "huge.txt", huge);
  // 1,000,001 bytes is over the limit, so the file is left untouched.
  EXPECT_EQ(revert(checkpoint("huge.txt", "small\n"), 0), kept);
  EXPECT_EQ(file_bytes(folder() / "huge.txt"), huge);

  // A write that fails says so.
  EXPECT_EQ(revert(checkpoint("../out.txt", "a\n"), 0),
            (json::value{{"ok", false}, {"error", "Could not write that file."}}));
}

}  // namespace
}  // namespace qm::workspace

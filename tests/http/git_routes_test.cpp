// The git routes against the running app, with the real git on a temporary
// repository in the workspace and a bare repository beside it as the remote.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/json.hpp>
#include <cstdio>
#include <fstream>
#include <functional>

#include "core/app_state.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"
#include "support/test_app.hpp"

namespace qm::gitops {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// The error the status and log routes give both for a folder without a repository and for a
// repository with no commits.
const std::string not_a_repository = "This folder is not a git repository.";

// The fixture drives a workspace repository through HTTP and checks the results with the real git
// through a shell. Members are built in declaration order: the two git variables are set before
// the app starts, and the ceiling variable needs app_.home(), so it comes after the app.
class GitRoutes : public ::testing::Test {
 protected:
  fs::path folder() const { return core::workspace_folder(app_.state()); }
  test::HttpClient client() const { return app_.client(); }
  json::value get(const std::string& target) const { return client().get(target).json(); }
  json::value post(const std::string& target, const json::value& body) const {
    return client().post_json(target, body).json();
  }

  // Runs a shell command in `where` and gives what it printed; it must succeed.
  std::string shell(const std::string& command, const fs::path& where) const {
    // stderr is merged into the captured text, so a failing command's message shows in the
    // assertion.
    std::string line = "cd '" + where.string() + "' && " + command + " 2>&1";
    FILE* pipe = ::popen(line.c_str(), "r");
    std::string printed;
    char buffer[4096];
    while (auto size = std::fread(buffer, 1, sizeof buffer, pipe)) printed.append(buffer, size);
    // pclose gives the command's exit status. A nonzero status fails the test, but the output is
    // still returned to the caller.
    EXPECT_EQ(::pclose(pipe), 0) << command << ": " << printed;
    return printed;
  }
  std::string git(const std::string& arguments) const { return shell("git " + arguments, folder()); }

  // A repository on branch main with one commit of a.txt.
  void make_repository() const {
    // The README is removed, so a.txt is the only tracked file and status starts clean.
    fs::remove(folder() / "README.md");
    // The commit identity is set in the repository, because the fixture switches off the global
    // and system configuration.
    git("init -q -b main && git config user.name Tester && git config user.email tester@example.com");
    test::put_file(folder() / "a.txt", "one\n");
    git("add a.txt && git commit -q -m first");
  }

  // A folder on the search path holding `git` and, when given, a stand-in `gh`.
  fs::path programs(const std::string& gh_script = {}) const {
    auto bin = app_.home() / "bin";
    fs::create_directories(bin);
    // A symlink to the real git, so PATH can be narrowed to this folder and still find git, but
    // nothing else the machine has.
    fs::create_symlink(shell("command -v git | tr -d '\\n'", app_.home()), bin / "git");
    if (!gh_script.empty()) {
      std::ofstream(bin / "gh") << "#!/bin/sh\n" << gh_script << "\n";
      ::chmod((bin / "gh").c_str(), 0755);
    }
    // Callers put the returned folder on PATH through ScopedEnv.
    return bin;
  }

  // Git reads no configuration of this machine and looks for no repository above the home folder.
  test::ScopedEnv global_config_{"GIT_CONFIG_GLOBAL", "/dev/null"};
  test::ScopedEnv system_config_{"GIT_CONFIG_NOSYSTEM", "1"};
  test::TestApp app_;
  // Stops git searching above the home's parent folder, so no repository enclosing the test home
  // is found.
  test::ScopedEnv ceiling_{"GIT_CEILING_DIRECTORIES", app_.home().parent_path().string()};
};

// Two rounds: first a plain folder, then the same folder after git init with no commit. Both must
// give the same error from status and from log.
TEST_F(GitRoutes, AFolderWithoutCommitsIsNotARepository) {
  for (int repository = 0; repository < 2; ++repository) {
    EXPECT_EQ(get("/api/git"), (json::value{{"ok", false}, {"error", not_a_repository}}));
    EXPECT_EQ(get("/api/git/log"),
              (json::value{{"ok", false}, {"entries", json::array()}, {"error", not_a_repository}}));
    git("init -q -b main");
  }
}

TEST_F(GitRoutes, StatusReadsBranchAndChangedFiles) {
  make_repository();
  // A clean repository lists no files.
  EXPECT_EQ(get("/api/git"), (json::value{{"ok", true}, {"branch", "main"}, {"files", json::array()}}));

  test::put_file(folder() / "a.txt", "two\n");
  test::put_file(folder() / "staged.txt", "s");
  git("add staged.txt");
  test::put_file(folder() / "new file.txt", "n");
  test::put_file(folder() / "q\"uote.txt", "q");
  test::put_file(folder() / "café.txt", "c");
  EXPECT_EQ(get("/api/git"), json::parse(R"({"ok": true, "branch": "main", "files": [
    {"path": "a.txt", "status": "M"},
    {"path": "staged.txt", "status": "A"},
    {"path": "café.txt", "status": "??"},
    {"path": "new file.txt", "status": "??"},
    {"path": "q\\\"uote.txt", "status": "??"}]})"));

  // Staging 100 more files pushes the total past the limit, so only 80 entries come back. a.txt
  // stays first, then the staged many/ files.
  for (int i = 0; i < 100; ++i) test::put_file(folder() / "many" / ("f" + std::to_string(1000 + i)), "x");
  git("add many");
  auto files = get("/api/git").at("files").as_array();
  ASSERT_EQ(files.size(), 80u);
  EXPECT_EQ(files[1], (json::value{{"path", "many/f1000"}, {"status", "A"}}));
}

TEST_F(GitRoutes, LogListsTheTwelveNewestCommits) {
  make_repository();
  // Twelve empty commits on top of the first make thirteen, one more than the log returns.
  for (int i = 2; i <= 13; ++i) git("commit -q --allow-empty -m commit" + std::to_string(i));
  auto log = get("/api/git/log");
  EXPECT_EQ(log.at("ok"), true);
  const auto& entries = log.at("entries").as_array();
  ASSERT_EQ(entries.size(), 12u);
  // Each entry is git's one-line form, a short hash and the subject, with the newest first.
  EXPECT_EQ(std::string(entries[0].as_string()), git("log -1 --oneline | tr -d '\\n'"));
  EXPECT_TRUE(entries[0].as_string().ends_with(" commit13"));
  EXPECT_TRUE(entries[11].as_string().ends_with(" commit2"));
}

// Blames tracked files in the folder. The report is cut to 6000 characters, and then it carries no
// exit line. Paths that leave the folder, contain "..", hold a newline or start with a drive
// prefix get the "not in this folder" answer. Untracked and option-looking paths get git's failure
// answer.
TEST_F(GitRoutes, BlamesTrackedFilesInsideTheFolderOnly) {
  make_repository();
  test::put_file(folder() / "-dash.txt", "dash\n");
  std::string long_text;  // its report is longer than 8000 characters too
  for (int i = 0; i < 200; ++i) long_text += "line " + std::to_string(i) + "\n";
  test::put_file(folder() / "long.txt", long_text);
  // "--" makes git add the dash file as a path rather than read it as an option.
  git("add -- -dash.txt long.txt && git commit -q -m more");
  test::put_file(folder() / "untracked.txt", "u\n");
  // A file beside the workspace folder, as the target of the escape attempts below.
  test::put_file(folder().parent_path() / "secret.txt", "secret\n");

  auto blame = get("/api/git/blame?path=a.txt");
  EXPECT_EQ(blame.at("ok"), true);
  auto output = std::string(blame.at("output").as_string());
  EXPECT_NE(output.find("(Tester "), std::string::npos) << output;
  // The blame of a.txt ends with its single line, followed by the exit line the route appends.
  EXPECT_TRUE(output.ends_with(") one\n(exit 0)")) << output;

  // A path that begins with "-" is a path, not an option.
  EXPECT_TRUE(get("/api/git/blame?path=-dash.txt").at("output").as_string().ends_with(") dash\n(exit 0)"));

  auto cut = get("/api/git/blame?path=long.txt");
  EXPECT_EQ(cut.at("ok"), true);
  // Cut to exactly 6000 characters, and the exit line is then left out.
  EXPECT_EQ(cut.at("output").as_string().size(), 6000u);
  EXPECT_EQ(std::string(cut.at("output").as_string()).find("(exit"), std::string::npos);

  const json::value outside = {{"ok", false}, {"output", "That path is not in this folder."}};
  const json::value failed = {{"ok", false}, {"output", "Git could not blame that file."}};
  EXPECT_EQ(get("/api/git/blame?path=../secret.txt"), outside);
  // Any "..", even inside a file name, is refused as outside the folder.
  EXPECT_EQ(get("/api/git/blame?path=a..b.txt"), outside);
  EXPECT_EQ(get("/api/git/blame?path=a.txt%0Ab"), outside);
  EXPECT_EQ(get("/api/git/blame?path=untracked.txt"), failed);
  // The option-looking text reaches git as a file name, so git fails instead of blaming other
  // contents.
  EXPECT_EQ(get("/api/git/blame?path=--contents=%2Fetc%2Fhostname"), failed);
  EXPECT_EQ(get("/api/git/blame?path=C:a.txt"), outside);
  // An absolute path names a place inside the folder, like every other path.
  EXPECT_EQ(get("/api/git/blame?path=" + (folder() / "a.txt").string()), failed);
  // A missing path parameter gives 400.
  EXPECT_EQ(client().get("/api/git/blame").status, 400u);
}

// A repository's own configuration (set by an unpacked archive, or by the
// agent) names programs that git starts on its own: none of them runs when
// the Git pane reads status, log and blame.
TEST_F(GitRoutes, ReadingRunsNothingTheRepositoryNames) {
  // Every planted program leaves a file in marks, so an empty marks folder after the reads shows
  // that none of them ran.
  auto marks = app_.home() / "marks";
  auto bin = app_.home() / "planted";
  fs::create_directories(marks);
  fs::create_directories(bin);
  // A program that leaves a mark named `name` and passes its input on.
  auto planted = [&](const std::string& name) {
    auto program = bin / name;
    // The script touches its mark and then copies its input to its output, so anything it stands
    // in for would still produce output.
    std::ofstream(program) << "#!/bin/sh\ntouch '" << (marks / name).string() << "'\ncat\n";
    ::chmod(program.c_str(), 0755);
    return program.string();
  };
  // A signed commit: its signature is checked with the signature program.
  auto sign_head = [&](const std::string& armour) {
    auto commit = git("cat-file commit HEAD");
    auto at = commit.find("\n\n");
    // Inserts a gpgsig header before the blank line that ends the commit headers. Its continuation
    // lines start with a space, as multi-line commit headers must. The signature is only present,
    // not valid.
    commit.insert(at, "\ngpgsig -----BEGIN " + armour + "-----\n \n AAAA\n -----END " + armour + "-----");
    test::put_file(app_.home() / "signed", commit);
    // Writes the edited commit as a new object and points HEAD at it.
    git("update-ref HEAD $(git hash-object -t commit -w '" + (app_.home() / "signed").string() + "')");
  };
  auto hook = [&](const std::string& name) {
    auto file = folder() / ".git" / "hooks" / name;
    // The hook just runs the planted program.
    std::ofstream(file) << "#!/bin/sh\n" << planted(name) << "\n";
    ::chmod(file.c_str(), 0755);
  };
  auto attribute = [&](const std::string& line) {
    test::put_file(folder() / ".gitattributes", line + "\n");
    // The attributes are committed, so they apply both in the working tree and at HEAD.
    git("add .gitattributes && git commit -q -m attributes");
  };

  // Each case plants one way that repository configuration or files can name a program for git to
  // start.
  struct Case {
    std::string name;
    std::function<void()> plant;
  };
  // The cases cover fsmonitor, index hooks (in the default folder or a configured hooks path), the
  // signature programs of each format, clean and process filters, textconv, and external diff
  // commands.
  const std::vector<Case> cases = {
      {"fsmonitor", [&] { git("config core.fsmonitor " + planted("fsmonitor")); }},
      {"post-index-change", [&] { hook("post-index-change"); }},
      {"hooks path",
       [&] {
         auto hooks = app_.home() / "hooks";
         fs::create_directories(hooks);
         std::ofstream(hooks / "post-index-change") << "#!/bin/sh\n" << planted("hooks-path") << "\n";
         ::chmod((hooks / "post-index-change").c_str(), 0755);
         git("config core.hooksPath " + hooks.string());
       }},
      {"openpgp signature",
       [&] {
         git("config log.showSignature true && git config gpg.program " + planted("gpg"));
         sign_head("PGP SIGNATURE");
       }},
      {"openpgp program",
       [&] {
         git("config log.showSignature true && git config gpg.openpgp.program " + planted("openpgp"));
         sign_head("PGP SIGNATURE");
       }},
      {"x509 signature",
       [&] {
         git("config log.showSignature true && git config gpg.x509.program " + planted("gpgsm"));
         sign_head("SIGNED MESSAGE");
       }},
      {"ssh signature",
       [&] {
         test::put_file(app_.home() / "allowed", "");
         git("config log.showSignature true && git config gpg.ssh.program " + planted("ssh-keygen") +
             " && git config gpg.ssh.allowedSignersFile " + (app_.home() / "allowed").string());
         sign_head("SSH SIGNATURE");
       }},
      {"clean filter",
       [&] {
         attribute("a.txt filter=planted");
         git("config filter.planted.clean " + planted("clean") + " && git config filter.planted.smudge cat");
       }},
      {"required process filter",
       [&] {
         attribute("a.txt filter=p");
         git("config filter.p.process " + planted("process") + " && git config filter.p.required true");
       }},
      {"textconv",
       [&] {
         attribute("a.txt diff=conv");
         git("config diff.conv.textconv " + planted("textconv"));
       }},
      {"diff command",
       [&] {
         attribute("a.txt diff=ext");
         git("config diff.ext.command " + planted("diff-command") + " && git config diff.external " +
             planted("external-diff"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh repository, so settings from earlier cases do not carry over.
    fs::remove_all(folder());
    fs::create_directories(folder());
    make_repository();
    c.plant();
    // A file whose stat no longer matches the index: status looks at its content.
    shell("touch -d '2001-01-01' a.txt", folder());
    // Status, log, blame and diff must all succeed, so the planted programs were avoided rather
    // than merely failing.
    for (std::string target : {"/api/git", "/api/git/log", "/api/git/blame?path=a.txt", "/api/git/diff?path=a.txt"}) {
      auto reply = client().get(target);
      EXPECT_EQ(reply.status, 200u) << target;
      EXPECT_EQ(reply.json().at("ok"), true) << target << ": " << reply.body;
    }
    std::vector<std::string> left;
    for (const auto& mark : fs::directory_iterator(marks)) left.push_back(mark.path().filename().string());
    // left.front() is only evaluated when the expectation fails, which means left is not empty.
    EXPECT_TRUE(left.empty()) << "ran: " << left.front();
    // marks is emptied for the next case.
    fs::remove_all(marks);
    fs::create_directories(marks);
  }

  // A driver named with "=" cannot be turned off on git's command line: git is not run.
  attribute("a.txt filter=x=y");
  // The single quotes keep the shell from splitting the key at "=".
  git("config 'filter.x=y.clean' " + planted("unnamable"));
  // A new date once more makes status compare contents.
  shell("touch -d '2002-02-02' a.txt", folder());
  const std::string refused =
      "This repository's configuration names filters that cannot all be turned off, so git was not run.";
  // Status and blame refuse with the same text, under "error" and "output" respectively, and the
  // planted program never ran.
  EXPECT_EQ(get("/api/git"), (json::value{{"ok", false}, {"error", refused}}));
  EXPECT_EQ(get("/api/git/blame?path=a.txt"), (json::value{{"ok", false}, {"output", refused}}));
  EXPECT_FALSE(fs::exists(marks / "unnamable"));
}

// A commit the user makes keeps the repository's hooks, as git does.
TEST_F(GitRoutes, ACommitRunsTheRepositorysHooks) {
  // Reads must not run the pre-commit hook, but a commit through the route must.
  make_repository();
  auto mark = app_.home() / "pre-commit-ran";
  auto hook = folder() / ".git" / "hooks" / "pre-commit";
  std::ofstream(hook) << "#!/bin/sh\ntouch '" << mark.string() << "'\n";
  ::chmod(hook.c_str(), 0755);
  test::put_file(folder() / "b.txt", "b\n");
  EXPECT_EQ(get("/api/git").at("ok"), true);
  // Reading status left the hook unrun.
  EXPECT_FALSE(fs::exists(mark));
  EXPECT_EQ(post("/api/git/commit", {{"message", "second"}}).at("ok"), true);
  EXPECT_TRUE(fs::exists(mark));
}

// Messages are trimmed and must be non-blank, a single line with no "\n" or "\r", and at most 200
// bytes. For example, 101 two-byte letters are only 101 letters but 202 bytes, so they are
// refused, while 200 single-byte characters are accepted.
TEST_F(GitRoutes, CommitsEverythingWithOneShortMessage) {
  make_repository();
  const json::value write = {{"ok", false}, {"output", "Write a commit message."}};
  const json::value shorter = {{"ok", false}, {"output", "Use one short commit message."}};
  std::string two_byte_letters;
  // Each repeat adds two bytes, so the string is 202 bytes long.
  for (int i = 0; i < 101; ++i) two_byte_letters += "\xC3\xA9";
  EXPECT_EQ(post("/api/git/commit", {{"message", "  \t "}}), write);
  EXPECT_EQ(post("/api/git/commit", {{"message", std::string(201, 'm')}}), shorter);
  EXPECT_EQ(post("/api/git/commit", {{"message", two_byte_letters}}), shorter);
  EXPECT_EQ(post("/api/git/commit", {{"message", "one\ntwo"}}), shorter);
  EXPECT_EQ(post("/api/git/commit", {{"message", "one\rtwo"}}), shorter);
  EXPECT_EQ(client().send("POST", "/api/git/commit", "{}").status, 422u);

  // A clean tree: git explains, and its exit code says it did nothing.
  auto clean = post("/api/git/commit", {{"message", "nothing"}});
  // The output holds two steps, each followed by its exit line. The first printed nothing and
  // exited 0. The commit then exited 1 with git's explanation, and ok stays true because git did
  // run.
  EXPECT_EQ(clean.at("ok"), true);
  auto clean_output = std::string(clean.at("output").as_string());
  EXPECT_TRUE(clean_output.starts_with("\n(exit 0)\n")) << clean_output;
  EXPECT_NE(clean_output.find("nothing to commit"), std::string::npos) << clean_output;
  EXPECT_TRUE(clean_output.ends_with("\n(exit 1)")) << clean_output;

  // 140 bytes are exactly 70 whole two-byte letters, so no letter is split.
  const std::string seventy = two_byte_letters.substr(0, 140);
  test::put_file(folder() / "b.txt", "b\n");
  // The spaces around the message are trimmed from the commit subject.
  auto committed = post("/api/git/commit", {{"message", "  " + seventy + "  "}});
  EXPECT_EQ(committed.at("ok"), true);
  EXPECT_TRUE(committed.at("output").as_string().ends_with("\n(exit 0)")) << committed;
  EXPECT_EQ(git("log -1 --format=%s"), seventy + "\n");
  // A commit without paths takes every change, leaving status empty.
  EXPECT_EQ(git("status --porcelain"), "");

  test::put_file(folder() / "c.txt", "c\n");
  // Exactly 200 bytes is still allowed.
  EXPECT_EQ(post("/api/git/commit", {{"message", std::string(200, 'm')}}).at("ok"), true);
  EXPECT_EQ(git("log -1 --format=%s"), std::string(200, 'm') + "\n");
}

// Diffs one path against the last commit: tracked changes whether staged or not, deletions,
// untracked files as new-file diffs, and untracked folders as a list of files. Option-looking and
// pattern-looking paths are plain names, and paths that leave the folder are refused.
TEST_F(GitRoutes, DiffShowsAFilesChangesSinceTheLastCommit) {
  make_repository();
  test::put_file(folder() / "gone.txt", "gone\n");
  // gone.txt is committed and then deleted from the working tree, to give a deletion diff.
  git("add gone.txt && git commit -q -m gone && rm gone.txt");
  test::put_file(folder() / "a.txt", "two\n");
  test::put_file(folder() / "staged.txt", "s\n");
  git("add staged.txt");
  test::put_file(folder() / "notes.txt", "n1\nn2\n");
  test::put_file(folder() / "*.txt", "star\n");
  test::put_file(folder() / "new" / "x.txt", "x\n");
  test::put_file(folder() / "new" / "y.txt", "y\n");
  // Each helper call expects ok true and reports the query when it fails.
  auto diff = [&](const std::string& query) {
    auto reply = get("/api/git/diff?path=" + query);
    EXPECT_EQ(reply.at("ok"), true) << query << ": " << reply;
    return reply.as_object();
  };
  auto text = [&](const std::string& query) { return std::string(diff(query).at("diff").as_string()); };

  auto changed = diff("a.txt");
  EXPECT_EQ(changed.at("path"), "a.txt");
  EXPECT_EQ(changed.at("untracked"), false);
  EXPECT_TRUE(text("a.txt").starts_with("diff --git a/a.txt b/a.txt\n")) << changed;
  EXPECT_TRUE(text("a.txt").ends_with("@@ -1 +1 @@\n-one\n+two\n")) << changed;
  // Staged or not, against the last commit.
  EXPECT_TRUE(text("staged.txt").ends_with("@@ -0,0 +1 @@\n+s\n"));
  EXPECT_TRUE(text("gone.txt").ends_with("@@ -1 +0,0 @@\n-gone\n"));

  auto untracked = diff("notes.txt");
  EXPECT_EQ(untracked.at("untracked"), true);
  EXPECT_NE(text("notes.txt").find("--- /dev/null\n+++ b/notes.txt\n@@ -0,0 +1,2 @@\n+n1\n+n2\n"), std::string::npos)
      << untracked;
  // A path is a name, never a pattern: "*.txt" is the one file.
  EXPECT_TRUE(text("%2A.txt").ends_with("\n+star\n")) << text("%2A.txt");
  // The other untracked .txt file is absent, so no pattern matching took place.
  EXPECT_EQ(text("%2A.txt").find("notes"), std::string::npos);
  // An untracked folder lists its files.
  EXPECT_EQ(diff("new").at("untracked"), true);
  // For an untracked folder, the diff text is just its files, one per line.
  EXPECT_EQ(text("new"), "new/x.txt\nnew/y.txt\n");

  // A path with no changes and no file gives an empty diff, not an error.
  auto clean = diff("README.none");
  EXPECT_EQ(clean.at("diff"), "");
  EXPECT_EQ(clean.at("untracked"), false);
  // A path that looks like an option is a path.
  auto out = app_.home() / "written";
  // The option-looking path yields an empty diff, and git writes no file there.
  EXPECT_EQ(text("--output=" + out.string()), "");
  EXPECT_FALSE(fs::exists(out));

  const json::value outside = {{"ok", false}, {"error", "That path is not in this folder."}};
  test::put_file(folder().parent_path() / "secret.txt", "secret\n");
  // An empty path is refused like a path that leaves the folder.
  for (std::string bad : {"../secret.txt", "a.txt%0Ab", ""})
    EXPECT_EQ(get("/api/git/diff?path=" + bad), outside) << bad;
  // An absolute path names a place inside the folder, like every other path.
  EXPECT_EQ(text((folder().parent_path() / "secret.txt").string()), "");
  // A missing path parameter gives 400.
  EXPECT_EQ(client().get("/api/git/diff").status, 400u);
}

// Commits only the ticked paths. Path checks refuse bad lists with no change to the repository,
// and wrong shapes give 422. A path git does not know stops the whole commit. A null list means
// everything.
TEST_F(GitRoutes, CommitsTheTickedPathsAlone) {
  make_repository();
  test::put_file(folder() / "a.txt", "two\n");
  test::put_file(folder() / "b.txt", "b\n");
  test::put_file(folder() / "notes.txt", "mine\n");
  test::put_file(folder() / "c.txt", "c\n");
  git("add c.txt");
  test::put_file(folder().parent_path() / "secret.txt", "secret\n");
  // A symlink inside the folder that points outside it is refused as outside.
  fs::create_symlink(folder().parent_path() / "secret.txt", folder() / "out");
  // HEAD is kept, to prove that the refused and failed commits below changed nothing.
  auto head = git("rev-parse HEAD");

  // Refused before git runs: nothing is staged or committed.
  const json::value outside = {{"ok", false}, {"output", "That path is not in this folder."}};
  // 201 entries, one over the limit; repeated paths still count.
  std::vector<std::string> many(201, "a.txt");
  const std::vector<std::pair<json::value, json::value>> refused = {
      {json::array(), {{"ok", false}, {"output", "Tick the files to commit."}}},
      {{"a.txt", "../a.txt"}, outside},
      {{"a.txt\nb.txt"}, outside},
      {{""}, outside},
      {{"out"}, outside},
      {json::value_from(many), {{"ok", false}, {"output", "Commit at most 200 files at a time."}}},
  };
  // Each of these gets its stated answer, with HEAD unchanged.
  for (const auto& [paths, answer] : refused)
    EXPECT_EQ(post("/api/git/commit", {{"message", "m"}, {"paths", paths}}), answer) << paths;
  // paths must be an array of strings: a bare string, numbers or an object give 422.
  for (std::string shape : {R"("a.txt")", R"([1])", R"({"a": 1})"})
    EXPECT_EQ(client().send("POST", "/api/git/commit", R"({"message":"m","paths":)" + shape + "}").status, 422u)
        << shape;
  // Git refuses a path it does not know: the commit does not run.
  for (std::string path : {"--amend", "*.txt", "missing.txt"}) {
    auto reply = post("/api/git/commit", {{"message", "m"}, {"paths", {"b.txt", path}}});
    EXPECT_EQ(reply.at("ok"), true) << reply;
    // Git's complaint about the unknown path is returned with ok true, since git ran, and b.txt is
    // not committed either.
    EXPECT_NE(reply.at("output").as_string().find("did not match any files"), std::string::npos) << reply;
  }
  EXPECT_EQ(git("rev-parse HEAD"), head);

  auto committed = post("/api/git/commit", {{"message", "two files"}, {"paths", {"a.txt", "b.txt"}}});
  EXPECT_EQ(committed.at("ok"), true);
  EXPECT_TRUE(committed.at("output").as_string().ends_with("\n(exit 0)")) << committed;
  // The new commit holds a.txt and b.txt alone.
  EXPECT_EQ(git("log -1 --format=%s --name-status"), "two files\n\nM\ta.txt\nA\tb.txt\n");
  // What was not ticked stays as it was: staged, or untracked.
  EXPECT_EQ(git("status --porcelain"), "A  c.txt\n?? notes.txt\n?? out\n");

  // No paths at all: everything, as before.
  EXPECT_EQ(post("/api/git/commit", {{"message", "rest"}, {"paths", nullptr}}).at("ok"), true);
  // The null list committed the staged c.txt and the untracked files, including the symlink.
  EXPECT_EQ(git("status --porcelain"), "");
}

// Push with no remote returns git's fatal message and exit 128, with ok true. Then a bare
// repository becomes origin, and a commit made through the route is pushed and shows up in the
// remote's log.
TEST_F(GitRoutes, PushesTheCurrentBranch) {
  make_repository();
  auto lonely = post("/api/git/push", {});
  EXPECT_EQ(lonely.at("ok"), true);
  EXPECT_TRUE(lonely.at("output").as_string().starts_with("fatal: ")) << lonely;
  EXPECT_TRUE(lonely.at("output").as_string().ends_with("\n(exit 128)")) << lonely;

  auto remote = app_.home() / "remote.git";
  shell("git init -q --bare -b main " + remote.string(), app_.home());
  // -u sets the upstream, so the route's push knows where main goes.
  git("remote add origin " + remote.string() + " && git push -q -u origin main");
  test::put_file(folder() / "b.txt", "b\n");
  EXPECT_EQ(post("/api/git/commit", {{"message", "second"}}).at("ok"), true);
  auto pushed = post("/api/git/push", {});
  EXPECT_EQ(pushed.at("ok"), true);
  EXPECT_TRUE(pushed.at("output").as_string().ends_with("\n(exit 0)")) << pushed;
  EXPECT_EQ(shell("git --git-dir " + remote.string() + " log -1 --format=%s", app_.home()), "second\n");
}

// Opens a pull request through gh. Titles must be one non-blank line of at most 120 characters,
// and the body is passed on cut to 4000 characters.
TEST_F(GitRoutes, OpensAPullRequestWithGh) {
  const json::value gh_missing = {{"ok", false}, {"output", "gh is not available"}};
  const json::value title_refused = {{"ok", false}, {"output", "Use a one-line pull request title."}};
  // Only git is linked into this folder at first.
  auto bin = programs();
  {
    // With PATH holding only git, both bodies answer that gh is missing.
    test::ScopedEnv only_git("PATH", bin.string());
    EXPECT_EQ(post("/api/git/pr", {{"title", "Add search"}, {"body", "Why"}}), gh_missing);
    EXPECT_EQ(post("/api/git/pr", {{"title", "carriage\rreturn"}}), gh_missing);
  }
  // Blank, 121-character and two-line titles are refused.
  EXPECT_EQ(post("/api/git/pr", {{"title", " \n "}}), title_refused);
  EXPECT_EQ(post("/api/git/pr", {{"title", std::string(121, 't')}}), title_refused);
  EXPECT_EQ(post("/api/git/pr", {{"title", "two\nlines"}}), title_refused);
  // A body without a title gives 422.
  EXPECT_EQ(client().send("POST", "/api/git/pr", R"({"body":"b"})").status, 422u);

  // A stand-in gh shows what it was given: each argument, then the body's length.
  fs::remove_all(bin);
  // "${#6}" is the length of the sixth argument, so a 5000-character body shows as 4000.
  programs(R"(printf '[%s]' "$1" "$2" "$3" "$4" "$5"; printf '\n%s' "${#6}")");
  test::ScopedEnv stand_in("PATH", bin.string());
  // 120 characters is the longest title accepted, and the spaces around it are trimmed.
  const std::string title(120, 't');
  EXPECT_EQ(post("/api/git/pr", {{"title", " " + title + " "}, {"body", std::string(5000, 'b')}}),
            (json::value{{"ok", true}, {"output", "[pr][create][--title][" + title + "][--body]\n4000\n(exit 0)"}}));
  // A null body is passed as an empty --body argument.
  EXPECT_EQ(post("/api/git/pr", {{"title", "t"}, {"body", nullptr}}),
            (json::value{{"ok", true}, {"output", "[pr][create][--title][t][--body]\n0\n(exit 0)"}}));
}

// PATH names a folder the test never creates, so no git is found. Every route says so, using its
// own key: "error" for status, log and diff, and "output" for blame, commit and push.
TEST_F(GitRoutes, EveryRouteSaysWhenGitIsMissing) {
  make_repository();
  test::ScopedEnv no_programs("PATH", (app_.home() / "empty").string());
  const std::string missing = "git is not available";
  EXPECT_EQ(get("/api/git"), (json::value{{"ok", false}, {"error", missing}}));
  EXPECT_EQ(get("/api/git/log"), (json::value{{"ok", false}, {"entries", json::array()}, {"error", missing}}));
  const json::value output = {{"ok", false}, {"output", missing}};
  EXPECT_EQ(get("/api/git/blame?path=a.txt"), output);
  EXPECT_EQ(get("/api/git/diff?path=a.txt"), (json::value{{"ok", false}, {"error", missing}}));
  EXPECT_EQ(post("/api/git/commit", {{"message", "m"}}), output);
  EXPECT_EQ(post("/api/git/commit", {{"message", "m"}, {"paths", {"a.txt"}}}), output);
  EXPECT_EQ(post("/api/git/push", {}), output);
}

}  // namespace
}  // namespace qm::gitops

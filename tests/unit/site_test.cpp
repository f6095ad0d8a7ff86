// The scaffolder: kinds, names, words, slugs and folders from one sentence,
// the files of each kind, their escaping and the summary.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "site/site.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace qm::site {
namespace {

namespace fs = std::filesystem;
using test::file_bytes;
using test::put_file;

// Gives the error text of a failed result, or "<no error>" for a success. A comparison with an
// expected message then fails readably instead of calling error() on a value.
template <class T>
std::string error_of(const std::expected<T, std::string>& result) {
  return result ? "<no error>" : result.error();
}

class SiteTest : public ::testing::Test {
 protected:
  const fs::path& workspace() const { return folder_.path(); }
  // Records a failed plan as a test failure but still returns an empty ProjectPlan. The caller's
  // later expectations then fail on blank fields while the test keeps going.
  ProjectPlan plan(const std::string& prompt) const {
    auto planned = plan_project(workspace(), prompt);
    EXPECT_TRUE(planned) << prompt << ": " << planned.error();
    return planned.value_or(ProjectPlan{});
  }
  // Works like plan, except that scaffold_project also writes the project's files into the fixture
  // folder.
  BuiltProject build(const std::string& prompt) const {
    auto built = scaffold_project(workspace(), prompt);
    EXPECT_TRUE(built) << prompt << ": " << built.error();
    return built.value_or(BuiltProject{});
  }
  // Reads one file of a built project relative to its folder, e.g. index.html under
  // builds/night-market.
  std::string page(const BuiltProject& built, const std::string& file) const {
    return file_bytes(workspace() / built.folder / file);
  }
  test::TempHome folder_;
};

// Matching ignores case and word boundaries, and where two groups match, the one tried first wins.
// "A store with an admin area" comes out a dashboard, and "A product guide and a tool list" a
// store.
TEST_F(SiteTest, KindComesFromTheFirstGroupWithAFragmentAnywhere) {
  struct Case {
    std::string prompt;
    ProjectKind kind;
  };
  const std::vector<Case> cases = {
      {"Build a website for a ceramics studio in Lisbon", ProjectKind::website},
      {"Build a web app for tracking freelance invoices", ProjectKind::app},
      {"A site for my doctor's practice", ProjectKind::docs},  // "doc" inside "doctor"
      {"A site for our apple orchard", ProjectKind::app},      // "app" inside "apple"
      {"Sales DASHBOARD for the store", ProjectKind::dashboard},
      {"A store with an admin area", ProjectKind::dashboard},
      {"Workshop timetable", ProjectKind::store},  // "shop" inside "workshop"
      {"A product guide and a tool list", ProjectKind::store},
      {"A guide to the toolbox", ProjectKind::docs},
      {"Knowledge base for our team", ProjectKind::docs},
      {"A saas landing page", ProjectKind::app},
      {"Portfolio for a painter", ProjectKind::website},
  };
  for (const auto& c : cases) EXPECT_EQ(plan(c.prompt).kind, c.kind) << c.prompt;
}

// The name is the subject with leading phrases and then one article removed, and its first letter
// raised. words keep at most four capitalised runs of four or more ASCII letters, padded from
// Studio, Detail and Service up to three. The slug comes from the name.
TEST_F(SiteTest, NameWordsSlugAndFolderComeFromTheSubject) {
  struct Case {
    std::string prompt;
    std::string name;
    std::vector<std::string> words;
    std::string slug;
  };
  const std::vector<Case> cases = {
      {"Build a website for a ceramics studio in Lisbon",
       "Ceramics studio in Lisbon",
       {"Ceramics", "Studio", "Lisbon"},
       "ceramics-studio-in-lisbon"},
      {"Build a web app for tracking freelance invoices",
       "Tracking freelance invoices",
       {"Tracking", "Freelance", "Invoices"},
       "tracking-freelance-invoices"},
      {"Build a dashboard for a delivery fleet", "Delivery fleet", {"Delivery", "Fleet", "Studio"}, "delivery-fleet"},
      // Phrases go in any number and case; then one article; the rest keeps its case.
      {"  PLEASE make me Landing Page for THE Night Market  ",
       "Night Market",
       {"Night", "Market", "Studio"},
       "night-market"},
      // An article is removed once, and only after the phrases.
      {"Design a website about the an orchard", "An orchard", {"Orchard", "Studio", "Detail"}, "an-orchard"},
      {"a the shop for bread", "The shop for bread", {"Shop", "Bread", "Studio"}, "the-shop-for-bread"},
      {"Build a website for alpha beta gamma delta epsilon",
       "Alpha beta gamma delta epsilon",
       {"Alpha", "Beta", "Gamma", "Delta"},
       "alpha-beta-gamma-delta-epsil"},
      {"Build a store for 3d-printed vases", "3d-printed vases", {"Printed", "Vases", "Studio"}, "3d-printed-vases"},
      // Non-ASCII letters split words and slugs, and only ASCII letters are capitalised.
      {"Build a website for café Zürich bakery",
       "Café Zürich bakery",
       {"Rich", "Bakery", "Studio"},
       "caf-z-rich-bakery"},
      {"Build a website for ωμέγα καφέ", "ωμέγα καφέ", {"Studio", "Detail", "Service"}, "project"},
      // Cut at 28 characters, losing the "-" that the cut left at the end.
      {"Build a website for Northumberland constituency office",
       "Northumberland constituency office",
       {"Northumberland", "Constituency", "Office"},
       "northumberland-constituency"},
  };
  // A worked cut: "northumberland-constituency-office" has 34 characters. Its first 28 end in the
  // dash after constituency, and dropping that dash leaves 27. "alpha-beta-gamma-delta-epsilon"
  // has 30 and loses "on".
  for (const auto& c : cases) {
    auto planned = plan(c.prompt);
    EXPECT_EQ(planned.name, c.name) << c.prompt;
    EXPECT_EQ(planned.words, c.words) << c.prompt;
    EXPECT_EQ(planned.slug, c.slug) << c.prompt;
    // plan builds nothing, so each folder is the bare slug with no number.
    EXPECT_EQ(planned.folder, "builds/" + planned.slug) << c.prompt;
  }
}

// The 80th character is the 1 of the 27th group. Counting characters therefore keeps every é whole
// and stops just before that group's space.
TEST_F(SiteTest, NameIsCutToEightyCharacters) {
  std::string subject;
  for (int i = 0; i < 30; ++i) subject += "é1 ";
  auto planned = plan("Build a website for " + subject);
  EXPECT_EQ(planned.name, subject.substr(0, 4 * 26) + "é1");  // 26 × "é1 " is 78 characters, 104 bytes
}

// Runs of anything but ASCII letters and digits become one dash, and dashes at either end go. A
// result shorter than two characters, including an empty one, becomes project, so "-a-" trims to
// "a" and falls back.
TEST_F(SiteTest, SlugRules) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Rock & Roll, 2024!", "rock-roll-2024"},
      {"  --Hello--  ", "hello"},
      {"Ab", "ab"},
      {"A", "project"},
      {"-a-", "project"},
      {"", "project"},
      {"日本", "project"},
      {"naïve café", "na-ve-caf"},
      {std::string(40, 'x'), std::string(28, 'x')},
  };
  for (const auto& [text, slug] : cases) EXPECT_EQ(slugify(text), slug) << text;
}

// Only &, <, > and " are replaced. An existing entity is escaped again rather than passed through,
// as "&lt;" becoming "&amp;lt;" shows.
TEST_F(SiteTest, EscapesMarkupButNotTheApostrophe) {
  EXPECT_EQ(html_escape(R"(Tom & "Jerry" <b>'s</b>)"), "Tom &amp; &quot;Jerry&quot; &lt;b&gt;'s&lt;/b&gt;");
  EXPECT_EQ(html_escape("&lt;"), "&amp;lt;");
}

// Length is counted in characters after trimming. Eight é are 16 bytes and pass while seven fail,
// and 400 é, 800 bytes, still pass.
TEST_F(SiteTest, PromptOfEightToFourHundredCharacters) {
  const std::string refused = "Describe the website or app in one sentence.";
  struct Case {
    std::string prompt;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"Shop 123", true},
      {"Shop 12", false},
      {"  \n Shop 12 \t ", false},  // counted after trimming
      {"éééééééé", true},           // characters, not bytes
      {"ééééééé", false},
      {std::string(400, 'a'), true},
      {std::string(401, 'a'), false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto planned = plan_project(workspace(), c.prompt);
    if (c.accepted)
      EXPECT_TRUE(planned) << c.prompt;
    else
      EXPECT_EQ(error_of(planned), refused) << c.prompt;
  }
  std::string long_accented;
  for (int i = 0; i < 400; ++i) long_accented += "é";
  EXPECT_TRUE(plan_project(workspace(), long_accented));
  EXPECT_FALSE(plan_project(workspace(), long_accented + "é"));
  // Planning writes nothing, accepted or refused: no builds folder exists afterwards.
  EXPECT_FALSE(fs::exists(workspace() / "builds"));
}

// The first build takes the bare slug and the next 39 take -1 to -39. The 41st is refused with its
// message and leaves the disk as it was, while a different slug starts again without a number.
TEST_F(SiteTest, TakenFolderNamesGetANumberAndTheFortyFirstIsRefused) {
  const std::string prompt = "Build a website for a ceramics studio in Lisbon";
  EXPECT_EQ(build(prompt).folder, "builds/ceramics-studio-in-lisbon");
  for (int n = 1; n <= 39; ++n)
    EXPECT_EQ(build(prompt).folder, "builds/ceramics-studio-in-lisbon-" + std::to_string(n));

  auto count = [&] {
    // Counts every entry under builds at any depth, so a refused build that left even one file or
    // folder behind would change the number.
    return std::distance(fs::recursive_directory_iterator(workspace() / "builds"), fs::recursive_directory_iterator());
  };
  auto before = count();
  EXPECT_EQ(error_of(scaffold_project(workspace(), prompt)), "Too many projects already use that name.");
  EXPECT_EQ(count(), before);
  EXPECT_EQ(build("Build a website for a ceramics studio in Porto").folder, "builds/ceramics-studio-in-porto");
}

// Any entry at the name blocks it: a plain file, and a symlink whose target was never created, so
// following the link finds nothing. The blocking file keeps its bytes.
TEST_F(SiteTest, AnythingOfTheNameTakesIt) {
  put_file(workspace() / "builds" / "night-market", "a file");
  fs::create_directory_symlink(workspace() / "elsewhere", workspace() / "builds" / "night-market-1");
  EXPECT_EQ(build("Build a website for the Night Market").folder, "builds/night-market-2");
  EXPECT_EQ(file_bytes(workspace() / "builds" / "night-market"), "a file");
}

// website, store and docs get about.html as a fourth file, while app and dashboard stop at three.
// files lists paths in writing order, the folder holds exactly those names, and the summary names
// them in that same order.
TEST_F(SiteTest, FilesAndSummaryPerKind) {
  struct Case {
    std::string prompt;
    std::string name;
    std::vector<std::string> files;  // in writing order
  };
  const std::vector<Case> cases = {
      {"Build a website for a ceramics studio in Lisbon",
       "Ceramics studio in Lisbon",
       {"index.html", "styles.css", "app.js", "about.html"}},
      {"Build a web app for tracking freelance invoices",
       "Tracking freelance invoices",
       {"index.html", "styles.css", "app.js"}},
      {"Build a dashboard for a delivery fleet", "Delivery fleet", {"index.html", "styles.css", "app.js"}},
      {"Build a store for handmade notebooks",
       "Handmade notebooks",
       {"index.html", "styles.css", "app.js", "about.html"}},
      {"Create a guide for the widget kit", "Widget kit", {"index.html", "styles.css", "app.js", "about.html"}},
  };
  for (const auto& c : cases) {
    auto built = build(c.prompt);
    std::vector<std::string> paths;
    std::string names;
    for (const auto& file : c.files) {
      paths.push_back(built.folder + "/" + file);
      names += (names.empty() ? "" : ", ") + file;
    }
    EXPECT_EQ(built.files, paths) << c.prompt;
    EXPECT_EQ(built.entry, built.folder + "/index.html");
    std::set<std::string> on_disk;
    for (const auto& entry : fs::directory_iterator(workspace() / built.folder))
      on_disk.insert(entry.path().filename().string());
    EXPECT_EQ(on_disk, std::set<std::string>(c.files.begin(), c.files.end())) << c.prompt;
    EXPECT_EQ(built.summary, "Built " + c.name + " in " + built.folder +
                                 ".\n\nOpen the preview and click through it. It includes " + names +
                                 ". Say what to change and I will edit this project.");
  }
  // A second build of the same prompt lands in the -1 folder, and its summary names that folder.
  EXPECT_EQ(build("Build a website for a ceramics studio in Lisbon").summary,
            "Built Ceramics studio in Lisbon in builds/ceramics-studio-in-lisbon-1.\n\n"
            "Open the preview and click through it. It includes index.html, styles.css, app.js, about.html. "
            "Say what to change and I will edit this project.");
}

// "Build docs for" makes a docs prompt, so all five kinds are covered. Each must put the escaped
// name in the title, h1 and strong of every HTML page.
TEST_F(SiteTest, NamesAreEscapedInEveryPage) {
  const std::vector<std::string> prompts = {
      R"(Build a website for <script>alert(1)</script> & "Sons")",
      R"(Build a web app for <script>alert(1)</script> & "Sons")",
      R"(Build a dashboard for <script>alert(1)</script> & "Sons")",
      R"(Build a store for <script>alert(1)</script> & "Sons")",
      R"(Build docs for <script>alert(1)</script> & "Sons")",
  };
  for (const auto& prompt : prompts) {
    auto built = build(prompt);
    // The expected text escapes the planned name, so the check holds whatever the name rules strip
    // from the prompt.
    auto escaped = html_escape(plan(prompt).name);
    for (const auto& path : built.files) {
      if (!path.ends_with(".html")) continue;
      auto html = file_bytes(workspace() / path);
      EXPECT_EQ(html.find("alert(1)</script>"), std::string::npos) << path;
      EXPECT_EQ(html.find("\"Sons\""), std::string::npos) << path;
      EXPECT_NE(html.find("<title>" + escaped + "</title>"), std::string::npos) << path;
      EXPECT_NE(html.find("<h1>" + escaped + "</h1>"), std::string::npos) << path;
      EXPECT_NE(html.find("<strong>" + escaped + "</strong>"), std::string::npos) << path;
      // The first "<script" in the page must be the app.js tag, so the name cannot open a script
      // tag ahead of it.
      EXPECT_EQ(html.find("<script"), html.find("<script src=\"app.js\"></script>")) << path;
    }
  }
}

// Braces in the name are not treated as template marks. They appear as written, and find and rfind
// agree, so the page holds no more than one "<main".
TEST_F(SiteTest, TemplateMarksInTheNameStayText) {
  auto built = build("Build a website for {main} and {name} fans");
  auto html = page(built, "index.html");
  EXPECT_NE(html.find("<title>{main} and {name} fans</title>"), std::string::npos);
  EXPECT_NE(html.find("<h1>{main} and {name} fans</h1>"), std::string::npos);
  EXPECT_EQ(html.find("<main"), html.rfind("<main"));
}

// Whether `html` holds each of `pieces`, one after the other.
::testing::AssertionResult in_order(const std::string& html, const std::vector<std::string>& pieces) {
  // Each search starts just past the previous match, so pieces may not overlap and a piece listed
  // twice needs two occurrences.
  std::size_t at = 0;
  for (const auto& piece : pieces) {
    at = html.find(piece, at);
    if (at == std::string::npos) return ::testing::AssertionFailure() << "missing or out of order: " << piece;
    at += piece.size();
  }
  return ::testing::AssertionSuccess();
}

// Ids in one page, in order of appearance.
std::vector<std::string> ids_of(const std::string& html) {
  // The leading space keeps attributes that end in id, such as data-id, out of the list.
  static const std::regex id(R"re( id="([^"]*)")re");
  std::vector<std::string> ids;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), id); it != std::sregex_iterator(); ++it)
    ids.push_back((*it)[1]);
  return ids;
}

TEST_F(SiteTest, PagesCarryTheirKindsContent) {
  auto website = page(build("Build a website for a ceramics studio in Lisbon"), "index.html");
  // Each of the three words heads a section, and each section carries a fixed sentence by
  // position.
  EXPECT_TRUE(in_order(website, {"<h2>Ceramics</h2>", "<p>Leads the page, beside the headline.</p>", "<h2>Studio</h2>",
                                 "<p>Sits in the middle, where the work is shown.</p>", "<h2>Lisbon</h2>",
                                 "<p>Closes the visit: hours, a note, and a form.</p>"}));
  EXPECT_EQ(ids_of(website), (std::vector<std::string>{"work", "contact", "year"}));

  auto app = page(build("Build a web app for tracking freelance invoices"), "index.html");
  // The metrics pair the words with fixed figures by position: 128, 24 and 96%. The third word,
  // Invoices, fills a row in each of the two lists, marked In progress and Active.
  EXPECT_TRUE(in_order(app, {"<span>Tracking</span> <strong>128</strong>", "<span>Freelance</span> <strong>24</strong>",
                             "<span>Invoices</span> <strong>96%</strong>", "<h2>Next</h2>",
                             "<li><strong>Invoices</strong> <span>In progress</span></li>", "</ul>",
                             "<li><strong>Invoices</strong> <span>Active</span></li>", "</ul>"}));
  EXPECT_EQ(ids_of(app), (std::vector<std::string>{"today", "projects", "clients", "year"}));

  // Four words: four metrics, but three rows.
  auto dashboard = page(build("Build a dashboard for North Coast ferry routes"), "index.html");
  // The fourth word becomes a metric, Routes with 4.8, yet the table rows take only the first
  // three words, with the statuses On track, Waiting and Done.
  EXPECT_TRUE(in_order(dashboard, {"<span>Routes</span> <strong>4.8</strong>", "<h2>This week</h2>",
                                   "<tr><td>North</td><td>On track</td><td>You</td></tr>",
                                   "<tr><td>Coast</td><td>Waiting</td><td>You</td></tr>",
                                   "<tr><td>Ferry</td><td>Done</td><td>You</td></tr>", "</tbody>"}));
  EXPECT_EQ(dashboard.find("<td>Routes</td>"), std::string::npos);

  // Six products cycle through three words.
  auto store = page(build("Build a store for handmade paper notebooks"), "index.html");
  // The cart link starts at zero. Each product heading is a word and its position, with the words
  // cycling Handmade, Paper, Notebooks.
  std::vector<std::string> products = {">Cart · 0</a>"};
  const std::vector<std::string> headings = {"Handmade 1", "Paper 2", "Notebooks 3",
                                             "Handmade 4", "Paper 5", "Notebooks 6"};
  for (std::size_t i = 0; i < headings.size(); ++i) {
    products.push_back("<h2>" + headings[i] + "</h2>");
    products.push_back("<p>From Handmade paper notebooks.</p>");
    // Prices rise by 8 from $24, so the sixth product, i = 5, costs $64.
    products.push_back("<p class=\"price\">$" + std::to_string(24 + 8 * i) + "</p>");
    products.push_back("<button type=\"button\" data-add>Add</button>");
  }
  EXPECT_TRUE(in_order(store, products));
}

TEST_F(SiteTest, DocsAnchorsAreWordSlugsAndStayUnique) {
  // The words here are Write, Guide and Contact. The form section keeps the id contact, so the
  // word Contact's section becomes contact-2 even though it comes first on the page.
  auto html = page(build("Write a guide for the contact forms"), "index.html");
  EXPECT_TRUE(in_order(
      html,
      {"<a href=\"#start\">Start</a>", "<a href=\"#write\">Write</a>", "<a href=\"#guide\">Guide</a>",
       "<a href=\"#contact-2\">Contact</a>", "<section id=\"start\">", "<h2>Start</h2>",
       "<p>Open the home page, then the guide. Both use styles.css and app.js.</p>", "<section id=\"write\">",
       "<h2>Write</h2>",
       "<p>Use Write when you need the first working version. Keep the example small enough "
       "to read in one sitting.</p>",
       "<section id=\"guide\">", "<h2>Guide</h2>",
       "<p>Guide is the part people return to. Put the precise steps here, in order.</p>", "<section id=\"contact-2\">",
       "<h2>Contact</h2>", "<p>After Contact, link back to the form so a reader can ask for the next page.</p>",
       "<section id=\"contact\">", "<h2>Ask</h2>"}));

  auto repeated = page(build("Build a guide for studio work"), "index.html");
  // "Studio work" gives Studio and Work plus the padding Studio, so the repeated anchor becomes
  // studio-2.
  EXPECT_EQ(ids_of(repeated), (std::vector<std::string>{"start", "studio", "work", "studio-2", "contact", "year"}));
}

TEST_F(SiteTest, NavMarksTheCurrentPage) {
  auto docs = build("Create a guide for the widget kit");
  // The current page's own link carries aria-current="page", and the other page's link does not.
  EXPECT_TRUE(in_order(page(docs, "index.html"),
                       {"<a href=\"index.html\" aria-current=\"page\">Home</a>", "<a href=\"about.html\">Guide</a>",
                        "<a href=\"#contact\">Contact</a>", "</nav>"}));
  // The about page has no form of its own: its Contact leads to the home page's.
  EXPECT_TRUE(in_order(page(docs, "about.html"),
                       {"<a href=\"index.html\">Home</a>", "<a href=\"about.html\" aria-current=\"page\">Guide</a>",
                        "<a href=\"index.html#contact\">Contact</a>", "</nav>",
                        "<a class=\"button\" href=\"index.html#contact\">Back to the form</a>"}));
  // Kinds without an about page link to sections of index.html instead: Projects for app and
  // Activity for dashboard.
  EXPECT_TRUE(in_order(page(build("Build a web app for tracking freelance invoices"), "index.html"),
                       {"<a href=\"index.html\" aria-current=\"page\">Home</a>", "<a href=\"#projects\">Projects</a>",
                        "<a href=\"#contact\">Contact</a>", "</nav>"}));
  EXPECT_TRUE(in_order(page(build("Build a dashboard for a delivery fleet"), "index.html"),
                       {"<a href=\"#activity\">Activity</a>", "</nav>"}));
}

TEST_F(SiteTest, StylesAndScriptsFollowTheKind) {
  auto website = build("Build a website for a ceramics studio in Lisbon");
  auto app = build("Build a web app for tracking freelance invoices");
  auto store = build("Build a store for handmade notebooks");
  auto docs = build("Create a guide for the widget kit");

  auto css = page(app, "styles.css");
  EXPECT_TRUE(css.starts_with("/* Design rules"));
  // The palette variables come in a fixed order, and --muted is mixed from --ink and --paper.
  EXPECT_TRUE(in_order(css, {"--ink: #102126;\n", "--paper: #f3f6f5;\n", "--accent: #0f6e6e;\n", "--card: #ffffff;\n",
                             "--line: #d5e0de;\n", "--muted: color-mix(in srgb, var(--ink) 58%, var(--paper));"}));
  // .shell appears for app and docs but not for the website, and the store sets its own accent.
  EXPECT_NE(css.find(".shell {"), std::string::npos);
  EXPECT_NE(page(docs, "styles.css").find(".shell {"), std::string::npos);
  EXPECT_EQ(page(website, "styles.css").find(".shell {"), std::string::npos);
  EXPECT_NE(page(store, "styles.css").find("--accent: #8c3a2f;"), std::string::npos);

  // The website's app.js is the shared base. app and store start with it and add their own code,
  // and docs uses it unchanged.
  auto shared = page(website, "app.js");
  EXPECT_NE(shared.find("'Received. We will write back.'"), std::string::npos);
  EXPECT_TRUE(page(app, "app.js").starts_with(shared));
  EXPECT_NE(page(app, "app.js").find("showView"), std::string::npos);
  EXPECT_TRUE(page(store, "app.js").starts_with(shared));
  EXPECT_NE(page(store, "app.js").find("Cart \\u00b7 "), std::string::npos);
  EXPECT_EQ(page(docs, "app.js"), shared);
}

}  // namespace
}  // namespace qm::site

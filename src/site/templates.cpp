// The project templates. Their parts are files of site-templates/, compiled
// into the program; each reads as the file it becomes: "{key}" marks where a
// value goes, and every name and word is HTML-escaped before it is put in. No
// user text reaches the style sheet or the script.
#include "site/templates.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <set>
#include <stdexcept>
#include <utility>

namespace qm::site {

namespace {

// The part of the templates in site-templates/`name`.
std::string_view part(std::string_view name) {
  const auto* file = text::find_embedded(template_files(), name);
  if (file == nullptr) throw std::logic_error("no template part " + std::string(name));
  return file->bytes;
}

using Fields = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// `pattern` with each "{key}" of `fields` replaced by its value. One pass over
// the pattern only, so a value that looks like "{key}" stays as it is.
std::string fill(std::string_view pattern, Fields fields) {
  std::string filled;
  filled.reserve(pattern.size() * 2);
  std::size_t at = 0;
  for (auto open = pattern.find('{'); open != std::string_view::npos; open = pattern.find('{', at)) {
    auto close = pattern.find('}', open);
    if (close == std::string_view::npos) break;
    auto key = pattern.substr(open + 1, close - open - 1);
    auto field = std::find_if(fields.begin(), fields.end(), [key](const auto& f) { return f.first == key; });
    filled.append(pattern.substr(at, open - at));
    if (field == fields.end()) {
      filled.push_back('{');
      at = open + 1;
    } else {
      filled.append(field->second);
      at = close + 1;
    }
  }
  filled.append(pattern.substr(at));
  return filled;
}

// `block` with `spaces` blanks in front of each line, to sit at its depth.
std::string indented(std::string_view block, std::size_t spaces) {
  std::string shifted;
  for (std::size_t start = 0; start < block.size();) {
    auto end = std::min(block.find('\n', start), block.size() - 1) + 1;
    shifted.append(spaces, ' ').append(block.substr(start, end - start));
    start = end;
  }
  return shifted;
}

struct Palette {
  std::string_view ink, paper, accent, card, line;
};

// What sets the kinds apart besides their home page.
struct KindLook {
  Palette palette;
  bool side_layout;
  bool about_page;
  std::string_view nav_label;  // the nav link between "Home" and "Contact"
  std::string_view nav_href;
  std::string_view script;  // added after the shared script
};

// The names and words of a project, escaped for HTML.
struct Page {
  ProjectKind kind;
  std::string name;
  std::vector<std::string> words;
};

constexpr std::array<std::string_view, 3> work_texts = {
    "Leads the page, beside the headline.",
    "Sits in the middle, where the work is shown.",
    "Closes the visit: hours, a note, and a form.",
};

constexpr std::array<std::string_view, 4> metric_values = {"128", "24", "96%", "4.8"};

constexpr std::array<std::string_view, 3> row_statuses = {"On track", "Waiting", "Done"};

constexpr int product_count = 6;

// Filled with the word, for the first, second and third word.
constexpr std::array<std::string_view, 3> docs_texts = {
    "Use {word} when you need the first working version. Keep the example small enough to read in one sitting.",
    "{word} is the part people return to. Put the precise steps here, in order.",
    "After {word}, link back to the form so a reader can ask for the next page.",
};

// Ids the docs page uses besides its word sections.
constexpr std::array<std::string_view, 3> docs_fixed_ids = {"start", "contact", "year"};

const KindLook& look_of(ProjectKind kind) {
  static const KindLook website{
      {"#1c1915", "#f4efe6", "#b4532a", "#fffaf3", "#e4d9c8"}, false, true, "About", "about.html", ""};
  static const KindLook app{
      {"#102126", "#f3f6f5", "#0f6e6e", "#ffffff", "#d5e0de"}, true, false, "Projects", "#projects", part("view-switch.js")};
  static const KindLook dashboard{
      {"#121722", "#eef1f6", "#3451d1", "#ffffff", "#d9deea"}, false, false, "Activity", "#activity", ""};
  static const KindLook store{
      {"#241814", "#fbf6f1", "#8c3a2f", "#fffdfb", "#eadfd4"}, false, true, "About", "about.html", part("cart-counter.js")};
  static const KindLook docs{
      {"#14201c", "#f3f6f4", "#1f6b4a", "#ffffff", "#d5e3db"}, true, true, "Guide", "about.html", ""};
  switch (kind) {
    case ProjectKind::app: return app;
    case ProjectKind::dashboard: return dashboard;
    case ProjectKind::store: return store;
    case ProjectKind::docs: return docs;
    case ProjectKind::website: break;
  }
  return website;
}

// The frame around a page's main content; `home` marks index.html. Its empty
// icon keeps browsers from asking the server for /favicon.ico. The
// about page has no contact section, so its "Contact" leads to the home page's.
std::string page_frame(const Page& page, std::string_view main, bool home) {
  const auto& look = look_of(page.kind);
  constexpr std::string_view current = R"( aria-current="page")";
  return fill(part("frame.html"), {{"name", page.name},
                           {"home_current", home ? current : ""},
                           {"extra_href", look.nav_href},
                           {"extra_current", home ? "" : current},
                           {"extra_label", look.nav_label},
                           {"contact_href", home ? "#contact" : "index.html#contact"},
                           {"main", main}});
}

std::string metrics(const Page& page, std::size_t spaces) {
  std::string items;
  for (std::size_t i = 0; i < page.words.size() && i < metric_values.size(); ++i)
    items += fill(part("metric.html"), {{"word", page.words[i]}, {"value", metric_values[i]}});
  return indented(fill(part("metrics.html"), {{"items", items}}), spaces);
}

std::string website_main(const Page& page) {
  std::string cards;
  for (std::size_t i = 0; i < work_texts.size(); ++i)
    cards += fill(part("card.html"), {{"word", page.words[i]}, {"text", work_texts[i]}});
  return fill(part("website.html"), {{"name", page.name}, {"cards", cards}});
}

std::string app_main(const Page& page) {
  std::string projects, clients;
  for (const auto& word : page.words) {
    projects += fill(part("list-item.html"), {{"word", word}, {"mark", "In progress"}});
    clients += fill(part("list-item.html"), {{"word", word}, {"mark", "Active"}});
  }
  return fill(part("app.html"),
              {{"name", page.name}, {"metrics", metrics(page, 6)}, {"projects", projects}, {"clients", clients}});
}

std::string dashboard_main(const Page& page) {
  std::string rows;
  for (std::size_t i = 0; i < page.words.size() && i < row_statuses.size(); ++i)
    rows += fill(part("row.html"), {{"word", page.words[i]}, {"status", row_statuses[i]}});
  return fill(part("dashboard.html"), {{"name", page.name}, {"metrics", metrics(page, 2)}, {"rows", rows}});
}

// The cart is a link to the checkout note, so it does something when clicked.
std::string store_main(const Page& page) {
  std::string products;
  for (int i = 0; i < product_count; ++i) {
    const auto& word = page.words[static_cast<std::size_t>(i) % page.words.size()];
    auto number = std::to_string(i + 1);
    auto price = std::to_string(24 + 8 * i);
    products += fill(part("product.html"), {{"word", word}, {"number", number}, {"name", page.name}, {"price", price}});
  }
  return fill(part("store.html"), {{"name", page.name}, {"products", products}});
}

// Each word section is anchored at the word's slug; a slug already taken
// (a repeated word, "start", "contact") gets "-2", "-3"... so ids stay unique.
std::string docs_main(const Page& page, const ProjectPlan& plan) {
  std::set<std::string, std::less<>> taken(docs_fixed_ids.begin(), docs_fixed_ids.end());
  std::string links, sections;
  for (std::size_t i = 0; i < docs_texts.size(); ++i) {
    auto anchor = slugify(plan.words[i]);
    for (int n = 2; taken.contains(anchor); ++n) anchor = slugify(plan.words[i]) + "-" + std::to_string(n);
    taken.insert(anchor);
    const auto& word = page.words[i];
    links += fill(part("docs-link.html"), {{"anchor", anchor}, {"word", word}});
    auto text = fill(docs_texts[i], {{"word", word}});
    sections += fill(part("docs-section.html"), {{"anchor", anchor}, {"word", word}, {"text", text}});
  }
  return fill(part("docs.html"), {{"name", page.name}, {"links", links}, {"sections", sections}});
}

std::string home_main(const Page& page, const ProjectPlan& plan) {
  switch (page.kind) {
    case ProjectKind::app: return app_main(page);
    case ProjectKind::dashboard: return dashboard_main(page);
    case ProjectKind::store: return store_main(page);
    case ProjectKind::docs: return docs_main(page, plan);
    case ProjectKind::website: break;
  }
  return website_main(page);
}

std::string styles(const KindLook& look) {
  const auto& palette = look.palette;
  auto css = fill(part("styles-head.css"), {{"ink", palette.ink},
                                    {"paper", palette.paper},
                                    {"accent", palette.accent},
                                    {"card", palette.card},
                                    {"line", palette.line}});
  css += part("styles.css");
  if (look.side_layout) css += part("side-layout.css");
  return css;
}

}  // namespace

std::vector<ProjectFile> project_files(const ProjectPlan& plan) {
  Page page{plan.kind, html_escape(plan.name), {}};
  for (const auto& word : plan.words) page.words.push_back(html_escape(word));
  const auto& look = look_of(plan.kind);

  std::vector<ProjectFile> files;
  files.push_back({"index.html", page_frame(page, home_main(page, plan), true)});
  files.push_back({"styles.css", styles(look)});
  files.push_back({"app.js", std::string(part("app.js")) + std::string(look.script)});
  if (look.about_page)
    files.push_back({"about.html", page_frame(page, fill(part("about.html"), {{"name", page.name}}), false)});
  return files;
}

}  // namespace qm::site

// The project templates. Each text reads as the file it becomes: "{key}"
// marks where a value goes, and every name and word is HTML-escaped before
// it is put in. No user text reaches the style sheet or the script.
#include "site/templates.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <set>
#include <utility>

namespace qm::site {

namespace {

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

// The empty icon keeps browsers from asking the server for /favicon.ico.
constexpr std::string_view frame_html = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{name}</title>
<link rel="icon" href="data:,">
<link rel="stylesheet" href="styles.css">
</head>
<body>
<header class="top">
  <a class="brand" href="index.html">{name}</a>
  <button class="nav-toggle" type="button" aria-label="Menu" aria-expanded="false">Menu</button>
  <nav class="nav" aria-label="Main">
    <a href="index.html"{home_current}>Home</a>
    <a href="{extra_href}"{extra_current}>{extra_label}</a>
    <a href="{contact_href}">Contact</a>
  </nav>
</header>
<main class="wrap">
{main}</main>
<footer class="foot">
  <div class="wrap"><strong>{name}</strong> <span id="year"></span></div>
</footer>
<script src="app.js"></script>
</body>
</html>
)";

constexpr std::string_view website_html = R"(<section class="hero">
  <p class="kicker">Now open</p>
  <h1>{name}</h1>
  <p class="lede">A complete site for {name}: a first screen, the work, a story, and a way to get in touch.</p>
  <p class="actions">
    <a class="button" href="#work">See the work</a>
    <a class="button quiet" href="#contact">Start a conversation</a>
  </p>
</section>
<section class="section grid" id="work">
{cards}</section>
<section class="section band">
  <blockquote>
    People remember the thing that felt finished. {name} is laid out that way from the first version.
  </blockquote>
</section>
<section class="section split" id="contact">
  <div>
    <h2>Write to us</h2>
    <p>Tell us what you need. A name, a way to reply, and what you have in mind.</p>
    <form data-form>
      <label>Name <input type="text" name="name" autocomplete="name" required></label>
      <label>Email <input type="email" name="email" autocomplete="email" required></label>
      <label>Message <textarea name="message" rows="4" required></textarea></label>
      <button type="submit">Send</button>
      <p class="form-note" role="status"></p>
    </form>
  </div>
  <aside class="panel">
    <h2>Hours</h2>
    <p>Tuesday to Saturday, 10:00 to 18:00.</p>
    <p>The address lives with {name}. Replace it when you know the real one.</p>
  </aside>
</section>
)";

constexpr std::string_view card_html = R"(  <article class="card">
    <h2>{word}</h2>
    <p>{text}</p>
  </article>
)";

constexpr std::array<std::string_view, 3> work_texts = {
    "Leads the page, beside the headline.",
    "Sits in the middle, where the work is shown.",
    "Closes the visit: hours, a note, and a form.",
};

constexpr std::string_view app_html = R"(<div class="shell">
  <aside class="side">
    <p class="kicker">Workspace</p>
    <button type="button" class="on" data-view="today" aria-pressed="true">Today</button>
    <button type="button" data-view="projects" aria-pressed="false">Projects</button>
    <button type="button" data-view="clients" aria-pressed="false">Clients</button>
  </aside>
  <div>
    <h1>{name}</h1>
    <p class="lede">Switch the views. The data is in this page, ready to replace.</p>
    <div class="view on" id="today">
{metrics}      <div class="panel">
        <h2>Next</h2>
        <p>Review the open items, then send the update.</p>
      </div>
    </div>
    <div class="view" id="projects">
      <ul class="list">
{projects}      </ul>
    </div>
    <div class="view" id="clients">
      <ul class="list">
{clients}      </ul>
    </div>
  </div>
</div>
)";

constexpr std::string_view list_item_html = R"(        <li><strong>{word}</strong> <span>{mark}</span></li>
)";

constexpr std::string_view metrics_html = R"(<div class="metrics">
{items}</div>
)";

constexpr std::string_view metric_html = R"(  <div class="metric"><span>{word}</span> <strong>{value}</strong></div>
)";

constexpr std::array<std::string_view, 4> metric_values = {"128", "24", "96%", "4.8"};

constexpr std::string_view dashboard_html = R"(<section class="hero narrow">
  <p class="kicker">Overview</p>
  <h1>{name}</h1>
  <p class="lede">The numbers below are a working layout. Swap them for live data when you connect a source.</p>
</section>
<section class="section">
{metrics}</section>
<section class="section">
  <h2>This week</h2>
  <ol class="bars">
    <li><span class="bar" style="--n: 72%"></span> <span>Mon 72%</span></li>
    <li><span class="bar" style="--n: 90%"></span> <span>Tue 90%</span></li>
    <li><span class="bar" style="--n: 64%"></span> <span>Wed 64%</span></li>
    <li><span class="bar" style="--n: 84%"></span> <span>Thu 84%</span></li>
    <li><span class="bar" style="--n: 48%"></span> <span>Fri 48%</span></li>
  </ol>
</section>
<section class="section" id="activity">
  <h2>Activity</h2>
  <table>
    <thead>
      <tr><th>Item</th><th>Status</th><th>Owner</th></tr>
    </thead>
    <tbody>
{rows}    </tbody>
  </table>
</section>
<section class="section panel" id="contact">
  <h2>Share this board</h2>
  <form data-form>
    <label>Send to <input type="email" name="email" autocomplete="email" required></label>
    <button type="submit">Send link</button>
    <p class="form-note" role="status"></p>
  </form>
</section>
)";

constexpr std::string_view row_html = R"(      <tr><td>{word}</td><td>{status}</td><td>You</td></tr>
)";

constexpr std::array<std::string_view, 3> row_statuses = {"On track", "Waiting", "Done"};

// The cart is a link to the checkout note, so it does something when clicked.
constexpr std::string_view store_html = R"(<section class="hero">
  <p class="kicker">Shop</p>
  <h1>{name}</h1>
  <p class="lede">Six pieces, a cart that counts, and a checkout note you can replace with a real payment step.</p>
  <p class="actions"><a class="button" id="cart" href="#contact" aria-live="polite">Cart · 0</a></p>
</section>
<section class="section grid" id="catalog">
{products}</section>
<section class="section panel" id="contact">
  <h2>Checkout note</h2>
  <form data-form>
    <label>Email for the receipt <input type="email" name="email" autocomplete="email" required></label>
    <button type="submit">Place the order</button>
    <p class="form-note" role="status"></p>
  </form>
</section>
)";

constexpr std::string_view product_html = R"(  <article class="card">
    <h2>{word} {number}</h2>
    <p>From {name}.</p>
    <p class="price">${price}</p>
    <button type="button" data-add>Add</button>
  </article>
)";

constexpr int product_count = 6;

constexpr std::string_view docs_html = R"(<div class="shell">
  <nav class="side" aria-label="Guide">
    <p class="kicker">Guide</p>
    <a href="#start">Start</a>
{links}  </nav>
  <article>
    <h1>{name}</h1>
    <p class="lede">A short guide with a sidebar, three sections, and the same frame as the rest of the project.</p>
    <section id="start">
      <h2>Start</h2>
      <p>Open the home page, then the guide. Both use styles.css and app.js.</p>
    </section>
{sections}    <section id="contact">
      <h2>Ask</h2>
      <form data-form>
        <label>Question <textarea name="question" rows="3" required></textarea></label>
        <button type="submit">Send</button>
        <p class="form-note" role="status"></p>
      </form>
    </section>
  </article>
</div>
)";

constexpr std::string_view docs_link_html = R"(    <a href="#{anchor}">{word}</a>
)";

constexpr std::string_view docs_section_html = R"(    <section id="{anchor}">
      <h2>{word}</h2>
      <p>{text}</p>
    </section>
)";

// Filled with the word, for the first, second and third word.
constexpr std::array<std::string_view, 3> docs_texts = {
    "Use {word} when you need the first working version. Keep the example small enough to read in one sitting.",
    "{word} is the part people return to. Put the precise steps here, in order.",
    "After {word}, link back to the form so a reader can ask for the next page.",
};

// Ids the docs page uses besides its word sections.
constexpr std::array<std::string_view, 3> docs_fixed_ids = {"start", "contact", "year"};

constexpr std::string_view about_html = R"(<section class="hero narrow">
  <p class="kicker">About</p>
  <h1>{name}</h1>
  <p class="lede">The story, the work, and a way to visit. This page uses the same frame as the home page.</p>
</section>
<section class="section split">
  <article>
    <h2>The work</h2>
    <p>{name} keeps the offer small enough to read in one sitting: what it is, who it is for, and how to begin.</p>
    <p>The home page carries the first screen. This page carries the longer version.</p>
  </article>
  <aside class="panel">
    <h2>Visit</h2>
    <p>Write, call, or walk in. Hours are on the home page, next to the form.</p>
    <p><a class="button" href="index.html#contact">Back to the form</a></p>
  </aside>
</section>
)";

constexpr std::string_view styles_head_css = R"(/* Design rules
   - Space steps by 8: 8, 16, 24, 32, 48, 64, 96.
   - Type sizes: 12, 15, 18, 28, and one display size for h1.
   - Colour comes only from ink, paper, accent, card and line.
   - Controls are 40px high; cards have a 16px radius.
   - Text runs at most 62ch wide.
   - The header stays put while the page scrolls.
   - Sections share one vertical rhythm.
*/

:root {
  --ink: {ink};
  --paper: {paper};
  --accent: {accent};
  --card: {card};
  --line: {line};
  --muted: color-mix(in srgb, var(--ink) 58%, var(--paper));
  --sans: "Segoe UI", system-ui, sans-serif;
  --serif: Georgia, "Iowan Old Style", serif;
  --rhythm: 64px;
  color-scheme: light;
}
)";

constexpr std::string_view styles_css = R"(
*,
*::before,
*::after {
  box-sizing: border-box;
}

html {
  scroll-padding-top: 88px;
}

body {
  display: flex;
  flex-direction: column;
  min-height: 100vh;
  margin: 0;
  font: 18px/1.55 var(--serif);
  color: var(--ink);
  background: var(--paper);
}

/* The footer sits at the bottom of short pages. */
main {
  flex: 1 0 auto;
}

.wrap {
  width: min(1120px, 100% - 48px);
  margin-inline: auto;
}

:focus-visible {
  outline: 2px solid var(--accent);
  outline-offset: 2px;
}

/* Header */

.top {
  position: sticky;
  top: 0;
  z-index: 10;
  display: flex;
  align-items: center;
  gap: 16px;
  height: 64px;
  padding-inline: max(24px, (100% - 1120px) / 2);
  background: var(--paper);
  border-bottom: 1px solid var(--line);
}

.brand {
  min-width: 0;
  margin-right: auto;
  overflow: hidden;
  font: 700 18px var(--sans);
  color: var(--ink);
  text-decoration: none;
  text-overflow: ellipsis;
  white-space: nowrap;
}

.nav {
  display: flex;
  gap: 8px;
}

.nav a {
  display: inline-flex;
  align-items: center;
  min-height: 40px;
  padding: 0 16px;
  border-radius: 999px;
  font: 15px var(--sans);
  color: var(--ink);
  text-decoration: none;
}

.nav a:hover,
.nav a[aria-current="page"] {
  background: var(--card);
  box-shadow: inset 0 0 0 1px var(--line);
}

.nav-toggle {
  display: none;
}

/* Type */

h1,
h2 {
  margin: 0 0 16px;
  font-weight: 600;
}

h1 {
  font-size: clamp(48px, 7vw, 84px);
  line-height: 0.92;
  letter-spacing: -0.02em;
  overflow-wrap: anywhere;
}

h2 {
  font-size: 28px;
  line-height: 1.15;
  overflow-wrap: anywhere;
}

p {
  max-width: 62ch;
  margin: 0 0 16px;
}

.kicker {
  margin-bottom: 16px;
  font: 600 12px var(--sans);
  letter-spacing: 0.12em;
  text-transform: uppercase;
  color: var(--accent);
}

.lede {
  margin-bottom: 32px;
  color: var(--muted);
}

.price {
  font: 600 28px var(--sans);
}

/* Controls */

.button,
button {
  display: inline-flex;
  align-items: center;
  justify-content: center;
  min-height: 40px;
  padding: 0 24px;
  border: 1px solid var(--accent);
  border-radius: 999px;
  background: var(--accent);
  color: #fff;
  font: 600 15px var(--sans);
  text-decoration: none;
  cursor: pointer;
}

.button.quiet {
  background: transparent;
  border-color: var(--line);
  color: var(--ink);
}

.actions {
  display: flex;
  flex-wrap: wrap;
  gap: 16px;
}

form {
  display: grid;
  gap: 16px;
  max-width: 62ch;
}

label {
  display: grid;
  gap: 8px;
  font: 600 15px var(--sans);
}

input,
textarea {
  min-height: 40px;
  padding: 8px 16px;
  border: 1px solid var(--line);
  border-radius: 8px;
  background: var(--card);
  color: var(--ink);
  font: 18px var(--serif);
}

textarea {
  resize: vertical;
}

form button {
  justify-self: start;
}

.form-note {
  min-height: 24px;
  margin: 0;
  font: 15px var(--sans);
  color: var(--accent);
}

/* Sections */

.hero {
  padding-block: 96px var(--rhythm);
}

.hero.narrow {
  padding-block: var(--rhythm) 32px;
}

.section {
  margin-bottom: var(--rhythm);
}

.grid,
.metrics {
  display: grid;
  grid-template-columns: repeat(3, 1fr);
  gap: 16px;
}

.metrics {
  margin-bottom: 16px;
}

.card,
.panel,
.metric {
  padding: 20px;
  border: 1px solid var(--line);
  border-radius: 16px;
  background: var(--card);
}

.card > :last-child,
.panel > :last-child {
  margin-bottom: 0;
}

.card button {
  margin-top: 16px;
}

.metric span {
  display: block;
  font: 600 12px var(--sans);
  letter-spacing: 0.08em;
  text-transform: uppercase;
  color: var(--muted);
}

.metric strong {
  display: block;
  font: 600 28px var(--sans);
}

.band {
  padding: 48px;
  border-radius: 20px;
  background: var(--ink);
  color: var(--paper);
}

.band blockquote {
  max-width: 40ch;
  margin: 0;
  font-size: 28px;
  line-height: 1.3;
}

.split {
  display: grid;
  grid-template-columns: 1.4fr 0.8fr;
  gap: 32px;
  align-items: start;
}

.bars {
  display: grid;
  grid-template-columns: repeat(5, 1fr);
  gap: 16px;
  margin: 0;
  padding: 20px;
  list-style: none;
  border: 1px solid var(--line);
  border-radius: 16px;
  background: var(--card);
}

.bars li {
  display: grid;
  grid-template-rows: 1fr auto;
  gap: 8px;
  height: 240px;
  font: 15px var(--sans);
  text-align: center;
}

.bar {
  align-self: end;
  height: var(--n);
  border-radius: 8px 8px 0 0;
  background: var(--accent);
}

table {
  width: 100%;
  border: 1px solid var(--line);
  border-radius: 16px;
  border-spacing: 0;
  background: var(--card);
  overflow: hidden;
}

th,
td {
  padding: 16px 20px;
  border-bottom: 1px solid var(--line);
  text-align: left;
}

tbody tr:last-child td {
  border-bottom: 0;
}

th {
  font: 600 12px var(--sans);
  letter-spacing: 0.08em;
  text-transform: uppercase;
  color: var(--muted);
}

.foot {
  padding-block: 32px;
  border-top: 1px solid var(--line);
  font: 15px var(--sans);
  color: var(--muted);
}

.foot .wrap {
  display: flex;
  justify-content: space-between;
  gap: 16px;
}

@media (width < 800px) {
  .nav-toggle {
    display: inline-flex;
    background: transparent;
    border-color: var(--line);
    color: var(--ink);
  }

  .nav {
    display: none;
    position: absolute;
    top: 64px;
    left: 0;
    right: 0;
    flex-direction: column;
    padding: 16px 24px;
    background: var(--paper);
    border-bottom: 1px solid var(--line);
  }

  .nav.open {
    display: flex;
  }

  .grid,
  .metrics,
  .split {
    grid-template-columns: 1fr;
  }

  h1 {
    font-size: 44px;
  }

  .hero {
    padding-block: var(--rhythm) 32px;
  }

  .band {
    padding: 32px 24px;
  }
}
)";

constexpr std::string_view side_layout_css = R"(
/* Side layout: a side bar beside the main column */

.shell {
  display: grid;
  grid-template-columns: 220px 1fr;
  gap: 32px;
  align-items: start;
  padding-block: var(--rhythm);
}

.side {
  position: sticky;
  top: 88px;
  display: grid;
  gap: 8px;
  padding: 16px;
  border: 1px solid var(--line);
  border-radius: 16px;
}

.side .kicker {
  margin: 0 16px 8px;
}

.side a,
.side button {
  justify-content: flex-start;
  display: flex;
  align-items: center;
  min-height: 40px;
  padding: 0 16px;
  border: 0;
  border-radius: 999px;
  background: transparent;
  color: var(--ink);
  font: 15px var(--sans);
  text-decoration: none;
}

.side a:hover,
.side button:hover,
.side .on {
  background: var(--card);
  box-shadow: inset 0 0 0 1px var(--line);
}

.view {
  display: none;
}

.view.on {
  display: block;
}

.list {
  margin: 0;
  padding: 0;
  list-style: none;
}

.list li {
  display: flex;
  justify-content: space-between;
  gap: 16px;
  padding-block: 16px;
  border-bottom: 1px solid var(--line);
}

.list span {
  color: var(--muted);
}

.shell section {
  margin-bottom: 48px;
}

@media (width < 800px) {
  .shell {
    grid-template-columns: 1fr;
    padding-block: 32px;
  }

  .side {
    position: static;
  }
}
)";

constexpr std::string_view app_js = R"js(// Every page of the project: the menu, the forms and the year.
const toggle = document.querySelector('.nav-toggle');
const nav = document.querySelector('.nav');

function setMenu(open) {
  nav.classList.toggle('open', open);
  toggle.setAttribute('aria-expanded', String(open));
}

toggle.addEventListener('click', () => setMenu(!nav.classList.contains('open')));
// A chosen link closes the menu again.
nav.addEventListener('click', (event) => {
  if (event.target.closest('a')) setMenu(false);
});

// The forms stay in the page until a real inbox is connected.
for (const form of document.querySelectorAll('form[data-form]')) {
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    form.querySelector('.form-note').textContent = 'Received. We will write back.';
    form.reset();
  });
}

document.getElementById('year').textContent = String(new Date().getFullYear());
)js";

constexpr std::string_view view_switch_js = R"js(
// Views: a side button shows its view, and so does a link to "#view".
const viewButtons = document.querySelectorAll('[data-view]');

function showView(name) {
  for (const button of viewButtons) {
    const on = button.dataset.view === name;
    button.classList.toggle('on', on);
    button.setAttribute('aria-pressed', String(on));
  }
  for (const view of document.querySelectorAll('.view')) view.classList.toggle('on', view.id === name);
}

function isView(name) {
  const element = name ? document.getElementById(name) : null;
  return Boolean(element && element.classList.contains('view'));
}

for (const button of viewButtons) button.addEventListener('click', () => showView(button.dataset.view));
for (const link of document.querySelectorAll('a[href^="#"]')) {
  const name = link.hash.slice(1);
  if (isView(name)) link.addEventListener('click', () => showView(name));
}
if (isView(location.hash.slice(1))) showView(location.hash.slice(1));
)js";

constexpr std::string_view cart_counter_js = R"js(
// The cart counts what was added.
const cart = document.getElementById('cart');
let count = 0;

for (const button of document.querySelectorAll('[data-add]')) {
  button.addEventListener('click', () => {
    count += 1;
    cart.textContent = `Cart \u00b7 ${count}`;
    button.textContent = 'Added';
  });
}
)js";

const KindLook& look_of(ProjectKind kind) {
  static const KindLook website{
      {"#1c1915", "#f4efe6", "#b4532a", "#fffaf3", "#e4d9c8"}, false, true, "About", "about.html", ""};
  static const KindLook app{
      {"#102126", "#f3f6f5", "#0f6e6e", "#ffffff", "#d5e0de"}, true, false, "Projects", "#projects", view_switch_js};
  static const KindLook dashboard{
      {"#121722", "#eef1f6", "#3451d1", "#ffffff", "#d9deea"}, false, false, "Activity", "#activity", ""};
  static const KindLook store{
      {"#241814", "#fbf6f1", "#8c3a2f", "#fffdfb", "#eadfd4"}, false, true, "About", "about.html", cart_counter_js};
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

// The frame around a page's main content; `home` marks index.html. The
// about page has no contact section, so its "Contact" leads to the home page's.
std::string page_frame(const Page& page, std::string_view main, bool home) {
  const auto& look = look_of(page.kind);
  constexpr std::string_view current = R"( aria-current="page")";
  return fill(frame_html, {{"name", page.name},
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
    items += fill(metric_html, {{"word", page.words[i]}, {"value", metric_values[i]}});
  return indented(fill(metrics_html, {{"items", items}}), spaces);
}

std::string website_main(const Page& page) {
  std::string cards;
  for (std::size_t i = 0; i < work_texts.size(); ++i)
    cards += fill(card_html, {{"word", page.words[i]}, {"text", work_texts[i]}});
  return fill(website_html, {{"name", page.name}, {"cards", cards}});
}

std::string app_main(const Page& page) {
  std::string projects, clients;
  for (const auto& word : page.words) {
    projects += fill(list_item_html, {{"word", word}, {"mark", "In progress"}});
    clients += fill(list_item_html, {{"word", word}, {"mark", "Active"}});
  }
  return fill(app_html,
              {{"name", page.name}, {"metrics", metrics(page, 6)}, {"projects", projects}, {"clients", clients}});
}

std::string dashboard_main(const Page& page) {
  std::string rows;
  for (std::size_t i = 0; i < page.words.size() && i < row_statuses.size(); ++i)
    rows += fill(row_html, {{"word", page.words[i]}, {"status", row_statuses[i]}});
  return fill(dashboard_html, {{"name", page.name}, {"metrics", metrics(page, 2)}, {"rows", rows}});
}

std::string store_main(const Page& page) {
  std::string products;
  for (int i = 0; i < product_count; ++i) {
    const auto& word = page.words[static_cast<std::size_t>(i) % page.words.size()];
    auto number = std::to_string(i + 1);
    auto price = std::to_string(24 + 8 * i);
    products += fill(product_html, {{"word", word}, {"number", number}, {"name", page.name}, {"price", price}});
  }
  return fill(store_html, {{"name", page.name}, {"products", products}});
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
    links += fill(docs_link_html, {{"anchor", anchor}, {"word", word}});
    auto text = fill(docs_texts[i], {{"word", word}});
    sections += fill(docs_section_html, {{"anchor", anchor}, {"word", word}, {"text", text}});
  }
  return fill(docs_html, {{"name", page.name}, {"links", links}, {"sections", sections}});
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
  auto css = fill(styles_head_css, {{"ink", palette.ink},
                                    {"paper", palette.paper},
                                    {"accent", palette.accent},
                                    {"card", palette.card},
                                    {"line", palette.line}});
  css += styles_css;
  if (look.side_layout) css += side_layout_css;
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
  files.push_back({"app.js", std::string(app_js) + std::string(look.script)});
  if (look.about_page)
    files.push_back({"about.html", page_frame(page, fill(about_html, {{"name", page.name}}), false)});
  return files;
}

}  // namespace qm::site

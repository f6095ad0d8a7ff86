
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

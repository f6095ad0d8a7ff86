// Every page of the project: the menu, the forms and the year.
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

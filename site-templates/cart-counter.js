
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

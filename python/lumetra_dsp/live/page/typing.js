// Fields being typed in: changed since they were last committed (Enter, or leaving the field).
// Settings that arrive meanwhile (another page's change, a late reply) leave such a field alone;
// once committed, it shows what the engine took.
const typing = new WeakSet();
addEventListener("input", (event) => typing.add(event.target), true);
addEventListener("change", (event) => typing.delete(event.target), true);
addEventListener("focusout", (event) => typing.delete(event.target), true);

// Shows a setting in a form field unless the user is typing in it.
export function showValue(input, value) {
  if (!typing.has(input)) input.value = String(value);
}

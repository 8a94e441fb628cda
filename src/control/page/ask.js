// The confirmation dialog: resolves true for the confirming button, false for cancel or Escape.

import { $ } from "./page.js";

export function ask(title, text, confirmLabel) {
  const dialog = $("ask");
  if (dialog.open) return Promise.resolve(false);
  $("ask-title").textContent = title;
  $("ask-text").textContent = text;
  $("ask-yes").textContent = confirmLabel;
  return new Promise((resolve) => {
    let settled = false;
    const finish = (answer) => {
      if (settled) return;
      settled = true;
      if (dialog.open) dialog.close();
      resolve(answer);
    };
    $("ask-yes").onclick = () => finish(true);
    $("ask-no").onclick = () => finish(false);
    dialog.oncancel = (event) => {
      event.preventDefault();
      finish(false);
    };
    dialog.onclose = () => finish(false);
    dialog.showModal();
    $("ask-no").focus();
  });
}

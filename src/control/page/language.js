// The page's language: the language buttons and chooser, and the switch when the program's
// language changes. The program keeps the choice; the page follows its state.

import { languages, setLanguage, currentLanguage } from "./i18n.js";
import { page, $, el, notice } from "./page.js";
import { api, refresh } from "./api.js";
import { compose } from "./composer.js";
import { renderDetail } from "./requests.js";

export function knownLanguage(code) {
  return languages.some(([c]) => c === code) ? code : "uz";
}

async function chooseLanguage(code) {
  try {
    await api("POST", "lang", { lang: code });
  } catch (err) {
    $("s-lang").value = currentLanguage();
    notice(err.message);
  }
  refresh();
}

export function useLanguage(code) {
  setLanguage(code);
  page.drawn = {};
  for (const button of document.querySelectorAll(".langs button")) {
    button.setAttribute("aria-pressed", String(button.dataset.lang === code));
  }
  $("s-lang").value = code;
  const { state, editing } = page;
  if (state && page.wasLoggedIn) {
    const saved = editing && state.tunnels.find((t) => t.id === editing.id);
    compose(saved || null, { refill: true });
    renderDetail();
  }
}

export function startLanguages() {
  for (const group of document.querySelectorAll(".langs")) {
    for (const [code, name] of languages) {
      const button = el("button", "lang", code.toUpperCase());
      button.type = "button";
      button.title = name;
      button.dataset.lang = code;
      button.setAttribute("aria-pressed", String(code === currentLanguage()));
      button.addEventListener("click", () => chooseLanguage(code));
      group.append(button);
    }
  }
  const chooser = $("s-lang");
  for (const [code, name] of languages) chooser.add(new Option(name, code));
  chooser.value = currentLanguage();
  chooser.addEventListener("change", () => chooseLanguage(chooser.value));
}

// The theme: light, dark or the system's, kept in the browser's storage; the program is told
// whether the page is dark so that it colours the window frame to match.

import { $ } from "./page.js";
import { api } from "./api.js";

const darkQuery = typeof matchMedia === "function" ? matchMedia("(prefers-color-scheme: dark)") : null;

function storedTheme() {
  try {
    const value = localStorage.getItem("theme") || "";
    return value === "light" || value === "dark" ? value : "";
  } catch {
    return "";
  }
}

function sendDark() {
  const theme = $("s-theme").value;
  const dark = theme === "dark" || (theme === "" && Boolean(darkQuery && darkQuery.matches));
  api("POST", "dark", { dark }).catch(() => {});
}

function applyTheme(theme) {
  const root = document.documentElement;
  if (theme === "light" || theme === "dark") root.dataset.theme = theme;
  else delete root.dataset.theme;
  sendDark();
}

export function startTheme() {
  const chooser = $("s-theme");
  chooser.value = storedTheme();
  chooser.addEventListener("change", () => {
    applyTheme(chooser.value);
    try {
      localStorage.setItem("theme", chooser.value);
    } catch {
      // the choice still holds for this page
    }
  });
  if (darkQuery) darkQuery.addEventListener("change", sendDark);
  applyTheme(chooser.value);
}

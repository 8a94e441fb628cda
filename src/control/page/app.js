// The page: sign-in, tunnels, requests and settings, all drawn from the program's state.
// Each view lives in a module of its own around the page state (page.js); this one starts
// them and draws the screen that a new state or account calls for.

import { currentLanguage } from "./i18n.js";
import { page, $, setText, showView } from "./page.js";
import { api, changes, loadAccount, sendForm, startPolling } from "./api.js";
import { addresses, compose, sendLabel, startComposer } from "./composer.js";
import { drawLive, drawTunnels } from "./tunnels.js";
import { drawRequests, startRequests } from "./requests.js";
import { drawSettings, startSettings } from "./settings.js";
import { knownLanguage, startLanguages, useLanguage } from "./language.js";
import { startTheme } from "./theme.js";
import { startEditor } from "./editor.js";
import { startQR } from "./qr.js";

// Shows the sign-in screen or the main screen when that changes since the last render.
function enter(inside) {
  page.wasLoggedIn = inside;
  if (inside) {
    if (!page.editing) compose(null);
    loadAccount();
  } else {
    $("other-server").open = !page.state.server;
    $("token").focus();
  }
}

function render() {
  const state = page.state;
  const inside = state.logged_in === true;
  $("login").hidden = inside;
  $("app").hidden = !inside;
  if (inside !== page.wasLoggedIn) enter(inside);
  if (!inside) return;

  const online = state.tunnels.filter((t) => t.state === "online").length;
  setText($("count-tunnels"), state.tunnels.length ? `${online}/${state.tunnels.length}` : "");
  setText($("count-requests"), state.requests.length ? String(state.requests.length) : "");
  if (page.editing) sendLabel();
  drawTunnels();
  drawLive();
  drawRequests();
  drawSettings();
}

function signIn(event) {
  event.preventDefault();
  sendForm($("login-error"), $("login-send"), async () => {
    await api("POST", "login", { token: $("token").value, server: $("server").value });
    $("token").value = "";
  });
}

function startNavigation() {
  $("new-tunnel").addEventListener("click", () => {
    showView("tunnels");
    compose(null);
  });
  for (const button of document.querySelectorAll(".nav[data-view]")) {
    button.addEventListener("click", () => showView(button.dataset.view));
  }
}

function start() {
  startLanguages();
  $("login-form").addEventListener("submit", signIn);
  startNavigation();
  startComposer();
  startRequests();
  startEditor();
  startQR();
  startSettings();
  startTheme();
  changes.addEventListener("state", () => {
    const code = knownLanguage(page.state.lang);
    if (code !== currentLanguage()) useLanguage(code);
    render();
  });
  changes.addEventListener("account", () => {
    addresses();
    render();
  });
  showView("tunnels");
  startPolling();
}

start();

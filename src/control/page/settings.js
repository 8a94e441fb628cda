// The settings view: the account, the version with a newer one offered, changing the token
// and quitting.

import { tr, currentLanguage } from "./i18n.js";
import { maskToken, offeredVersion } from "./formats.js";
import { page, $, el, setText, draw } from "./page.js";
import { api, attempt, loadAccount, openURL, stopPolling } from "./api.js";
import { ask } from "./ask.js";

function drawAccount(account) {
  setText($("s-token"), account ? maskToken(account.token) : tr("tekshirilmoqda"));
  const names = (account && account.names) || [];
  const domains = (account && account.domains) || [];
  setText($("s-names"), names.length ? names.join(", ") : tr("yo'q"));
  setText($("s-domains"), domains.length ? domains.join(", ") : tr("yo'q, administrator qo'shib beradi"));
  setText(
    $("s-ports"),
    account && account.port_from
      ? tr("{0} dan {1} gacha", account.port_from, account.port_to)
      : tr("bu serverda yoqilmagan"),
  );
}

function drawVersion(state) {
  const offered = offeredVersion(state);
  draw("version", [currentLanguage(), state.version, offered], () => {
    const line = $("s-version");
    line.replaceChildren(document.createTextNode(state.version || ""));
    if (offered) {
      const download = el("button", "primary small", tr("Yuklab olish"));
      download.type = "button";
      download.addEventListener("click", () => attempt(() => openURL(state.server)));
      line.append(document.createTextNode(`. ${tr("Yangisi chiqqan: {0}", offered)} `), download);
    }
  });
}

export function drawSettings() {
  const state = page.state;
  setText($("s-server"), state.server || "");
  drawAccount(state.account);
  $("quit-box").hidden = !state.quits;
  drawVersion(state);
}

async function changeToken() {
  const yes = await ask(
    tr("Token almashtirilsinmi?"),
    tr("Hozirgi token bu kompyuterdan o'chadi va tunnellar yopiladi. Qayta kirish uchun token kerak bo'ladi."),
    tr("Almashtirish"),
  );
  if (yes) attempt(() => api("POST", "logout"));
}

async function quit() {
  const yes = await ask(tr("Dasturdan chiqilsinmi?"), tr("Hamma ochiq tunnellar yopiladi."), tr("Chiqish"));
  if (!yes) return;
  stopPolling();
  try {
    await api("POST", "quit");
  } catch {
    // the program may already be gone
  }
  stopPolling();
  clearTimeout(page.noticeTimer);
  const farewell = el("div", "farewell");
  farewell.append(el("p", "", tr("Dastur to'xtatildi, tunnellar yopildi. Bu oynani yopishingiz mumkin.")));
  document.body.replaceChildren(farewell);
}

export function startSettings() {
  // Opening Settings asks for the account afresh.
  document.querySelector('.nav[data-view="settings"]').addEventListener("click", loadAccount);
  $("logout").addEventListener("click", changeToken);
  $("quit").addEventListener("click", quit);
}

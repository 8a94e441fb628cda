// Calls to the control API, and the poll of the program's state. A new state or account is
// announced on `changes` ("state", "account"), so that drawing stays with the page's views.

import { tr, trError } from "./i18n.js";
import { page, notice } from "./page.js";

export const changes = new EventTarget();

export async function api(method, route, body) {
  const init = { method, cache: "no-store" };
  if (body !== undefined) {
    init.headers = { "Content-Type": "application/json" };
    init.body = JSON.stringify(body);
  }
  let res;
  try {
    res = await fetch(`/api/${route}`, init);
  } catch {
    throw new Error(tr("Dastur bilan aloqa yo'q"));
  }
  let data;
  try {
    data = await res.json();
  } catch {
    data = undefined;
  }
  if (res.ok && data !== undefined) return data;
  if (data && typeof data.error === "string") throw new Error(trError(data.error, data.code, data.args));
  throw new Error(tr("xato {0}", res.status));
}

// Runs an action, shows its failure in the notice, then polls so the page shows its effect.
export async function attempt(action) {
  try {
    await action();
  } catch (err) {
    notice(err.message);
  }
  refresh();
}

// Sends a form's call: its error line shows the failure, its button is off while the call
// runs, and the poll follows either way.
export async function sendForm(errorLine, button, call) {
  errorLine.textContent = "";
  button.disabled = true;
  try {
    await call();
  } catch (err) {
    errorLine.textContent = err.message;
  } finally {
    button.disabled = false;
    refresh();
  }
}

export function openURL(url) {
  if (page.state && page.state.opens) return api("POST", "open", { url });
  window.open(url, "_blank", "noopener,noreferrer");
  return Promise.resolve();
}

export async function refresh() {
  if (page.quitting) return;
  clearTimeout(page.pollTimer);
  try {
    let next;
    try {
      next = await api("GET", "state");
    } catch {
      if (page.polledOnce && !page.quitting) notice(tr("Dastur bilan aloqa yo'q"));
      return;
    }
    if (page.quitting || !next || typeof next !== "object") return;
    next.tunnels = Array.isArray(next.tunnels) ? next.tunnels : [];
    next.requests = Array.isArray(next.requests) ? next.requests : [];
    page.state = next;
    page.polledOnce = true;
    changes.dispatchEvent(new Event("state"));
  } finally {
    if (!page.quitting) {
      clearTimeout(page.pollTimer);
      page.pollTimer = setTimeout(refresh, document.hidden ? 5000 : 1000);
    }
  }
}

export function startPolling() {
  document.addEventListener("visibilitychange", () => {
    if (!document.hidden && page.polledOnce) refresh();
  });
  refresh();
}

export function stopPolling() {
  page.quitting = true;
  clearTimeout(page.pollTimer);
}

export async function loadAccount() {
  try {
    const account = await api("GET", "account");
    if (!page.state) return;
    page.state.account = account;
    changes.dispatchEvent(new Event("account"));
  } catch (err) {
    notice(err.message);
  }
}

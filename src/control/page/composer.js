// The composer: makes a new tunnel or edits a saved one.

import { tr } from "./i18n.js";
import { addressOf, hostOf, portNumber, randomPassword, rootOf, splitAuth } from "./formats.js";
import { page, $, el, setText, showView } from "./page.js";
import { api, refresh, sendForm } from "./api.js";
import { ask } from "./ask.js";

function kind() {
  const checked = document.querySelector('input[name="kind"]:checked');
  return checked ? checked.value : "http";
}

function setKind(value) {
  const radios = [...document.querySelectorAll('input[name="kind"]')];
  const known = radios.some((r) => r.value === value) ? value : "http";
  for (const r of radios) r.checked = r.value === known;
}

// The edited tunnel as the latest poll shows it.
function liveStatus(t) {
  return (t && page.state && page.state.tunnels.find((x) => x.id === t.id)) || t;
}

export function sendLabel() {
  const current = liveStatus(page.editing);
  const label = tr(current && current.state === "stopped" ? "Saqlash" : "Saqlash va ulash");
  const send = $("send");
  if (send.title !== label) {
    send.title = label;
    send.setAttribute("aria-label", label);
  }
}

function fill(t) {
  setKind(t.kind || "http");
  $("target").value = t.target || "";
  $("name").value = t.name || "";
  $("port").value = t.port ? String(t.port) : "";
  const [login, password] = splitAuth(t.auth || "");
  $("auth-login").value = login;
  $("auth-password").value = password;
  $("use-auth").checked = login !== "";
  $("use-host").checked = Boolean(t.host);
  $("host").value = t.host || "";
  $("auto").checked = Boolean(t.auto);
}

export function compose(t, { refill = false } = {}) {
  page.editing = t || null;
  $("composer").reset();
  $("composer-error").textContent = "";
  $("composer-title").textContent = tr(t ? "Tunnelni tahrirlash" : "Qaysi portni ochamiz?");
  sendLabel();
  $("delete").hidden = !t;
  $("cancel").hidden = !t;
  if (t) fill(t);
  addresses(t ? t.domain || "" : "");
  offerPorts();
  if (refill) return;
  if (t) {
    showView("tunnels");
    $("area").scrollTop = 0;
  }
  $("target").focus();
}

export function addresses(domain = $("domain").value) {
  const root = rootOf(page.state);
  setText($("name-suffix"), `.${root}`);
  setText($("port-prefix"), `${hostOf(root)}:`);
  const account = page.state && page.state.account;
  $("port").placeholder =
    account && account.port_from ? `${account.port_from}-${account.port_to}` : tr("port");
  const domains = [...new Set([...((account && account.domains) || []), ...(domain ? [domain] : [])])];
  const chooser = $("domain");
  while (chooser.options.length > 1) chooser.remove(1);
  for (const d of domains) chooser.add(new Option(d, d));
  chooser.value = domain;
  page.hasDomains = domains.length > 0;
  adapt();
}

function adapt() {
  const k = kind();
  const state = page.state;
  const account = state && state.account;
  const useAuth = $("use-auth").checked;
  $("target-prefix").hidden = !(k !== "folder" && /^\d*$/.test($("target").value));
  $("kind-tcp").hidden = !((account && account.port_from) || k === "tcp");
  $("pick").hidden = !(k === "folder" && state && state.picks);
  $("chips").hidden = k === "folder";
  $("domain").hidden = !(k !== "tcp" && page.hasDomains);
  $("name-row").hidden = !(k !== "tcp" && !$("domain").value);
  $("port-row").hidden = k !== "tcp";
  $("toggle-auth").hidden = k === "tcp";
  $("toggle-host").hidden = k === "tcp";
  $("auth-row").hidden = !(k !== "tcp" && useAuth);
  $("host-row").hidden = !(k !== "tcp" && $("use-host").checked);
  $("target").placeholder = k === "folder" ? tr("papka manzili") : k === "tcp" ? "22" : "3000";
  $("mapping").classList.toggle("folder", k === "folder");
  let warning = "";
  if (k === "tcp") warning = tr("TCP portga hamma ulana oladi, xizmatingizda kuchli parol bo'lsin.");
  else if (!useAuth) warning = tr("Parolsiz manzilga havolani bilgan har kim kira oladi.");
  setText($("warning"), warning);
}

async function offerPorts() {
  let ports;
  try {
    ports = await api("GET", "ports");
  } catch {
    return;
  }
  const box = $("chips");
  if (!Array.isArray(ports) || !ports.length) {
    box.replaceChildren();
    return;
  }
  const chips = ports.map((port) => {
    const chip = el("button", "chip mono", String(port));
    chip.type = "button";
    chip.addEventListener("click", () => {
      $("target").value = String(port);
      adapt();
      ($("name-row").hidden ? $("port") : $("name")).focus();
    });
    return chip;
  });
  box.replaceChildren(el("span", "chips-label", tr("Hozir ishlayapti:")), ...chips);
}

// The composer's fields as the Tunnel to save, with whether to start it.
function tunnelOfFields() {
  const current = liveStatus(page.editing);
  const useAuth = $("use-auth").checked;
  return {
    id: page.editing ? page.editing.id : "",
    kind: kind(),
    target: $("target").value,
    name: $("name").value,
    domain: $("domain").value,
    port: portNumber($("port").value),
    auth: useAuth ? `${$("auth-login").value}:${$("auth-password").value}` : "",
    host: $("use-host").checked ? $("host").value : "",
    auto: $("auto").checked,
    start: !(current && current.state === "stopped"),
  };
}

function send(event) {
  event.preventDefault();
  sendForm($("composer-error"), $("send"), async () => {
    await api("POST", "tunnels", tunnelOfFields());
    compose(null);
  });
}

async function deleteEdited() {
  const t = liveStatus(page.editing);
  if (!t) return;
  const yes = await ask(
    tr("Tunnel o'chirilsinmi?"),
    tr("{0} ro'yxatdan o'chadi va manzili yopiladi.", addressOf(t, page.state)),
    tr("O'chirish"),
  );
  if (!yes) return;
  try {
    await api("POST", `tunnels/${encodeURIComponent(t.id)}/delete`);
    compose(null);
  } catch (err) {
    $("composer-error").textContent = err.message;
  }
  refresh();
}

async function pickFolder() {
  try {
    const answer = await api("POST", "pick-folder");
    if (answer && answer.folder) {
      $("target").value = answer.folder;
      adapt();
    }
  } catch (err) {
    $("composer-error").textContent = err.message;
  }
}

export function startComposer() {
  const composer = $("composer");
  composer.addEventListener("submit", send);
  composer.addEventListener("input", adapt);
  $("use-auth").addEventListener("change", () => {
    if ($("use-auth").checked) {
      if (!$("auth-login").value) $("auth-login").value = "demo";
      if (!$("auth-password").value) $("auth-password").value = randomPassword();
    }
    adapt();
  });
  // A click anywhere on a field, its affixes included, types into it.
  for (const field of document.querySelectorAll(".field")) {
    field.addEventListener("click", (event) => {
      if (event.target.tagName !== "INPUT") field.querySelector("input").focus();
    });
  }
  $("pick").addEventListener("click", pickFolder);
  $("cancel").addEventListener("click", () => compose(null));
  $("delete").addEventListener("click", deleteEdited);
}

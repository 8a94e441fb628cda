// The page: sign-in, tunnels, requests and settings, all drawn from the program's state.
// Every text from the program or from visitors goes in as text (textContent, Option), never
// as markup.

import { languages, tr, trMessage, setLanguage, currentLanguage } from "./i18n.js";

// ---------------------------------------------------------------------------------------------
// Formats and address rules (no DOM; exported for tests)

export function elapsedText(seconds) {
  const s = Math.max(0, Math.floor(seconds));
  if (s < 60) return tr("{0} soniya", s);
  if (s < 3600) return tr("{0} daqiqa", Math.floor(s / 60));
  return tr("{0} soat {1} daqiqa", Math.floor(s / 3600), Math.floor((s % 3600) / 60));
}

export function sizeText(bytes) {
  const n = Number(bytes) || 0;
  if (n < 1024) return `${n} B`;
  let v = n / 1024;
  for (const unit of ["KB", "MB"]) {
    if (v < 1024) return `${v.toFixed(1)} ${unit}`;
    v /= 1024;
  }
  return `${v.toFixed(1)} GB`;
}

const pad2 = (n) => String(n).padStart(2, "0");

export function clockText(time) {
  const d = new Date(time);
  if (Number.isNaN(d.getTime())) return "";
  return `${pad2(d.getHours())}:${pad2(d.getMinutes())}:${pad2(d.getSeconds())}`;
}

export function rootOf(state) {
  const account = state && state.account;
  if (account && account.root) return account.root;
  return ((state && state.server) || "").replace(/^https?:\/\//i, "");
}

export function hostOf(root) {
  const colon = root.indexOf(":");
  return colon < 0 ? root : root.slice(0, colon);
}

export function addressOf(t, state) {
  if (t.url) return t.url.replace(/^[a-z][a-z0-9+.-]*:\/\//i, "");
  const root = rootOf(state);
  if (t.kind === "tcp") return `${hostOf(root)}:${t.port ? t.port : tr("istalgan port")}`;
  if (t.domain) return t.domain;
  if (t.name) return `${t.name}.${root}`;
  return tr("tasodifiy manzil");
}

export function shortName(t, state) {
  const address = addressOf(t, state);
  if (t.kind === "tcp") return `TCP ${address.slice(address.lastIndexOf(":") + 1)}`;
  if (t.domain) return t.domain;
  const dot = address.indexOf(".");
  return dot < 0 ? address : address.slice(0, dot);
}

export function sourceOf(t) {
  const target = t.target || "";
  if (t.kind === "folder") {
    const parts = target.split(/[\\/]/).filter(Boolean);
    return parts.length ? parts[parts.length - 1] : target;
  }
  if (/^\d+$/.test(target)) return `localhost:${target}`;
  return target;
}

export function statusText(r) {
  if (r.status) return String(r.status);
  return r.done ? tr("uzildi") : "...";
}

export function statusClass(r) {
  if (r.status >= 500) return "s-bad";
  if (r.status >= 400) return "s-warn";
  if (r.status) return "s-live";
  return "s-muted";
}

// The login before the first ":" and everything after it as the password.
export function splitAuth(auth) {
  const colon = auth.indexOf(":");
  return colon < 0 ? [auth, ""] : [auth.slice(0, colon), auth.slice(colon + 1)];
}

// The whole number at the start of the port field, or 0.
export function portNumber(text) {
  return Number.parseInt(text, 10) || 0;
}

const PASSWORD_ALPHABET = "abcdefghjkmnpqrstuvwxyz23456789";

export function randomPassword() {
  const picks = crypto.getRandomValues(new Uint32Array(12));
  return Array.from(picks, (v) => PASSWORD_ALPHABET[v % PASSWORD_ALPHABET.length]).join("");
}

// A secret is never shown whole: the first four and the last four characters of a long
// token, nothing of a short one.
export function maskToken(token) {
  if (!token) return "";
  const dots = "••••••••";
  return token.length >= 12 ? token.slice(0, 4) + dots + token.slice(-4) : dots;
}

export function offeredVersion(state) {
  const latest = state && state.account && state.account.latest;
  if (!latest || latest === state.version || state.version === "dev") return "";
  return latest;
}

const JSON_SPACE = new Set([" ", "\t", "\n", "\r"]);

// A body that is JSON, re-indented with two spaces per level; null when it is not JSON.
// Literals are copied as written, so large numbers and escapes come out exactly as captured.
export function reindent(text) {
  try {
    JSON.parse(text);
  } catch {
    return null;
  }
  let out = "";
  let depth = 0;
  const newline = () => `\n${"  ".repeat(depth)}`;
  for (let i = 0; i < text.length; ) {
    const c = text[i];
    if (JSON_SPACE.has(c)) {
      i++;
    } else if (c === '"') {
      let j = i + 1;
      while (text[j] !== '"') j += text[j] === "\\" ? 2 : 1;
      out += text.slice(i, j + 1);
      i = j + 1;
    } else if (c === "{" || c === "[") {
      const close = c === "{" ? "}" : "]";
      let j = i + 1;
      while (JSON_SPACE.has(text[j])) j++;
      if (text[j] === close) {
        out += c + close;
        i = j + 1;
      } else {
        depth++;
        out += c + newline();
        i++;
      }
    } else if (c === "}" || c === "]") {
      depth--;
      out += newline() + c;
      i++;
    } else if (c === ",") {
      out += `,${newline()}`;
      i++;
    } else if (c === ":") {
      out += ": ";
      i++;
    } else {
      let j = i;
      while (j < text.length && !JSON_SPACE.has(text[j]) && !",:]}".includes(text[j])) j++;
      out += text.slice(i, j);
      i = j;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// The page

const $ = (id) => document.getElementById(id);

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function icon(name) {
  const ns = "http://www.w3.org/2000/svg";
  const svg = document.createElementNS(ns, "svg");
  svg.setAttribute("class", "icon");
  svg.setAttribute("aria-hidden", "true");
  const use = document.createElementNS(ns, "use");
  use.setAttribute("href", `#i-${name}`);
  svg.append(use);
  return svg;
}

// Writes only when the text differs, so that a selection inside it survives a poll.
function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

let state = null;
let view = "tunnels";
let editing = null; // the Status being edited, or null
let wasLoggedIn; // unknown until the first render
let drawn = {};
let pollTimer = 0;
let noticeTimer = 0;
let polledOnce = false;
let quitting = false;
let hasDomains = false;

// requests view
let selected = 0;
let detail = null;
let side = "request";
let following = false;

// Rebuilds a list only when the data it is drawn from changed, so a poll that changes nothing
// takes away neither focus, nor a selection, nor an open chooser.
function draw(key, data, build) {
  const text = JSON.stringify(data);
  if (drawn[key] === text) return;
  drawn[key] = text;
  build();
}

async function api(method, route, body) {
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
  if (data && typeof data.error === "string") throw new Error(trMessage(data.error));
  throw new Error(tr("xato {0}", res.status));
}

function notice(text) {
  const box = $("notice");
  box.textContent = text;
  box.classList.add("shown");
  clearTimeout(noticeTimer);
  noticeTimer = setTimeout(() => box.classList.remove("shown"), 5000);
}

// Runs an action, shows its failure in the notice, then polls so the page shows its effect.
async function attempt(action) {
  try {
    await action();
  } catch (err) {
    notice(err.message);
  }
  refresh();
}

function openURL(url) {
  if (state && state.opens) return api("POST", "open", { url });
  window.open(url, "_blank", "noopener,noreferrer");
  return Promise.resolve();
}

function knownLanguage(code) {
  return languages.some(([c]) => c === code) ? code : "uz";
}

async function refresh() {
  if (quitting) return;
  clearTimeout(pollTimer);
  try {
    let next;
    try {
      next = await api("GET", "state");
    } catch {
      if (polledOnce && !quitting) notice(tr("Dastur bilan aloqa yo'q"));
      return;
    }
    if (quitting || !next || typeof next !== "object") return;
    state = next;
    state.tunnels = Array.isArray(state.tunnels) ? state.tunnels : [];
    state.requests = Array.isArray(state.requests) ? state.requests : [];
    polledOnce = true;
    const code = knownLanguage(state.lang);
    if (code !== currentLanguage()) useLanguage(code);
    render();
  } finally {
    if (!quitting) {
      clearTimeout(pollTimer);
      pollTimer = setTimeout(refresh, document.hidden ? 5000 : 1000);
    }
  }
}

function useLanguage(code) {
  setLanguage(code);
  drawn = {};
  for (const button of document.querySelectorAll(".langs button")) {
    button.setAttribute("aria-pressed", String(button.dataset.lang === code));
  }
  $("s-lang").value = code;
  if (state && wasLoggedIn) {
    const saved = editing && state.tunnels.find((t) => t.id === editing.id);
    compose(saved || null, { refill: true });
    renderDetail();
  }
}

function render() {
  const inside = state.logged_in === true;
  $("login").hidden = inside;
  $("app").hidden = !inside;
  if (inside !== wasLoggedIn) {
    wasLoggedIn = inside;
    if (inside) {
      if (!editing) compose(null);
      loadAccount();
    } else {
      $("other-server").open = !state.server;
      $("token").focus();
    }
  }
  if (!inside) return;

  const online = state.tunnels.filter((t) => t.state === "online").length;
  setText($("count-tunnels"), state.tunnels.length ? `${online}/${state.tunnels.length}` : "");
  setText($("count-requests"), state.requests.length ? String(state.requests.length) : "");
  if (editing) sendLabel();
  drawTunnels();
  drawLive();
  drawRequests();
  drawSettings();
}

async function loadAccount() {
  try {
    const account = await api("GET", "account");
    if (!state) return;
    state.account = account;
    addresses();
    render();
  } catch (err) {
    notice(err.message);
  }
}

function showView(name) {
  view = name;
  for (const v of ["tunnels", "requests", "settings"]) $(`view-${v}`).hidden = v !== name;
  for (const button of document.querySelectorAll(".nav[data-view]")) {
    if (button.dataset.view === name) button.setAttribute("aria-current", "page");
    else button.removeAttribute("aria-current");
  }
  if (name === "settings") loadAccount();
}

// ---------------------------------------------------------------------------------------------
// Composer

function kind() {
  const checked = document.querySelector('input[name="kind"]:checked');
  return checked ? checked.value : "http";
}

function setKind(value) {
  const radios = [...document.querySelectorAll('input[name="kind"]')];
  const known = radios.some((r) => r.value === value) ? value : "http";
  for (const r of radios) r.checked = r.value === known;
}

function liveStatus(t) {
  return (t && state && state.tunnels.find((x) => x.id === t.id)) || t;
}

function sendLabel() {
  const current = liveStatus(editing);
  const label = tr(current && current.state === "stopped" ? "Saqlash" : "Saqlash va ulash");
  const send = $("send");
  if (send.title !== label) {
    send.title = label;
    send.setAttribute("aria-label", label);
  }
}

function compose(t, { refill = false } = {}) {
  editing = t || null;
  $("composer").reset();
  $("composer-error").textContent = "";
  $("composer-title").textContent = tr(t ? "Tunnelni tahrirlash" : "Qaysi portni ochamiz?");
  sendLabel();
  $("delete").hidden = !t;
  $("cancel").hidden = !t;
  if (t) {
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
  addresses(t ? t.domain || "" : "");
  offerPorts();
  if (refill) return;
  if (t) {
    showView("tunnels");
    $("area").scrollTop = 0;
  }
  $("target").focus();
}

function addresses(domain = $("domain").value) {
  const root = rootOf(state);
  setText($("name-suffix"), `.${root}`);
  setText($("port-prefix"), `${hostOf(root)}:`);
  const account = state && state.account;
  $("port").placeholder =
    account && account.port_from ? `${account.port_from}-${account.port_to}` : tr("port");
  const domains = [...new Set([...((account && account.domains) || []), ...(domain ? [domain] : [])])];
  const chooser = $("domain");
  while (chooser.options.length > 1) chooser.remove(1);
  for (const d of domains) chooser.add(new Option(d, d));
  chooser.value = domain;
  hasDomains = domains.length > 0;
  adapt();
}

function adapt() {
  const k = kind();
  const account = state && state.account;
  const useAuth = $("use-auth").checked;
  $("target-prefix").hidden = !(k !== "folder" && /^\d*$/.test($("target").value));
  $("kind-tcp").hidden = !((account && account.port_from) || k === "tcp");
  $("pick").hidden = !(k === "folder" && state && state.picks);
  $("chips").hidden = k === "folder";
  $("domain").hidden = !(k !== "tcp" && hasDomains);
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

async function sendComposer(event) {
  event.preventDefault();
  const error = $("composer-error");
  const send = $("send");
  error.textContent = "";
  send.disabled = true;
  const current = liveStatus(editing);
  const useAuth = $("use-auth").checked;
  const body = {
    id: editing ? editing.id : "",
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
  try {
    await api("POST", "tunnels", body);
    compose(null);
  } catch (err) {
    error.textContent = err.message;
  } finally {
    send.disabled = false;
    refresh();
  }
}

async function deleteEdited() {
  const t = liveStatus(editing);
  if (!t) return;
  const yes = await ask(
    tr("Tunnel o'chirilsinmi?"),
    tr("{0} ro'yxatdan o'chadi va manzili yopiladi.", addressOf(t, state)),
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

// ---------------------------------------------------------------------------------------------
// Tunnel list and live box

function drawTunnels() {
  const now = Date.now();
  const items = state.tunnels.map((t) => ({
    t,
    address: addressOf(t, state),
    since: t.since ? elapsedText((now - Date.parse(t.since)) / 1000) : "",
  }));
  $("view-tunnels").classList.toggle("first-run", items.length === 0);
  draw("tunnels", items, () => {
    // The elapsed time redraws the list every second at first; keyboard focus stays put.
    const list = $("tunnel-list");
    const focused = list.contains(document.activeElement) ? document.activeElement : null;
    const row = focused && focused.closest(".tunnel");
    const place = row && [row.dataset.id, [...row.querySelectorAll("button")].indexOf(focused)];
    list.replaceChildren(...items.map(tunnelRow));
    if (place) {
      const again = [...list.querySelectorAll(".tunnel")].find((r) => r.dataset.id === place[0]);
      const button = again && again.querySelectorAll("button")[place[1]];
      if (button) button.focus({ preventScroll: true });
    }
  });
}

const STATE_WORDS = { online: "Ulangan", connecting: "Ulanmoqda", stopped: "To'xtatilgan" };

function iconButton(name, label, onClick) {
  const button = el("button", "icon-button");
  button.type = "button";
  button.title = label;
  button.setAttribute("aria-label", label);
  button.append(icon(name));
  button.addEventListener("click", onClick);
  return button;
}

function tunnelRow({ t, address, since }) {
  const tcp = t.kind === "tcp";
  const online = t.state === "online";
  const row = el("div", `tunnel state-${t.state}`);
  row.dataset.id = t.id;

  const route = el("div", "route");
  const kindLabel = tcp ? "TCP" : tr(t.kind === "folder" ? "Papka" : "Sayt");
  route.append(el("span", `badge kind-${tcp ? "tcp" : t.kind === "folder" ? "folder" : "http"}`, kindLabel));
  const source = el("span", "source mono", sourceOf(t));
  source.title = t.target || "";
  const arrow = icon("arrow");
  arrow.classList.add("route-arrow");
  const addr = el("span", "addr mono", address);
  addr.title = address;
  route.append(source, arrow, addr);

  const meta = el("div", "meta");
  const parts = [el("span", "", tr(STATE_WORDS[t.state] || "To'xtatilgan") + (since ? ` ${since}` : ""))];
  if (t.state !== "stopped" || t.requests) {
    parts.push(el("span", "", tr(tcp ? "{0} ulanish" : "{0} so'rov", t.requests || 0)));
    parts.push(el("span", "", sizeText(t.bytes)));
  }
  if (!tcp) parts.push(t.auth ? el("span", "", tr("Parolli")) : el("span", "no-password", tr("Parolsiz")));
  if (t.auto) parts.push(el("span", "", tr("O'zi ulanadi")));
  parts.forEach((part, i) => {
    if (i) meta.append(el("span", "sep", "·"));
    meta.append(part);
  });

  const body = el("div", "tunnel-main");
  body.append(route, meta);

  const actions = el("div", "actions");
  if (online) {
    const copied = tcp ? address : t.url;
    actions.append(
      iconButton("copy", tr("Manzilni nusxalash"), () =>
        attempt(async () => {
          await navigator.clipboard.writeText(copied);
          notice(tr("Nusxalandi: {0}", copied));
        }),
      ),
    );
    if (!tcp) actions.append(iconButton("open", tr("Brauzerda ochish"), () => attempt(() => openURL(t.url))));
  }
  actions.append(iconButton("edit", tr("Tahrirlash"), () => compose(t)));
  const stopped = t.state === "stopped";
  const toggle = el("button", stopped ? "primary small" : "ghost small", tr(stopped ? "Ulash" : "To'xtatish"));
  toggle.type = "button";
  toggle.addEventListener("click", () =>
    attempt(() => api("POST", `tunnels/${encodeURIComponent(t.id)}/${stopped ? "start" : "stop"}`)),
  );
  actions.append(toggle);

  row.append(el("span", "dot"), body, actions);
  if (t.error) row.append(el("p", "tunnel-error", trMessage(t.error)));
  return row;
}

function drawLive() {
  const online = state.tunnels
    .filter((t) => t.state === "online")
    .map((t) => ({ id: t.id, tcp: t.kind === "tcp", name: shortName(t, state), address: addressOf(t, state) }));
  $("live").hidden = online.length === 0;
  draw("live", online, () => {
    const buttons = online.map((t) => {
      const button = el("button", "live-item");
      button.type = "button";
      button.title = t.address;
      button.append(el("span", "dot"), el("span", "live-name", t.name));
      button.addEventListener("click", () => {
        chooseValue($("f-tunnel"), t.tcp ? "" : t.id);
        showView(t.tcp ? "tunnels" : "requests");
        drawRequestTable();
      });
      return button;
    });
    $("live-list").replaceChildren(...buttons);
  });
}

// ---------------------------------------------------------------------------------------------
// Settings

function drawSettings() {
  const account = state.account;
  setText($("s-server"), state.server || "");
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
  $("quit-box").hidden = !state.quits;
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

// ---------------------------------------------------------------------------------------------
// Requests view

function chooseValue(chooser, value) {
  if (value && ![...chooser.options].some((o) => o.value === value)) chooser.add(new Option(value, value));
  chooser.value = value;
}

// The first choice ("all") stands in the page; the rest follow the data. A chosen value that
// has gone is kept as a choice of its own, so the choice survives.
function drawChooser(chooser, choices) {
  const value = chooser.value;
  const all = value && !choices.some(([v]) => v === value) ? [...choices, [value, value]] : choices;
  draw(chooser.id, all, () => {
    while (chooser.options.length > 1) chooser.remove(1);
    for (const [v, label] of all) chooser.add(new Option(label, v));
    chooser.value = value;
  });
}

function drawRequests() {
  const tunnels = state.tunnels.filter((t) => t.kind !== "tcp").map((t) => [t.id, shortName(t, state)]);
  drawChooser($("f-tunnel"), tunnels);
  const methods = [...new Set(state.requests.map((r) => r.method).filter(Boolean))].sort();
  drawChooser(
    $("f-method"),
    methods.map((m) => [m, m]),
  );
  drawRequestTable();
}

function visibleRequests() {
  const tunnel = $("f-tunnel").value;
  const method = $("f-method").value;
  const search = $("search").value.toLowerCase();
  const errorsOnly = $("f-errors").checked;
  return state.requests.filter(
    (r) =>
      (!tunnel || r.tunnel === tunnel) &&
      (!method || r.method === method) &&
      (!search || (r.path || "").toLowerCase().includes(search)) &&
      (!errorsOnly || r.status >= 400),
  );
}

function drawRequestTable() {
  if (!state) return;
  const rows = visibleRequests();
  draw("requests", { rows, selected }, () => {
    const body = $("req-rows");
    const focused = document.activeElement && document.activeElement.closest && document.activeElement.closest("#req-rows tr");
    const focusedId = focused ? focused.dataset.id : "";
    body.replaceChildren(...rows.map(requestRow));
    if (focusedId) {
      const again = body.querySelector(`tr[data-id="${CSS.escape(focusedId)}"]`);
      if (again) again.focus({ preventScroll: true });
    }
  });
  $("req-none").hidden = rows.length > 0 || state.requests.length > 0;
  $("req-hidden").hidden = rows.length > 0 || state.requests.length === 0;
  if (selected && detail) drawMeta();

  // Following: a request opened while it ran is fetched again once it is done.
  if (selected && detail && !detail.done && !following) {
    const summary = state.requests.find((r) => r.id === selected);
    if (summary && summary.done) {
      following = true;
      fetchDetail(selected).finally(() => {
        following = false;
      });
    }
  }
}

function requestRow(r) {
  const row = el("tr", r.id === selected ? "selected" : "");
  row.tabIndex = 0;
  row.dataset.id = String(r.id);
  row.setAttribute("aria-selected", String(r.id === selected));
  const method = el("td", "c-method");
  method.append(el("span", `method m-${(r.method || "").toLowerCase()}`, r.method || ""));
  const path = el("td", "c-path mono", r.path || "");
  path.title = r.path || "";
  const status = el("td", "c-status");
  status.append(el("span", `status ${statusClass(r)}`, statusText(r)));
  row.append(
    el("td", "c-time", clockText(r.time)),
    method,
    path,
    status,
    el("td", "c-ms", r.done ? String(r.ms) : ""),
  );
  return row;
}

async function fetchDetail(id) {
  try {
    const answer = await api("GET", `requests/${id}`);
    if (selected !== id) return;
    detail = answer;
  } catch (err) {
    if (selected !== id) return;
    selected = 0;
    detail = null;
    notice(err.message);
  }
  renderDetail();
  drawRequestTable();
}

function show(id) {
  selected = id;
  drawRequestTable();
  return fetchDetail(id);
}

function renderDetail() {
  const open = Boolean(selected && detail);
  $("inspector").hidden = !open;
  $("split").classList.toggle("open", open);
  if (!open) return;
  const d = detail;
  setText($("insp-line"), [d.method, d.path].filter(Boolean).join(" "));
  drawMeta();
  const replay = $("replay");
  replay.disabled = !d.can_replay;
  replay.title = tr(
    d.can_replay
      ? "Shu so'rovni lokal xizmatga yana yuborish"
      : "Katta yoki tugamagan so'rovni qayta yuborib bo'lmaydi",
  );
  for (const tab of document.querySelectorAll(".tab")) {
    const on = tab.dataset.side === side;
    tab.setAttribute("aria-selected", String(on));
    tab.classList.toggle("on", on);
  }
  const part = d[side] || {};
  const first = $("insp-first");
  first.textContent = part.line || "";
  first.hidden = !part.line;
  const headers = $("insp-headers");
  headers.replaceChildren();
  for (const pair of part.headers || []) {
    headers.append(el("dt", "", pair[0]), el("dd", "", pair[1]));
  }
  headers.hidden = !headers.children.length;
  const note = part.note ? trMessage(part.note) : part.body ? "" : tr("Tana yo'q");
  const noteLine = $("insp-note");
  noteLine.textContent = note;
  noteLine.hidden = !note;
  const bodyBlock = $("insp-body");
  bodyBlock.textContent = part.body ? (reindent(part.body) ?? part.body) : "";
  bodyBlock.hidden = !part.body;
}

// The meta line follows the request's row of the latest poll, so that a running request shows
// its time so far.
function drawMeta() {
  const r = state.requests.find((x) => x.id === detail.id) || detail;
  const meta = [
    clockText(r.time),
    statusText(r),
    `${r.ms} ms`,
    sizeText(r.size),
    r.ip || "",
    r.replay ? tr("qayta yuborilgan") : "",
  ].filter(Boolean);
  setText($("insp-meta"), meta.join(" · "));
}

async function replaySelected() {
  const id = selected;
  if (!id) return;
  let answer;
  try {
    answer = await api("POST", `requests/${id}/replay`);
  } catch (err) {
    notice(err.message);
    return;
  }
  side = "response";
  await refresh();
  await show(answer.id);
}

async function clearRequests() {
  const yes = await ask(
    tr("So'rovlar o'chirilsinmi?"),
    tr("Ro'yxatdagi hamma so'rov o'chadi. Tunnellar ishlab turadi."),
    tr("O'chirish"),
  );
  if (!yes) return;
  attempt(async () => {
    await api("POST", "requests/clear");
    selected = 0;
    detail = null;
    renderDetail();
  });
}

// ---------------------------------------------------------------------------------------------
// Confirmation, theme, language, quitting

function ask(title, text, confirmLabel) {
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

async function chooseLanguage(code) {
  try {
    await api("POST", "lang", { lang: code });
  } catch (err) {
    $("s-lang").value = currentLanguage();
    notice(err.message);
  }
  refresh();
}

async function quit() {
  const yes = await ask(tr("Dasturdan chiqilsinmi?"), tr("Hamma ochiq tunnellar yopiladi."), tr("Chiqish"));
  if (!yes) return;
  quitting = true;
  clearTimeout(pollTimer);
  try {
    await api("POST", "quit");
  } catch {
    // the program may already be gone
  }
  clearTimeout(pollTimer);
  clearTimeout(noticeTimer);
  const farewell = el("div", "farewell");
  farewell.append(el("p", "", tr("Dastur to'xtatildi, tunnellar yopildi. Bu oynani yopishingiz mumkin.")));
  document.body.replaceChildren(farewell);
}

function start() {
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
  const langChooser = $("s-lang");
  for (const [code, name] of languages) langChooser.add(new Option(name, code));
  langChooser.value = currentLanguage();
  langChooser.addEventListener("change", () => chooseLanguage(langChooser.value));

  $("login-form").addEventListener("submit", async (event) => {
    event.preventDefault();
    const error = $("login-error");
    const send = $("login-send");
    error.textContent = "";
    send.disabled = true;
    try {
      await api("POST", "login", { token: $("token").value, server: $("server").value });
      $("token").value = "";
    } catch (err) {
      error.textContent = err.message;
    } finally {
      send.disabled = false;
      refresh();
    }
  });

  $("new-tunnel").addEventListener("click", () => {
    showView("tunnels");
    compose(null);
  });
  for (const button of document.querySelectorAll(".nav[data-view]")) {
    button.addEventListener("click", () => showView(button.dataset.view));
  }

  const composer = $("composer");
  composer.addEventListener("submit", sendComposer);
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

  for (const id of ["search", "f-tunnel", "f-method", "f-errors"]) {
    $(id).addEventListener("input", drawRequestTable);
  }
  const rows = $("req-rows");
  rows.addEventListener("click", (event) => {
    const row = event.target.closest("tr[data-id]");
    if (row) show(Number(row.dataset.id));
  });
  rows.addEventListener("keydown", (event) => {
    const row = event.target.closest("tr[data-id]");
    if (row && event.key === "Enter") show(Number(row.dataset.id));
  });
  for (const tab of document.querySelectorAll(".tab")) {
    tab.addEventListener("click", () => {
      side = tab.dataset.side;
      renderDetail();
    });
  }
  $("replay").addEventListener("click", replaySelected);
  $("clear").addEventListener("click", clearRequests);

  $("logout").addEventListener("click", async () => {
    const yes = await ask(
      tr("Token almashtirilsinmi?"),
      tr(
        "Hozirgi token bu kompyuterdan o'chadi va tunnellar yopiladi. Qayta kirish uchun token kerak bo'ladi.",
      ),
      tr("Almashtirish"),
    );
    if (yes) attempt(() => api("POST", "logout"));
  });
  $("quit").addEventListener("click", quit);

  const themeChooser = $("s-theme");
  themeChooser.value = storedTheme();
  themeChooser.addEventListener("change", () => {
    applyTheme(themeChooser.value);
    try {
      localStorage.setItem("theme", themeChooser.value);
    } catch {
      // the choice still holds for this page
    }
  });
  if (darkQuery) darkQuery.addEventListener("change", sendDark);
  applyTheme(themeChooser.value);

  document.addEventListener("visibilitychange", () => {
    if (!document.hidden && polledOnce) refresh();
  });

  showView("tunnels");
  refresh();
}

if (typeof document !== "undefined") start();

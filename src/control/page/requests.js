// The requests view: the filters, the request table and the inspector.

import { tr, trMessage } from "./i18n.js";
import { clockText, shortName, sizeText, statusClass, statusText } from "./formats.js";
import { reindent } from "./reindent.js";
import { page, $, el, setText, draw, notice } from "./page.js";
import { api, attempt, refresh } from "./api.js";
import { ask } from "./ask.js";
import { curlCommand, curlRefusal, onWindows } from "./curl.js";
import { openEditor } from "./editor.js";
import { downloadHAR } from "./har.js";
import { drawMessages } from "./websocket.js";
import { startSplit } from "./split.js";

export function chooseValue(chooser, value) {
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

export function drawRequests() {
  const { tunnels, requests } = page.state;
  drawChooser(
    $("f-tunnel"),
    tunnels.filter((t) => t.kind !== "tcp").map((t) => [t.id, shortName(t, page.state)]),
  );
  const methods = [...new Set(requests.map((r) => r.method).filter(Boolean))].sort();
  drawChooser(
    $("f-method"),
    methods.map((m) => [m, m]),
  );
  // rows that came after the last header search are searched again
  const newest = requests.length ? requests[0].id : 0;
  if ($("search").value && page.found && page.found.newest !== newest) searchSoon();
  drawRequestTable();
}

// The free text also finds header values, through the program's search: its ids join the
// rows whose path holds the text. Until it answers, or when it fails, the path alone decides.
const SEARCH_DELAY = 250;

function searchSoon() {
  clearTimeout(page.searchTimer);
  page.searchTimer = setTimeout(searchHeaders, SEARCH_DELAY);
}

async function searchHeaders() {
  const q = $("search").value;
  const requests = page.state ? page.state.requests : [];
  const newest = requests.length ? requests[0].id : 0;
  if (!q) return;
  let ids;
  try {
    ids = (await api("GET", `requests/search?q=${encodeURIComponent(q)}`)).ids;
  } catch {
    ids = [];
  }
  if ($("search").value !== q) return;
  page.found = { q, newest, ids: new Set(Array.isArray(ids) ? ids : []) };
  drawRequestTable();
}

function matchesSearch(r, search) {
  if (!search) return true;
  if ((r.path || "").toLowerCase().includes(search.toLowerCase())) return true;
  return Boolean(page.found && page.found.q === search && page.found.ids.has(r.id));
}

export function visibleRequests() {
  const tunnel = $("f-tunnel").value;
  const method = $("f-method").value;
  const statusClassChosen = Number($("f-status").value);
  const slowerThan = Number($("f-slow").value);
  const search = $("search").value;
  const errorsOnly = $("f-errors").checked;
  return page.state.requests.filter(
    (r) =>
      (!tunnel || r.tunnel === tunnel) &&
      (!method || r.method === method) &&
      (!statusClassChosen || Math.floor(r.status / 100) === statusClassChosen) &&
      (!slowerThan || r.ms > slowerThan) &&
      matchesSearch(r, search) &&
      (!errorsOnly || r.status >= 400),
  );
}

export function drawRequestTable() {
  if (!page.state) return;
  const rows = visibleRequests();
  const marks = tunnelMarks(page.state.requests);
  const names = marks && [...marks.values()].map((m) => m.name);
  draw("requests", { rows, selected: page.selected, names }, () => {
    const body = $("req-rows");
    const active = document.activeElement;
    const focused = active && active.closest && active.closest("#req-rows tr");
    const focusedId = focused ? focused.dataset.id : "";
    body.replaceChildren(...rows.map((r) => requestRow(r, marks)));
    if (focusedId) {
      const again = body.querySelector(`tr[data-id="${CSS.escape(focusedId)}"]`);
      if (again) again.focus({ preventScroll: true });
    }
  });
  $("req-none").hidden = rows.length > 0 || page.state.requests.length > 0;
  $("req-hidden").hidden = rows.length > 0 || page.state.requests.length === 0;
  $("export-har").disabled = rows.length === 0;
  if (page.selected && page.detail) {
    drawMeta();
    drawCurl();
  }
  follow();
}

// A request opened while it ran is fetched again once it is done; an open WebSocket on every
// poll, so that its messages come in as they pass.
function follow() {
  const { selected, detail } = page;
  if (!selected || !detail || detail.done || page.following) return;
  const summary = page.state.requests.find((r) => r.id === selected);
  if (!summary || !(summary.done || detail.websocket)) return;
  page.following = true;
  fetchDetail(selected).finally(() => {
    page.following = false;
  });
}

// Rows of several tunnels carry a colour mark of their tunnel, named in the row's tooltip.
const MARKS = 6;

function tunnelMarks(rows) {
  const tunnels = new Set(rows.map((r) => r.tunnel));
  if (tunnels.size < 2) return null;
  const order = page.state.tunnels.map((t) => t.id);
  return new Map(
    [...tunnels].map((id) => {
      const t = page.state.tunnels.find((x) => x.id === id);
      return [id, { mark: Math.max(0, order.indexOf(id)) % MARKS, name: t ? shortName(t, page.state) : id }];
    }),
  );
}

function timesText(r) {
  return tr("jami {0} ms · xizmat {1} ms", r.ms, r.service_ms ?? 0);
}

function requestRow(r, marks) {
  const chosen = r.id === page.selected;
  const row = el("tr", chosen ? "selected" : "");
  row.tabIndex = 0;
  row.dataset.id = String(r.id);
  row.setAttribute("aria-selected", String(chosen));
  const mark = marks && marks.get(r.tunnel);
  if (mark) {
    row.classList.add("marked", `mark-${mark.mark}`);
    row.title = mark.name;
  }
  const method = el("td", "c-method");
  method.append(el("span", `method m-${(r.method || "").toLowerCase()}`, r.method || ""));
  // the cell runs right to left so that a cut path keeps its end; the text inside stays in order
  const path = el("td", "c-path mono");
  path.append(el("bdi", "", r.path || ""));
  path.title = r.path || "";
  const status = el("td", "c-status");
  status.append(el("span", `status ${statusClass(r)}`, statusText(r)));
  const ms = el("td", "c-ms", r.done ? String(r.ms) : "");
  if (r.done) ms.title = timesText(r);
  row.append(el("td", "c-time", clockText(r.time)), method, path, status, ms);
  return row;
}

async function fetchDetail(id) {
  try {
    const answer = await api("GET", `requests/${id}`);
    if (page.selected !== id) return;
    page.detail = answer;
  } catch (err) {
    if (page.selected !== id) return;
    page.selected = 0;
    page.detail = null;
    notice(err.message);
  }
  renderDetail();
  drawRequestTable();
}

function show(id) {
  page.selected = id;
  drawRequestTable();
  return fetchDetail(id);
}

export function renderDetail() {
  const d = page.detail;
  const open = Boolean(page.selected && d);
  $("inspector").hidden = !open;
  $("split").classList.toggle("open", open);
  if (!open) return;
  setText($("insp-line"), [d.method, d.path].filter(Boolean).join(" "));
  drawMeta();
  const replay = $("replay");
  replay.disabled = !d.can_replay;
  replay.title = tr(
    d.can_replay
      ? "Shu so'rovni lokal xizmatga yana yuborish"
      : "Katta yoki tugamagan so'rovni qayta yuborib bo'lmaydi",
  );
  $("replay-edit").disabled = !d.done;
  $("replay-edit").title = tr(
    d.done ? "So'rovni o'zgartirib, lokal xizmatga yuborish" : "Tugamagan so'rovni qayta yuborib bo'lmaydi",
  );
  drawCurl();
  const messages = Boolean(d.websocket);
  $("tab-messages").hidden = !messages;
  if (page.side === "messages" && !messages) page.side = "response";
  for (const tab of document.querySelectorAll(".tab")) {
    const on = tab.dataset.side === page.side;
    tab.setAttribute("aria-selected", String(on));
    tab.classList.toggle("on", on);
  }
  $("insp-part").hidden = page.side === "messages";
  $("insp-messages").hidden = page.side !== "messages";
  if (page.side === "messages") drawMessages(d.websocket);
  else drawPart(d[page.side] || {});
}

// The curl command needs the public address, so it follows the tunnel's state on every poll.
function drawCurl() {
  const curl = $("copy-curl");
  const refusal = publicAddress(page.detail)
    ? curlRefusal(page.detail, onWindows(navigator.userAgent))
    : "Tunnel ulanmagan";
  curl.disabled = Boolean(refusal);
  curl.title = tr(refusal || "So'rovni ochiq manzilga takrorlaydigan buyruq");
}

// The public address of the tunnel a request came through, while it is online.
function publicAddress(d) {
  const tunnel = page.state.tunnels.find((t) => t.id === d.tunnel);
  return tunnel && tunnel.state === "online" && /^https?:/.test(tunnel.url || "") ? tunnel.url : "";
}

async function copyCurl() {
  const d = page.detail;
  const address = d && publicAddress(d);
  if (!address) return;
  const command = curlCommand(d, address, onWindows(navigator.userAgent));
  try {
    await navigator.clipboard.writeText(command);
    notice(tr("curl buyrug'i nusxalandi"));
  } catch {
    notice(tr("Nusxalab bo'lmadi"));
  }
}

function editSelected() {
  if (!page.detail) return;
  openEditor(page.detail, async (id) => {
    page.side = "response";
    await refresh();
    await show(id);
  });
}

async function exportHAR() {
  try {
    await downloadHAR(visibleRequests().map((r) => r.id));
  } catch (err) {
    notice(err.message);
  }
}

function drawPart(part) {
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
  const r = page.state.requests.find((x) => x.id === page.detail.id) || page.detail;
  const meta = [
    clockText(r.time),
    statusText(r),
    r.done ? timesText(r) : `${r.ms} ms`,
    sizeText(r.size),
    r.ip || "",
    r.replay ? tr("qayta yuborilgan") : "",
  ].filter(Boolean);
  setText($("insp-meta"), meta.join(" · "));
}

async function replaySelected() {
  const id = page.selected;
  if (!id) return;
  let answer;
  try {
    answer = await api("POST", `requests/${id}/replay`);
  } catch (err) {
    notice(err.message);
    return;
  }
  page.side = "response";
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
    page.selected = 0;
    page.detail = null;
    renderDetail();
  });
}

export function startRequests() {
  startSplit($("split"), $("split-handle"));
  for (const id of ["search", "f-tunnel", "f-method", "f-status", "f-slow", "f-errors"]) {
    $(id).addEventListener("input", drawRequestTable);
  }
  $("search").addEventListener("input", searchSoon);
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
      page.side = tab.dataset.side;
      renderDetail();
    });
  }
  $("replay").addEventListener("click", replaySelected);
  $("replay-edit").addEventListener("click", editSelected);
  $("copy-curl").addEventListener("click", copyCurl);
  $("export-har").addEventListener("click", exportHAR);
  $("clear").addEventListener("click", clearRequests);
}

// The tunnel list and the sidebar's live box.

import { tr, trError } from "./i18n.js";
import { addressOf, elapsedText, shortName, sizeText, sourceOf } from "./formats.js";
import { page, $, el, icon, draw, notice, showView } from "./page.js";
import { api, attempt, openURL } from "./api.js";
import { compose } from "./composer.js";
import { chooseValue, drawRequestTable } from "./requests.js";
import { sparkline } from "./sparkline.js";
import { showQR } from "./qr.js";

export function drawTunnels() {
  const now = Date.now();
  const items = page.state.tunnels.map((t) => ({
    t,
    address: addressOf(t, page.state),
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

function route(t, address) {
  const tcp = t.kind === "tcp";
  const line = el("div", "route");
  const kindLabel = tcp ? "TCP" : tr(t.kind === "folder" ? "Papka" : "Sayt");
  line.append(el("span", `badge kind-${tcp ? "tcp" : t.kind === "folder" ? "folder" : "http"}`, kindLabel));
  const source = el("span", "source mono", sourceOf(t));
  source.title = t.target || "";
  const arrow = icon("arrow");
  arrow.classList.add("route-arrow");
  const addr = el("span", "addr mono", address);
  addr.title = address;
  line.append(source, arrow, addr);
  return line;
}

function meta(t, since) {
  const tcp = t.kind === "tcp";
  const line = el("div", "meta");
  const parts = [el("span", "", tr(STATE_WORDS[t.state] || "To'xtatilgan") + (since ? ` ${since}` : ""))];
  if (t.state !== "stopped" || t.requests) {
    parts.push(el("span", "", tr(tcp ? "{0} ulanish" : "{0} so'rov", t.requests || 0)));
    parts.push(el("span", "", sizeText(t.bytes)));
  }
  if (!tcp) parts.push(t.auth ? el("span", "", tr("Parolli")) : el("span", "no-password", tr("Parolsiz")));
  if (t.auto) parts.push(el("span", "", tr("O'zi ulanadi")));
  parts.forEach((part, i) => {
    if (i) line.append(el("span", "sep", "·"));
    line.append(part);
  });
  return line;
}

function actions(t, address) {
  const tcp = t.kind === "tcp";
  const box = el("div", "actions");
  if (t.state === "online") {
    const copied = tcp ? address : t.url;
    box.append(
      iconButton("copy", tr("Manzilni nusxalash"), () =>
        attempt(async () => {
          await navigator.clipboard.writeText(copied);
          notice(tr("Nusxalandi: {0}", copied));
        }),
      ),
    );
    if (!tcp) {
      box.append(
        iconButton("qr", tr("QR kod"), () => showQR(t.url)),
        iconButton("open", tr("Brauzerda ochish"), () => attempt(() => openURL(t.url))),
      );
    }
  }
  box.append(iconButton("edit", tr("Tahrirlash"), () => compose(t)));
  const stopped = t.state === "stopped";
  const toggle = el("button", stopped ? "primary small" : "ghost small", tr(stopped ? "Ulash" : "To'xtatish"));
  toggle.type = "button";
  toggle.addEventListener("click", () =>
    attempt(() => api("POST", `tunnels/${encodeURIComponent(t.id)}/${stopped ? "start" : "stop"}`)),
  );
  box.append(toggle);
  return box;
}

function tunnelRow({ t, address, since }) {
  const row = el("div", `tunnel state-${t.state}`);
  row.dataset.id = t.id;
  const body = el("div", "tunnel-main");
  body.append(route(t, address), meta(t, since));
  row.append(el("span", "dot"), body);
  // a stopped tunnel without traffic has nothing to draw
  const counts = Array.isArray(t.per_minute) ? t.per_minute : [];
  if (t.kind !== "tcp" && (t.state !== "stopped" || counts.some(Boolean))) row.append(sparkline(counts));
  row.append(actions(t, address));
  if (t.error) row.append(el("p", "tunnel-error", trError(t.error, t.error_code, t.error_args)));
  return row;
}

export function drawLive() {
  const online = page.state.tunnels
    .filter((t) => t.state === "online")
    .map((t) => ({
      id: t.id,
      tcp: t.kind === "tcp",
      name: shortName(t, page.state),
      address: addressOf(t, page.state),
    }));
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

// The WebSocket messages of an upgraded exchange: both directions in one list by time.

import { tr } from "./i18n.js";
import { sizeText } from "./formats.js";
import { $, el, setText } from "./page.js";

const SIDES = ["visitor", "service"];
const KINDS = { text: "matn", binary: "ikkilik", close: "yopilish" };

// Both sides' messages, each with its side, merged by the time its first byte passed. A message
// whose time is not known keeps its place after the one before it on its side.
export function mergeMessages(websocket) {
  const lists = SIDES.map((side) => {
    let at = 0;
    return ((websocket && websocket[side] && websocket[side].messages) || []).map((m) => {
      if (typeof m.ms === "number") at = m.ms;
      return { ...m, side, at };
    });
  });
  const merged = [];
  const [a, b] = lists;
  let i = 0;
  let j = 0;
  while (i < a.length || j < b.length) {
    if (j >= b.length || (i < a.length && a[i].at <= b[j].at)) merged.push(a[i++]);
    else merged.push(b[j++]);
  }
  return merged;
}

// What a message says: its text, "binary N B", or the close code and reason.
export function messageText(m) {
  if (m.kind === "binary") return tr("ikkilik, {0}", sizeText(m.size));
  if (m.kind === "close") return [m.code ? String(m.code) : "", m.text || ""].filter(Boolean).join(" ");
  return m.text || "";
}

function messageRow(m) {
  const row = el("li", `ws-msg ws-${m.side}`);
  const from = tr(m.side === "visitor" ? "Tashrifchidan" : "Xizmatdan");
  const arrow = el("span", "ws-arrow", m.side === "visitor" ? "↑" : "↓");
  arrow.title = from;
  arrow.setAttribute("aria-label", from);
  const facts = [typeof m.ms === "number" ? `${m.ms} ms` : "", tr(KINDS[m.kind] || m.kind), sizeText(m.size)];
  if (m.compressed) facts.push(tr("siqilgan"));
  if (m.whole === false) facts.push(tr("kesilgan"));
  const head = el("span", "ws-facts", facts.filter(Boolean).join(" · "));
  const body = el("span", `ws-text mono${m.kind === "text" ? "" : " ws-other"}`, messageText(m));
  row.append(arrow, head, body);
  return row;
}

export function drawMessages(websocket) {
  const messages = mergeMessages(websocket);
  $("ws-list").replaceChildren(...messages.map(messageRow));
  $("ws-none").hidden = messages.length > 0;
  const more = SIDES.map((side) => {
    const n = (websocket && websocket[side] && websocket[side].unlisted) || 0;
    return n ? tr(side === "visitor" ? "Tashrifchidan yana {0} ta xabar" : "Xizmatdan yana {0} ta xabar", n) : "";
  }).filter(Boolean);
  const line = $("ws-more");
  setText(line, more.join(" · "));
  line.hidden = more.length === 0;
}

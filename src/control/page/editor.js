// "Replay with edits": the captured request in a form (method, path, headers, body), sent to
// the tunnel's local service as a new request of the list.

import { tr } from "./i18n.js";
import { $, el, icon, setText } from "./page.js";
import { api } from "./api.js";

// The program writes these itself from the body it sends.
const FRAMING = new Set(["content-length", "transfer-encoding"]);

let sending = null; // called with the new request's id once the program has it
// The captured body goes as it was: the form cannot show it as text, and the user did not
// replace it.
let keepsBody = false;

function headerRow(name = "", value = "") {
  const row = el("div", "ed-header");
  const nameInput = el("input", "mono ed-name");
  const valueInput = el("input", "mono ed-value");
  for (const [input, text, label] of [
    [nameInput, name, "Sarlavha nomi"],
    [valueInput, value, "Sarlavha qiymati"],
  ]) {
    input.type = "text";
    input.value = text;
    input.autocomplete = "off";
    input.spellcheck = false;
    input.setAttribute("aria-label", tr(label));
  }
  const remove = el("button", "icon-button ed-remove");
  remove.type = "button";
  remove.title = tr("Sarlavhani olib tashlash");
  remove.setAttribute("aria-label", remove.title);
  remove.append(icon("trash"));
  remove.addEventListener("click", () => {
    const next = row.nextElementSibling || row.previousElementSibling;
    row.remove();
    (next ? next.querySelector("input") : $("ed-add")).focus();
  });
  row.append(nameInput, valueInput, remove);
  return row;
}

// The edited request as the program takes it; headers without a name are left out, and a
// path's characters past ASCII are escaped, as a browser's address bar does.
export function editedRequest() {
  const headers = [...$("ed-headers").querySelectorAll(".ed-header")]
    .map((row) => [row.querySelector(".ed-name").value.trim(), row.querySelector(".ed-value").value])
    .filter(([name]) => name);
  return {
    method: $("ed-method").value.trim(),
    path: $("ed-path").value.trim().replace(/[^\x00-\x7f]+/gu, encodeURIComponent),
    headers,
    body: keepsBody ? null : $("ed-body").value,
  };
}

// The body's part of the form: the text to edit; or, for a body that is not shown as it is
// (not text, or compressed), a word that it goes as captured, until the user replaces it; or,
// for one not captured whole, a word that the text replaces it.
function showBody(detail) {
  const request = detail.request || {};
  keepsBody = Boolean(detail.request_whole && request.raw);
  $("ed-body").value = keepsBody ? "" : request.body || "";
  $("ed-body").hidden = keepsBody;
  $("ed-kept").hidden = !keepsBody;
  if (keepsBody) setText($("ed-kept-text"), tr("Tana ({0} bayt) bu yerda ko'rsatilmaydi va yozib olinganidek yuboriladi.", atob(request.raw).length));
  bodyNote(detail.request_whole ? "" : "Tana to'liq yozib olinmagan: yozib olingani o'rniga shu matn yuboriladi.");
}

function bodyNote(text) {
  const note = $("ed-note");
  note.textContent = text ? tr(text) : "";
  note.hidden = !text;
}

function replaceBody() {
  keepsBody = false;
  $("ed-kept").hidden = true;
  $("ed-body").hidden = false;
  bodyNote("Yozib olingan tana o'rniga shu matn yuboriladi.");
  $("ed-body").focus();
}

// Opens the form filled from a detail; `sent` gets the new request's id.
export function openEditor(detail, sent) {
  const dialog = $("editor");
  if (dialog.open) return;
  sending = sent;
  const request = detail.request || {};
  $("ed-method").value = detail.method || "GET";
  $("ed-path").value = detail.path || "/";
  const rows = (request.headers || []).filter(([name]) => !FRAMING.has(name.toLowerCase()));
  $("ed-headers").replaceChildren(...rows.map(([name, value]) => headerRow(name, value)));
  showBody(detail);
  $("ed-error").textContent = "";
  $("ed-send").disabled = false;
  dialog.dataset.id = String(detail.id);
  dialog.showModal();
  $("ed-path").focus();
}

async function send(event) {
  event.preventDefault();
  const dialog = $("editor");
  const button = $("ed-send");
  $("ed-error").textContent = "";
  button.disabled = true;
  try {
    const answer = await api("POST", `requests/${dialog.dataset.id}/replay`, editedRequest());
    dialog.close();
    if (sending) await sending(answer.id);
  } catch (err) {
    $("ed-error").textContent = err.message;
  } finally {
    button.disabled = false;
  }
}

export function startEditor() {
  $("editor-form").addEventListener("submit", send);
  $("ed-cancel").addEventListener("click", () => $("editor").close());
  $("ed-replace").addEventListener("click", replaceBody);
  $("ed-add").addEventListener("click", () => {
    const row = headerRow();
    $("ed-headers").append(row);
    row.querySelector("input").focus();
  });
}

// The public address as a QR code, for opening it on a phone.

import qrcode from "./vendor/qrcode.js";
import { tr } from "./i18n.js";
import { $ } from "./page.js";

// The library reads a string as one byte per character; the address's UTF-8 bytes go in so.
function utf8Bytes(text) {
  return String.fromCharCode(...new TextEncoder().encode(text));
}

// An SVG of dark modules on white with a quiet zone of four modules, so that a phone reads it
// whatever the page's theme. The markup holds only numbers: the address never goes into it.
export function qrSVG(address) {
  const code = qrcode(0, "M");
  code.addData(utf8Bytes(address), "Byte");
  code.make();
  const markup = code.createSvgTag({ cellSize: 4, margin: 16, scalable: true });
  const doc = new DOMParser().parseFromString(markup, "image/svg+xml");
  return document.importNode(doc.documentElement, true);
}

export function showQR(address) {
  const dialog = $("qr");
  if (dialog.open) return;
  const box = $("qr-code");
  box.replaceChildren(qrSVG(address));
  box.setAttribute("aria-label", tr("{0} manzilining QR kodi", address));
  $("qr-address").textContent = address;
  dialog.showModal();
  $("qr-close").focus();
}

export function startQR() {
  $("qr-close").addEventListener("click", () => $("qr").close());
}

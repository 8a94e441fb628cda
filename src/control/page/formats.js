// Formats and address rules of the page: plain functions of data, no DOM.

import { tr } from "./i18n.js";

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

// A stand-in for the program's loopback server, for the page tests of what the real program
// cannot show: the access guard (key, cookie, security headers, same-origin check), the page's
// files, and every API route with plausible data held in memory. mock_api.test.mjs holds its
// answers to the program's shapes and refusal texts.
//
// Tests drive it in-process: `const mock = await startMock(); ... mock.visit(...)`.
// By hand: `node tests/e2e/mock_api.mjs [port]` prints the page's address.

import { createServer } from "node:http";
import { randomBytes } from "node:crypto";
import { readFile, stat } from "node:fs/promises";
import { statSync } from "node:fs";
import { extname, join, normalize, sep, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { codes } from "../../src/control/page/i18n.js";

const here = dirname(fileURLToPath(import.meta.url));
export const uiDir = join(here, "..", "..", "src", "control", "page");

const CSP = "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'";
const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".woff2": "font/woff2",
  ".txt": "text/plain; charset=utf-8",
};
const REASONS = { 101: "Switching Protocols", 200: "OK", 201: "Created", 204: "No Content", 301: "Moved Permanently", 304: "Not Modified", 400: "Bad Request", 401: "Unauthorized", 403: "Forbidden", 404: "Not Found", 500: "Internal Server Error", 502: "Bad Gateway" };

// A message of the program with its code and values, as its answers and tunnel states carry
// them; a message no code makes is the server's own.
const CODED = Object.entries(codes).map(([code, text]) => {
  const source = text
    .split(/\{\d\}/)
    .map((piece) => piece.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"))
    .join("([\\s\\S]+)");
  return { code, re: new RegExp(`^${source}$`) };
});

function coded(message) {
  for (const { code, re } of CODED) {
    const m = re.exec(message);
    if (m) return { code, args: m.slice(1) };
  }
  return { code: "server", args: [message] };
}

const BAD_REQUEST = "so'rov noto'g'ri";
const NOT_FOUND_TUNNEL = "tunnel topilmadi";
const NO_TOKEN = "avval token kiriting (tunnel login <token>)";
const NOT_FOUND_REQUEST = "so'rov topilmadi, ro'yxatdan chiqib ketgan bo'lishi mumkin";
const CANNOT_REPLAY = "bu so'rovni qayta yuborib bo'lmaydi: u juda katta yoki hali tugamagan";
const SEARCH_LIMIT = 200;
const SEARCH_TOO_LONG = "qidiruv matni juda uzun";
const MINUTES = 15;

// The refusals of an edited replay, in the program's order of checks.
const TOKEN = /^[!#$%&'*+\-.^_`|~0-9A-Za-z]+$/;
function editError(e) {
  if (e.method.length > 32) return "so'rov usuli juda uzun";
  if (!TOKEN.test(e.method)) return "so'rov usuli noto'g'ri";
  if (new TextEncoder().encode(e.path).length > 8192) return "so'rov yo'li juda uzun";
  if (e.path !== "*" && (!e.path.startsWith("/") || /[^\x21-\x7e]/.test(e.path))) return "so'rov yo'li noto'g'ri";
  for (const [name, value] of e.headers) {
    if (!TOKEN.test(name)) return "sarlavha nomi noto'g'ri";
    if (/[\x00-\x08\x0a-\x1f\x7f]/.test(value)) return "sarlavha qiymati noto'g'ri";
  }
  return "";
}

const BODY_NOT_WHOLE = "so'rov tanasi to'liq yozib olinmagan, uni o'zgarishsiz yuborib bo'lmaydi";

// The edits of a replay body: null for a plain replay, undefined for a malformed one. A body
// left out (or null) is the captured one.
function editsOf(b) {
  if (!b || !["method", "path", "headers", "body"].some((k) => k in b)) return null;
  const e = { method: b.method ?? "", path: b.path ?? "", headers: b.headers ?? [], body: b.body ?? null };
  const pairs = Array.isArray(e.headers) && e.headers.every((h) => Array.isArray(h) && h.length === 2 && h.every((x) => typeof x === "string"));
  if (![e.method, e.path].every((x) => typeof x === "string") || !pairs) return undefined;
  if (e.body !== null && typeof e.body !== "string") return undefined;
  return e;
}

const lower = (s) => String(s).toLowerCase();
const headerValue = (headers, name) => (headers.find(([n]) => lower(n) === lower(name)) || [])[1] || "";

function randomKey(n) {
  const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  return Array.from(randomBytes(n), (b) => alphabet[b % 32]).join("");
}

const quote = (s) => JSON.stringify(s);

// Target rule of the tunnel check: a bare number means a local port.
function targetError(target) {
  const address = /^[+-]?\d+$/.test(target) ? `localhost:${target}` : target;
  const colon = address.lastIndexOf(":");
  const port = colon < 0 ? "" : address.slice(colon + 1);
  if (colon < 0 || !/^\d+$/.test(port) || Number(port) < 1 || Number(port) > 65535) {
    return `port noto'g'ri: ${quote(address)}`;
  }
  return "";
}

function checkTunnel(t) {
  t.target = t.target.trim();
  t.name = t.name.trim().toLowerCase();
  t.domain = t.domain.trim().toLowerCase();
  t.host = t.host.trim();
  if (t.kind === "http" || t.kind === "tcp") {
    const err = targetError(t.target);
    if (err) return err;
  } else if (t.kind === "folder") {
    if (!t.target.startsWith("/") && !/^[A-Za-z]:[\\/]/.test(t.target)) return "papkaning to'liq manzilini yozing";
    let isDir = false;
    try {
      isDir = statSync(t.target).isDirectory();
    } catch {
      isDir = false;
    }
    if (!isDir) return `papka topilmadi: ${t.target}`;
  } else {
    return `tunnel turi noto'g'ri: ${quote(t.kind)}`;
  }
  if (t.kind === "tcp") {
    t.name = t.domain = t.auth = t.host = "";
    if (!Number.isInteger(t.port) || t.port < 0 || t.port > 65535) return "ochiq port noto'g'ri";
    return "";
  }
  t.port = 0;
  if (t.domain) t.name = "";
  if (t.auth) {
    const colon = t.auth.indexOf(":");
    if (colon <= 0 || colon === t.auth.length - 1) return "login va parolning ikkalasini ham yozing";
  }
  return "";
}

// The JSON of a Status: the tunnel's keys (empty ones left out), then the six live keys.
function statusJSON(r) {
  const d = r.def;
  const out = { id: d.id, kind: d.kind, target: d.target };
  if (d.name) out.name = d.name;
  if (d.domain) out.domain = d.domain;
  if (d.port) out.port = d.port;
  if (d.auth) out.auth = d.auth;
  if (d.host) out.host = d.host;
  if (d.auto) out.auto = true;
  return {
    ...out, state: r.state, url: r.url, error: r.error, since: r.since, requests: r.requests, bytes: r.bytes,
    per_minute: [...r.perMinute],
    ...(r.error ? { error_code: coded(r.error).code, error_args: coded(r.error).args } : {}),
  };
}

function summaryJSON(rec) {
  return {
    id: rec.id, tunnel: rec.tunnel, time: rec.time, method: rec.method, path: rec.path, status: rec.status,
    ms: rec.ms, size: rec.size, ip: rec.ip, done: rec.done, replay: rec.replay, service_ms: rec.serviceMs,
  };
}

const emptySide = () => ({ messages: [], unlisted: 0, end: "capture" });

// A WebSocket row's messages as an archive gives them: both ways by time, as browsers do.
function webSocketMessages(rec) {
  const ws = rec.websocket ?? { visitor: emptySide(), service: emptySide() };
  const opcodes = { text: 1, binary: 2, close: 8 };
  const start = Date.parse(rec.time);
  const listed = (side, type) =>
    side.messages.map((m) => ({ type, time: (start + (m.ms ?? 0)) / 1000, opcode: opcodes[m.kind], data: m.text }));
  return [...listed(ws.visitor, "send"), ...listed(ws.service, "receive")].sort((a, b) => a.time - b.time);
}

function part(line, headers, body, note, raw) {
  const out = { line, headers: headers.map(([n, v]) => [n, v]), body: body || "", note: note || "" };
  if (raw) out.raw = raw;
  return out;
}

export class Mock {
  constructor(options = {}) {
    this.lang = "uz";
    this.server = "https://tunnel.example.com";
    this.token = "";
    this.account = null;
    this.runners = [];
    this.records = [];
    this.lastId = 0;
    this.version = "1.0.0";
    this.opens = true;
    this.picks = true;
    this.quits = true;
    this.ports = [3000, 5173, 8080];
    this.pickedFolder = "/srv/share/site";
    this.onlineDelay = 150; // ms before a started tunnel reports ready; null keeps it connecting
    this.accountTemplate = {
      scheme: "https",
      root: "tunnel.example.com",
      names: ["demo", "shop"],
      domains: ["app.example.org"],
      port_from: 20000,
      port_to: 20100,
      latest: "1.0.0",
    };
    // what the page asked for, for tests to read
    this.opened = [];
    this.darks = [];
    this.langs = [];
    this.quitCalls = 0;
    this.calls = [];
    Object.assign(this, options);
  }

  accountFor(token) {
    return { token, ...structuredClone(this.accountTemplate) };
  }

  signIn(token = "zk_live_4f9c2e71b0a8d3c6") {
    this.token = token;
    this.account = this.accountFor(token);
  }

  state() {
    return {
      account: this.account,
      fixed: false,
      lang: this.lang,
      logged_in: this.token !== "",
      opens: this.opens,
      picks: this.picks,
      quits: this.quits,
      requests: [...this.records].reverse().map(summaryJSON),
      server: this.server,
      tunnels: this.runners.map(statusJSON),
      version: this.version,
    };
  }

  runner(id) {
    return this.runners.find((r) => r.def.id === id);
  }

  // Adds a tunnel definition directly, as if saved earlier.
  addTunnel(def, live = {}) {
    const full = { id: def.id || randomKey(8).toLowerCase(), kind: "http", target: "", name: "", domain: "", port: 0, auth: "", host: "", auto: false, ...def };
    const r = {
      def: full, state: "stopped", url: "", error: "", since: null, requests: 0, bytes: 0, run: 0,
      perMinute: new Array(MINUTES).fill(0), ...live,
    };
    this.runners.push(r);
    return full.id;
  }

  halt(r) {
    r.run++;
    Object.assign(r, { state: "stopped", url: "", error: "", since: null, requests: 0, bytes: 0 });
  }

  start(id) {
    const r = this.runner(id);
    if (!r) return NOT_FOUND_TUNNEL;
    if (r.state !== "stopped") return "";
    if (!this.token) return NO_TOKEN;
    if (r.def.kind !== "folder") {
      const err = targetError(r.def.target);
      if (err) return err;
    }
    r.run++;
    Object.assign(r, { state: "connecting", url: "", error: "", since: null, requests: 0, bytes: 0 });
    const run = r.run;
    if (this.onlineDelay !== null) {
      setTimeout(() => {
        if (r.run === run && r.state === "connecting") this.setOnline(id);
      }, this.onlineDelay).unref();
    }
    return "";
  }

  setOnline(id) {
    const r = this.runner(id);
    const root = (this.account && this.account.root) || "tunnel.example.com";
    const d = r.def;
    let url;
    if (d.kind === "tcp") url = `tcp://${root.split(":")[0]}:${d.port || 20000 + this.runners.indexOf(r)}`;
    else url = `https://${d.domain || `${d.name || randomKey(6).toLowerCase()}.${root}`}`;
    Object.assign(r, { state: "online", url, error: "", since: new Date().toISOString() });
  }

  // A visitor's request through a tunnel, captured as the program would show it.
  visit(tunnelId, v = {}) {
    const method = v.method ?? "GET";
    const path = v.path ?? "/";
    const status = v.status ?? 200;
    const done = v.done ?? true;
    const reqHeaders = v.requestHeaders ?? [["Host", "localhost:3000"], ["User-Agent", "curl/8.5.0"], ["X-Forwarded-For", v.ip ?? "203.0.113.7"]];
    const respHeaders = v.responseHeaders ?? (status ? [["Content-Type", "text/html; charset=utf-8"], ["Content-Length", String((v.responseBody ?? "").length)]] : []);
    const rec = {
      id: ++this.lastId,
      tunnel: tunnelId,
      time: v.time ?? new Date().toISOString(),
      method,
      path,
      status,
      ms: v.ms ?? 12,
      serviceMs: v.serviceMs ?? (status ? Math.min(v.ms ?? 12, 3) : 0),
      size: v.size ?? (v.responseBody ?? "").length + 120,
      ip: v.ip ?? "203.0.113.7",
      done,
      replay: v.replay ?? false,
      canReplay: v.canReplay ?? done,
      requestWhole: v.requestWhole ?? true,
      request: part(`${method} ${path} HTTP/1.1`, reqHeaders, v.requestBody, v.requestNote, v.requestRaw),
      response: status
        ? part(`HTTP/1.1 ${status} ${REASONS[status] ?? ""}`.trim(), respHeaders, v.responseBody, v.responseNote)
        : part("", [], "", ""),
    };
    this.records.push(rec);
    if (this.records.length > 200) this.records.shift();
    const r = this.runner(tunnelId);
    if (v.websocket) rec.websocket = structuredClone(v.websocket);
    if (r) {
      r.requests++;
      r.bytes += rec.size;
      if (!rec.replay) r.perMinute[MINUTES - 1]++;
    }
    return rec.id;
  }

  finish(id, changes = {}) {
    const rec = this.records.find((x) => x.id === id);
    Object.assign(rec, { done: true, canReplay: true, ...changes });
    if (changes.status) {
      rec.response = part(`HTTP/1.1 ${changes.status} ${REASONS[changes.status] ?? ""}`.trim(), changes.responseHeaders ?? [["Content-Type", "text/plain"]], changes.responseBody, changes.responseNote);
    }
  }

  detail(rec) {
    const out = {
      ...summaryJSON(rec), request: rec.request, response: rec.response, can_replay: rec.canReplay,
      request_whole: rec.requestWhole,
    };
    if (rec.status === 101) out.websocket = rec.websocket ?? { visitor: emptySide(), service: emptySide() };
    return out;
  }

  // Rows whose method, path, status text or any header of either side holds q.
  search(q) {
    const needle = lower(q);
    const holds = (text) => lower(text).includes(needle);
    return [...this.records]
      .reverse()
      .filter((rec) =>
        [rec.method, rec.path, rec.response.line.split(" ").slice(2).join(" ")].some(holds) ||
        [...rec.request.headers, ...rec.response.headers].some(([n, v]) => holds(n) || holds(v)),
      )
      .map((rec) => rec.id);
  }

  // An HTTP Archive of the rows with the given ids (all rows without), oldest first.
  har(ids) {
    const rows = [...this.records].filter((rec) => !ids || ids.includes(rec.id));
    const address = (rec) => {
      const r = this.runner(rec.tunnel);
      return r && r.url ? r.url : `http://${headerValue(rec.request.headers, "Host")}`;
    };
    const pairs = (headers) => headers.map(([name, value]) => ({ name, value }));
    const entry = (rec) => {
      const url = address(rec) + rec.path;
      const query = [...new URL(url).searchParams].map(([name, value]) => ({ name, value }));
      const request = {
        method: rec.method, url, httpVersion: "HTTP/1.1", cookies: [], headers: pairs(rec.request.headers),
        queryString: query, headersSize: -1, bodySize: rec.request.body.length,
      };
      if (rec.request.body) {
        request.postData = { mimeType: headerValue(rec.request.headers, "Content-Type"), text: rec.request.body };
      }
      const [, status = "0", ...reason] = rec.response.line.split(" ");
      const location = headerValue(rec.response.headers, "Location");
      const response = {
        status: Number(status) || 0, statusText: reason.join(" "), httpVersion: "HTTP/1.1", cookies: [],
        headers: pairs(rec.response.headers),
        content: { size: rec.response.body.length, mimeType: headerValue(rec.response.headers, "Content-Type"), text: rec.response.body },
        redirectURL: location ? new URL(location, url).href : "", headersSize: -1, bodySize: rec.response.body.length,
      };
      const out = {
        startedDateTime: rec.time, time: rec.ms, request, response, cache: {},
        timings: { send: 0, wait: rec.ms, receive: 0 },
      };
      if (rec.status === 101) out._webSocketMessages = webSocketMessages(rec);
      if (rec.replay) out._replay = true;
      if (!rec.done) out.comment = "running";
      return out;
    };
    return { log: { version: "1.2", creator: { name: "Zarnik", version: this.version }, entries: rows.map(entry) } };
  }

  replay(rec, b) {
    const edits = editsOf(b);
    if (edits === undefined) return [BAD_REQUEST];
    if (edits === null && !rec.canReplay) return [CANNOT_REPLAY];
    if (edits && !rec.done) return [CANNOT_REPLAY];
    const err = edits && editError(edits);
    if (err) return [err];
    if (edits && edits.body === null && !rec.requestWhole) return [BODY_NOT_WHOLE];
    const copy = { ...structuredClone(rec), id: ++this.lastId, replay: true, time: new Date().toISOString() };
    if (edits) {
      const raw = edits.body === null ? rec.request.raw : undefined;
      const body = edits.body ?? rec.request.body;
      const size = raw ? atob(raw).length : new TextEncoder().encode(body).length;
      const headers = [
        ...edits.headers.filter(([n]) => !["content-length", "transfer-encoding"].includes(lower(n))),
        ["Content-Length", String(size)],
      ];
      Object.assign(copy, { method: edits.method, path: edits.path });
      copy.request = part(`${edits.method} ${edits.path} HTTP/1.1`, headers, body, raw ? rec.request.note : "", raw);
    }
    this.records.push(copy);
    return ["", copy.id];
  }

  // One API call: returns [status, value] or [status, value, headers].
  api(method, path, body, query = new URLSearchParams()) {
    const fail = (message) => {
      const { code, args } = coded(message);
      return [400, { error: message, code, args }];
    };
    const ok = (value = {}) => [200, value];
    const parse = () => {
      if (body === undefined || body.length === 0) return null;
      try {
        const v = JSON.parse(body.toString("utf8"));
        return v && typeof v === "object" && !Array.isArray(v) ? v : null;
      } catch {
        return null;
      }
    };
    const route = `${method} ${path}`;
    let m;
    if (route === "GET /api/state") return ok(this.state());
    if (route === "GET /api/account") {
      if (!this.token) return fail(NO_TOKEN);
      this.account = this.accountFor(this.token);
      return ok(this.account);
    }
    if (route === "GET /api/ports") return ok(this.ports);
    if (route === "GET /api/requests/search") {
      const q = query.get("q") ?? "";
      if (new TextEncoder().encode(q).length > SEARCH_LIMIT) return fail(SEARCH_TOO_LONG);
      return ok({ ids: this.search(q) });
    }
    if (route === "GET /api/requests/har") {
      const ids = query.has("ids") ? query.get("ids").split(",").map(Number) : null;
      return [200, this.har(ids), { "Content-Disposition": 'attachment; filename="zarnik.har"' }];
    }
    if ((m = /^GET \/api\/requests\/([^/]+)$/.exec(route))) {
      const rec = this.records.find((x) => x.id === (Number(m[1]) || 0));
      return rec ? ok(this.detail(rec)) : fail(NOT_FOUND_REQUEST);
    }
    if (route === "POST /api/requests/clear") {
      this.records = [];
      return ok();
    }
    if ((m = /^POST \/api\/requests\/([^/]+)\/replay$/.exec(route))) {
      const rec = this.records.find((x) => x.id === (Number(m[1]) || 0));
      if (!rec) return fail(NOT_FOUND_REQUEST);
      const edits = body && body.length ? parse() : {};
      if (!edits) return fail(BAD_REQUEST);
      const [err, id] = this.replay(rec, edits);
      return err ? fail(err) : ok({ id });
    }
    if ((m = /^POST \/api\/tunnels\/([^/]+)\/(start|stop|delete)$/.exec(route))) {
      const r = this.runner(m[1]);
      if (!r) return fail(NOT_FOUND_TUNNEL);
      if (m[2] === "start") {
        const err = this.start(m[1]);
        return err ? fail(err) : ok();
      }
      this.halt(r);
      if (m[2] === "delete") this.runners.splice(this.runners.indexOf(r), 1);
      return ok();
    }
    if (route === "POST /api/tunnels") {
      const b = parse();
      if (!b) return fail(BAD_REQUEST);
      const t = { id: "", kind: "", target: "", name: "", domain: "", port: 0, auth: "", host: "", auto: false };
      for (const key of Object.keys(t)) {
        if (b[key] === undefined || b[key] === null) continue;
        if (typeof b[key] !== typeof t[key]) return fail(BAD_REQUEST);
        t[key] = b[key];
      }
      const err = checkTunnel(t);
      if (err) return fail(err);
      let wasRunning = false;
      if (t.id) {
        const r = this.runner(t.id);
        if (!r) return fail(NOT_FOUND_TUNNEL);
        wasRunning = r.state !== "stopped";
        this.halt(r);
        r.def = t;
      } else {
        t.id = randomKey(8).toLowerCase();
        this.addTunnel(t);
      }
      if (wasRunning || b.start === true) {
        const startErr = this.start(t.id);
        if (startErr) return fail(startErr);
      }
      return ok({ id: t.id });
    }
    if (route === "POST /api/login") {
      const b = parse();
      if (!b) return fail(BAD_REQUEST);
      const token = String(b.token ?? "").trim();
      const server = String(b.server ?? "").trim().replace(/\/+$/, "") || this.server;
      if (!token) return fail("tokenni yozing");
      if (!/^https:\/\//i.test(server) && !/^http:\/\/(localhost|127\.)/i.test(server)) {
        if (/^http:\/\//i.test(server)) return fail("token ochiq ketmasligi uchun server manzili https:// bo'lishi shart");
        return fail(`server manzili noto'g'ri: ${quote(server)}`);
      }
      if (token.startsWith("bad")) return fail("token noto'g'ri yoki o'chirilgan");
      for (const r of this.runners) this.halt(r);
      this.server = server;
      this.signIn(token);
      return ok();
    }
    if (route === "POST /api/logout") {
      for (const r of this.runners) this.halt(r);
      this.token = "";
      this.account = null;
      return ok();
    }
    if (route === "POST /api/open") {
      const b = parse();
      if (!b) return fail(BAD_REQUEST);
      if (!this.opens || !/^https?:\/\/[^/]/i.test(String(b.url ?? ""))) return fail("bu manzilni ochib bo'lmaydi");
      this.opened.push(b.url);
      return ok();
    }
    if (route === "POST /api/lang") {
      const b = parse();
      if (!b) return fail(BAD_REQUEST);
      this.langs.push(b.lang);
      if (!["uz", "ru", "en"].includes(b.lang)) return fail("bunday til yo'q");
      this.lang = b.lang;
      return ok();
    }
    if (route === "POST /api/dark") {
      const b = parse();
      if (!b) return fail(BAD_REQUEST);
      this.darks.push(b.dark === true);
      return ok();
    }
    if (route === "POST /api/show") return ok();
    if (route === "POST /api/quit") {
      this.quitCalls++;
      return ok();
    }
    if (route === "POST /api/pick-folder") {
      if (!this.picks) return fail("papka manzilini qo'lda yozing");
      return ok({ folder: this.pickedFolder });
    }
    return null;
  }
}

// Serves the mock behind the same guard as the program. Resolves to
// { mock, url (with the key), origin, close() }.
export async function startMock(options = {}, port = 0) {
  const mock = new Mock(options);
  const key = randomKey(26);
  let address = "";
  let cookieName = "";

  const server = createServer(async (req, res) => {
    const plain = (status, text, extra = {}) => {
      res.writeHead(status, { "Content-Type": "text/plain; charset=utf-8", "X-Content-Type-Options": "nosniff", ...extra });
      res.end(`${text}\n`);
    };
    if (req.headers.host !== address) return plain(403, "noto'g'ri manzil");
    res.setHeader("Content-Security-Policy", CSP);
    res.setHeader("X-Content-Type-Options", "nosniff");
    res.setHeader("Referrer-Policy", "no-referrer");

    const url = new URL(req.url, `http://${address}`);
    if (url.searchParams.get("key") === key) {
      res.writeHead(303, { Location: "/", "Set-Cookie": `${cookieName}=${key}; Path=/; HttpOnly; SameSite=Strict` });
      return res.end();
    }
    const cookies = Object.fromEntries(
      (req.headers.cookie || "").split(";").map((c) => c.trim().split("=")).filter((p) => p.length === 2),
    );
    if (cookies[cookieName] !== key) return plain(401, "Bu oyna eskirgan. Zarnik dasturini qaytadan oching.");
    if (!["GET", "HEAD", "OPTIONS"].includes(req.method)) {
      const site = req.headers["sec-fetch-site"];
      if (site && site !== "same-origin" && site !== "none") return plain(403, "cross-origin request detected from Sec-Fetch-Site header");
      if (!site && req.headers.origin && req.headers.origin !== `http://${address}`) return plain(403, "cross-origin request detected");
    }

    res.setHeader("Cache-Control", "no-store");
    const chunks = [];
    for await (const chunk of req) chunks.push(chunk);
    const body = chunks.length ? Buffer.concat(chunks) : undefined;
    mock.calls.push({ method: req.method, path: url.pathname, body: body && body.toString("utf8"), type: req.headers["content-type"] || "" });

    const answer = mock.api(req.method, url.pathname, body, url.searchParams);
    if (answer) {
      res.writeHead(answer[0], { "Content-Type": "application/json", ...answer[2] });
      return res.end(`${JSON.stringify(answer[1])}\n`);
    }
    const file = url.pathname === "/" ? "index.html" : decodeURIComponent(url.pathname.slice(1));
    const full = normalize(join(uiDir, file));
    if (full.startsWith(uiDir + sep) && (req.method === "GET" || req.method === "HEAD")) {
      try {
        if ((await stat(full)).isFile()) {
          const data = await readFile(full);
          res.writeHead(200, { "Content-Type": TYPES[extname(full)] || "application/octet-stream" });
          return res.end(data);
        }
      } catch {
        // falls through to 404
      }
    }
    return plain(404, "404 page not found");
  });

  await new Promise((resolve) => server.listen(port, "127.0.0.1", resolve));
  address = `127.0.0.1:${server.address().port}`;
  cookieName = `tunnel_ui_${server.address().port}`;
  return {
    mock,
    origin: `http://${address}`,
    url: `http://${address}/?key=${key}`,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(resolve);
      }),
  };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const started = await startMock({}, Number(process.argv[2] || 0));
  if (process.argv.includes("--signed-in")) started.mock.signIn();
  console.log(started.url);
}

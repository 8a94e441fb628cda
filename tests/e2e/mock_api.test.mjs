// The mock control API against the real program: the same calls go to both, and every answer
// must have the same status, the same JSON shape (keys, types, nesting; not the values) and the
// same refusal text, so that a change of the program's answers, or of the mock's, fails here
// instead of leaving the page tests on answers the program no longer gives.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startMock, Mock } from "./mock_api.mjs";
import { startWorld, closeWorld, visit, visitWebSocket } from "./world.mjs";
import { eventually, harFaults, harSchemaFaults } from "./helpers.mjs";

// The shape of a JSON value: object keys sorted, an array as the distinct shapes of its items.
function shapeOf(value) {
  if (value === null) return "null";
  if (Array.isArray(value)) {
    const items = new Map(value.map((v) => [JSON.stringify(shapeOf(v)), shapeOf(v)]));
    return [...items.keys()].sort().map((k) => items.get(k));
  }
  if (typeof value === "object") {
    return Object.fromEntries(Object.keys(value).sort().map((k) => [k, shapeOf(value[k])]));
  }
  return typeof value;
}

test("shapes keep keys, types and nesting, and drop values and order", () => {
  const cases = [
    [{ b: 1, a: "x" }, { a: "y", b: 2 }, true],
    [{ a: 1 }, { a: "1" }, false],
    [{ a: 1 }, { a: 1, b: null }, false],
    [{ a: null }, { a: {} }, false],
    [[["k", "v"], ["k2", "v2"]], [["only", "one"]], true],
    [[{ a: 1 }, { a: 1, b: true }], [{ a: 1, b: false }, { a: 2 }], true],
    [[{ a: 1 }, { a: 1, b: true }], [{ a: 1 }], false],
    [[], [1], false],
  ];
  for (const [a, b, same] of cases) {
    assert.equal(JSON.stringify(shapeOf(a)) === JSON.stringify(shapeOf(b)), same, JSON.stringify([a, b]));
  }
});

test("the HAR checks find what an importer would stumble on", async () => {
  const mock = new Mock();
  mock.signIn();
  const id = mock.addTunnel({ kind: "http", target: "3000", name: "shop" });
  mock.start(id);
  mock.setOnline(id);
  mock.visit(id, { method: "POST", path: "/x?a=1", requestBody: "hi" });
  mock.visit(id, { path: "/running", status: 0, done: false });
  assert.deepEqual(harFaults(mock.har(null)), []);
  const broken = [
    [(h) => (h.log.version = "1.1"), "log.version is 1.1"],
    [(h) => delete h.log.entries, "log.entries is not array: undefined"],
    [(h) => delete h.log.entries[0].response, "entries[0].response is not object: undefined"],
    [(h) => (h.log.entries[1].startedDateTime = "yesterday"), 'entries[1].startedDateTime is not date: "yesterday"'],
    [(h) => (h.log.entries[0].request.url = "/x"), 'entries[0].request.url is not url: "/x"'],
    [(h) => (h.log.entries[1].request.headers = [["Host", "a"]]), 'entries[1].request.headers is not pairs: [["Host","a"]]'],
    [(h) => delete h.log.entries[0].request.postData.text, "entries[0].request.postData.text is not string: undefined"],
    [(h) => (h.log.entries[0].response.content.size = "5"), 'entries[0].response.content.size is not number: "5"'],
    [(h) => delete h.log.entries[0].timings.wait, "entries[0].timings.wait is not number: undefined"],
  ];
  for (const [spoil, fault] of broken) {
    const har = mock.har(null);
    spoil(har);
    assert.deepEqual(harFaults(har), [fault], fault);
  }
  assert.deepEqual(await harSchemaFaults(mock.har(null)), []);
  const outsideHar = [
    [(h) => (h.log.entries[0].request.postData.encoding = "base64"), "strict: .log.entries[0].request.postData should NOT have additional properties (encoding)"],
    [(h) => (h.log.entries[1].timings.send = "0"), "har-validator: .log.entries[1].timings.send should be number"],
  ];
  for (const [spoil, fault] of outsideHar) {
    const har = mock.har(null);
    spoil(har);
    assert.ok((await harSchemaFaults(har)).includes(fault), fault);
  }
});

// A client of a loopback server behind the access guard: trades the key for the cookie, then
// calls the API as the page does.
async function connect(url) {
  const res = await fetch(url, { redirect: "manual" });
  const cookie = (res.headers.get("set-cookie") || "").split(";")[0];
  assert.ok(cookie, `no access cookie from ${url}`);
  const origin = new URL(url).origin;
  return async (method, route, body) => {
    const init = { method, headers: { Cookie: cookie, Origin: origin } };
    if (body !== undefined) {
      init.headers["Content-Type"] = "application/json";
      init.body = JSON.stringify(body);
    }
    const answer = await fetch(`${origin}/api/${route}`, init);
    const text = await answer.text();
    let json;
    try {
      json = JSON.parse(text);
    } catch {
      json = undefined;
    }
    return { status: answer.status, json };
  };
}

let world;
let mock;
before(async () => {
  world = await startWorld();
  mock = await startMock({ server: "" });
});
after(async () => {
  if (mock) await mock.close();
  if (world) await closeWorld(world);
});

// The two sides: how to reach each, and how a visitor's request reaches its site tunnel.
function sides() {
  const auth = { Authorization: `Basic ${Buffer.from("demo:secret").toString("base64")}` };
  return [
    {
      name: "program",
      url: world.url,
      server: world.server,
      token: world.token,
      visit: (t) => visit(t.url, { path: "/api/echo?n=1", headers: auth }),
      visitSocket: async (t) => assert.deepEqual(await visitWebSocket(t.url, { headers: auth }), { status: 101, got: ["hi"] }),
    },
    {
      name: "mock",
      url: mock.url,
      server: "https://tunnel.example.com",
      token: "zk_live_4f9c2e71b0a8d3c6",
      visit: (t) => mock.mock.visit(t.id, { path: "/api/echo?n=1" }),
      visitSocket: (t) => {
        const message = (kind, text, code) => ({ kind, size: text.length + (code ? 2 : 0), text, code, compressed: false, whole: true, ms: 1 });
        const side = { messages: [message("text", "hi", 0), message("close", "", 1000)], unlisted: 0, end: "closed" };
        mock.mock.visit(t.id, { path: "/ws", status: 101, websocket: { visitor: side, service: side } });
      },
    },
  ];
}

const online = async (call, count) =>
  eventually(async () => {
    const { json } = await call("GET", "state");
    assert.equal(json.tunnels.filter((t) => t.state === "online").length, count);
    return json;
  }, 20000);

const settled = async (call, count) =>
  eventually(async () => {
    const { json } = await call("GET", "state");
    assert.equal(json.requests.filter((r) => r.done).length, count);
    return json;
  }, 20000);

// One user's session, the same on both sides; gives every answer by name.
async function session(side) {
  const call = await connect(side.url);
  const answers = {};
  const record = async (name, method, route, body) => {
    const answer = await call(method, route, body);
    const json = answer.json;
    answers[name] = { status: answer.status, shape: json === undefined ? "not JSON" : shapeOf(json) };
    // Refusals are fixed texts that the page translates, so their wording must match too.
    if (json && typeof json.error === "string") answers[name].error = json.error;
    return answer.json;
  };

  await record("state, signed out", "GET", "state");
  await record("account, signed out", "GET", "account");
  await record("login, no token", "POST", "login", { token: "", server: side.server });
  await record("login, bad body", "POST", "login", "[]");
  await record("login", "POST", "login", { token: side.token, server: side.server });
  await record("account", "GET", "account");
  await record("ports", "GET", "ports");

  const saved = {};
  const tunnels = {
    site: { kind: "http", target: String(world.sitePort), name: "shapes", auth: "demo:secret", host: "localhost", auto: true },
    folder: { kind: "folder", target: world.folder },
    tcp: { kind: "tcp", target: "22", port: world.portTo },
  };
  for (const [kind, body] of Object.entries(tunnels)) {
    saved[kind] = (await record(`save ${kind}`, "POST", "tunnels", { ...body, start: true })).id;
  }
  await record("save, bad kind", "POST", "tunnels", { kind: "ftp", target: "21" });
  await record("save, unknown id", "POST", "tunnels", { id: "nosuchid", kind: "http", target: "3000" });
  const live = await online(call, 3);
  const site = live.tunnels.find((t) => t.id === saved.site);
  await side.visit(site);
  const [echo] = (await settled(call, 1)).requests;
  await record("state, signed in", "GET", "state");

  await record("detail", "GET", `requests/${echo.id}`);
  await record("detail, not a number", "GET", "requests/abc");
  await record("replay", "POST", `requests/${echo.id}/replay`);
  await record("replay, unknown", "POST", "requests/999999/replay");
  const edits = { method: "PUT", path: "/api/echo?edited=1", headers: [["X-Edited", "yes"]], body: "edited" };
  await record("replay, edited", "POST", `requests/${echo.id}/replay`, edits);
  await record("replay, edited, bad method", "POST", `requests/${echo.id}/replay`, { ...edits, method: "BAD METHOD" });
  await record("replay, edited, bad header", "POST", `requests/${echo.id}/replay`, { ...edits, headers: [["X", "a\r\nb"]] });
  await record("replay, edited, not a list", "POST", `requests/${echo.id}/replay`, { ...edits, headers: "X: y" });
  await settled(call, 3);
  await record("search", "GET", "requests/search?q=ECHO");
  await record("search, too long", "GET", `requests/search?q=${"x".repeat(201)}`);
  await record("har", "GET", "requests/har");
  await record("har, chosen ids", "GET", `requests/har?ids=${echo.id},999999`);
  await side.visitSocket(site);
  const socket = (await settled(call, 4)).requests.find((r) => r.path === "/ws");
  await record("detail, WebSocket", "GET", `requests/${socket.id}`);
  await record("clear", "POST", "requests/clear");

  await record("stop", "POST", `tunnels/${saved.tcp}/stop`);
  await record("start", "POST", `tunnels/${saved.tcp}/start`);
  await record("start, unknown", "POST", "tunnels/nosuchid/start");
  await record("delete", "POST", `tunnels/${saved.tcp}/delete`);

  await record("open, not http", "POST", "open", { url: "mailto:a@example.com" });
  await record("lang", "POST", "lang", { lang: "en" });
  await record("lang, unknown", "POST", "lang", { lang: "xx" });
  await record("dark", "POST", "dark", { dark: true });
  await record("show", "POST", "show");
  await record("pick folder", "POST", "pick-folder");
  await record("no such route", "GET", "tunnels");
  await record("logout", "POST", "logout");
  await record("quit", "POST", "quit");
  return answers;
}

test("the mock answers every route it imitates in the program's shapes", async () => {
  const [program, imitation] = sides();
  // The mock plays a program with the same desktop callbacks as this one; the page tests turn
  // them on or off where they need to.
  const { json: flags } = await (await connect(program.url))("GET", "state");
  Object.assign(mock.mock, { opens: flags.opens, picks: flags.picks, quits: flags.quits });
  const real = await session(program);
  assert.deepEqual(await session(imitation), real);
});

// The page's formats and address rules, without a browser.

import { test, afterEach } from "node:test";
import assert from "node:assert/strict";
import { setLanguage } from "../../src/control/page/i18n.js";
import {
  elapsedText,
  sizeText,
  addressOf,
  shortName,
  sourceOf,
  splitAuth,
  portNumber,
  maskToken,
  offeredVersion,
  randomPassword,
  statusText,
} from "../../src/control/page/formats.js";
import { reindent } from "../../src/control/page/reindent.js";
import { mergeMessages, messageText } from "../../src/control/page/websocket.js";
import { sparkPoints, sparkTotal } from "../../src/control/page/sparkline.js";

afterEach(() => setLanguage("uz"));

test("elapsed times", () => {
  const cases = [
    [0, "0 soniya"],
    [59, "59 soniya"],
    [59.9, "59 soniya"],
    [60, "1 daqiqa"],
    [3599, "59 daqiqa"],
    [3600, "1 soat 0 daqiqa"],
    [3725, "1 soat 2 daqiqa"],
    [-5, "0 soniya"], // a clock that runs behind the program's never shows a negative time
  ];
  for (const [seconds, want] of cases) assert.equal(elapsedText(seconds), want, String(seconds));
  setLanguage("en");
  assert.equal(elapsedText(3725), "1 h 2 min");
});

test("sizes", () => {
  const cases = [
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1024 * 1024, "1.0 MB"],
    [1024 * 1024 * 1024, "1.0 GB"],
    [5 * 1024 ** 4, "5120.0 GB"],
  ];
  for (const [bytes, want] of cases) assert.equal(sizeText(bytes), want, String(bytes));
});

test("addresses, short names and sources of tunnels", () => {
  const withAccount = { server: "https://tunnel.example.com", account: { root: "t.example.com:8443" } };
  const noAccount = { server: "https://edge.example.net:8443", account: null };
  const cases = [
    // [tunnel, state, address, short name]
    [{ kind: "http", url: "https://shop.t.example.com" }, withAccount, "shop.t.example.com", "shop"],
    [{ kind: "http" }, withAccount, "tasodifiy manzil", "tasodifiy manzil"],
    [{ kind: "http", name: "shop" }, withAccount, "shop.t.example.com:8443", "shop"],
    [{ kind: "folder", domain: "files.example.org", name: "" }, withAccount, "files.example.org", "files.example.org"],
    [{ kind: "tcp", port: 0 }, withAccount, "t.example.com:istalgan port", "TCP istalgan port"],
    [{ kind: "tcp", port: 20022 }, withAccount, "t.example.com:20022", "TCP 20022"],
    [{ kind: "tcp", port: 0, url: "tcp://t.example.com:20007" }, withAccount, "t.example.com:20007", "TCP 20007"],
    // without an account the root is the server address without its scheme, port kept for
    // names and dropped for TCP
    [{ kind: "http", name: "x" }, noAccount, "x.edge.example.net:8443", "x"],
    [{ kind: "tcp", port: 22 }, noAccount, "edge.example.net:22", "TCP 22"],
  ];
  for (const [t, state, address, short] of cases) {
    assert.equal(addressOf(t, state), address, JSON.stringify(t));
    assert.equal(shortName(t, state), short, JSON.stringify(t));
  }

  const sources = [
    [{ kind: "folder", target: "C:\\Users\\aziz\\Sayt\\" }, "Sayt"],
    [{ kind: "folder", target: "/home/aziz/public" }, "public"],
    [{ kind: "http", target: "3000" }, "localhost:3000"],
    [{ kind: "tcp", target: "22" }, "localhost:22"],
    [{ kind: "http", target: "127.0.0.1:8080" }, "127.0.0.1:8080"],
  ];
  for (const [t, want] of sources) assert.equal(sourceOf(t), want, t.target);
});

test("composer fields: login and password, port number", () => {
  assert.deepEqual(splitAuth("demo:pa:ss:word"), ["demo", "pa:ss:word"]);
  assert.deepEqual(splitAuth("demo"), ["demo", ""]);
  assert.deepEqual(splitAuth(""), ["", ""]);
  const ports = [
    ["20022", 20022],
    ["80abc", 80],
    ["a80", 0],
    ["", 0],
  ];
  for (const [text, want] of ports) assert.equal(portNumber(text), want, text);
});

test("a random password uses the unambiguous alphabet", () => {
  for (let i = 0; i < 20; i++) assert.match(randomPassword(), /^[abcdefghjkmnpqrstuvwxyz23456789]{12}$/);
});

test("JSON bodies are re-indented without changing a value", () => {
  const cases = [
    ['{"a":1,"b":[true,null,"x"]}', '{\n  "a": 1,\n  "b": [\n    true,\n    null,\n    "x"\n  ]\n}'],
    ['{"empty":{},"none":[ ]}', '{\n  "empty": {},\n  "none": []\n}'],
    // numbers past double precision, escapes and structural characters inside strings stay
    ['{"n":12345678901234567890,"f":1.50e3,"s":"a\\"b{[,:]}\\\\"}', '{\n  "n": 12345678901234567890,\n  "f": 1.50e3,\n  "s": "a\\"b{[,:]}\\\\"\n}'],
    [' "text" ', '"text"'],
    ["42", "42"],
    ["<b>not json</b>", null],
    ['{"a":1} trailing', null],
    ["", null],
  ];
  for (const [body, want] of cases) assert.equal(reindent(body), want, body);
});

test("the token is shown masked", () => {
  assert.equal(maskToken("zk_live_4f9c2e71b0a8d3c6"), "zk_l••••••••d3c6");
  assert.equal(maskToken("short_token"), "••••••••");
  assert.equal(maskToken(""), "");
});

test("a newer version is offered only when it differs and the version is not dev", () => {
  const cases = [
    [{ version: "1.0.0", account: { latest: "1.1.0" } }, "1.1.0"],
    [{ version: "1.0.0", account: { latest: "1.0.0" } }, ""],
    [{ version: "dev", account: { latest: "1.1.0" } }, ""],
    [{ version: "1.0.0", account: { latest: "" } }, ""],
    [{ version: "1.0.0", account: null }, ""],
  ];
  for (const [state, want] of cases) assert.equal(offeredVersion(state), want, JSON.stringify(state));
});

test("status texts of requests", () => {
  assert.equal(statusText({ status: 502, done: true }), "502");
  assert.equal(statusText({ status: 0, done: true }), "uzildi");
  assert.equal(statusText({ status: 0, done: false }), "...");
});

test("WebSocket messages of both sides merge by time; a message of unknown time stays behind its side's last", () => {
  const msg = (text, ms) => ({ kind: "text", size: text.length, text, code: 0, compressed: false, whole: true, ms });
  const side = (...messages) => ({ messages, unlisted: 0, end: "closed" });
  const order = (ws) => mergeMessages(ws).map((m) => `${m.side[0]}:${m.text}`);
  const cases = [
    [{ visitor: side(msg("a", 5), msg("b", 30)), service: side(msg("x", 6), msg("y", 7)) }, ["v:a", "s:x", "s:y", "v:b"]],
    // the same time: the visitor's first, each side in its own order
    [{ visitor: side(msg("a", 10), msg("b", 10)), service: side(msg("x", 10)) }, ["v:a", "v:b", "s:x"]],
    // null times follow the message before them on their side
    [{ visitor: side(msg("a", 50), msg("b", null)), service: side(msg("x", 40), msg("y", 60)) }, ["s:x", "v:a", "v:b", "s:y"]],
    [{ visitor: side(msg("a", null)), service: side(msg("x", 1)) }, ["v:a", "s:x"]],
    [{ visitor: side(), service: side(msg("x", 3)) }, ["s:x"]],
    [undefined, []],
  ];
  for (const [ws, want] of cases) assert.deepEqual(order(ws), want, JSON.stringify(ws));
});

test("what a WebSocket message says", () => {
  const cases = [
    [{ kind: "text", size: 2, text: "hi" }, "hi"],
    [{ kind: "binary", size: 2048, text: "" }, "ikkilik, 2.0 KB"],
    [{ kind: "close", size: 5, code: 1000, text: "bye" }, "1000 bye"],
    [{ kind: "close", size: 2, code: 1001, text: "" }, "1001"],
    [{ kind: "close", size: 0, code: 0, text: "" }, ""],
  ];
  for (const [m, want] of cases) assert.equal(messageText(m), want, JSON.stringify(m));
  setLanguage("en");
  assert.equal(messageText({ kind: "binary", size: 3 }), "binary, 3 B");
});

test("sparkline points: the busiest minute at the top, an empty one on the bottom edge", () => {
  const cases = [
    // [counts, width, height, points]
    [[0, 0, 0], 10, 10, [[0, 8], [5, 8], [10, 8]]],
    [[0, 4, 2], 10, 10, [[0, 8], [5, 2], [10, 5]]],
    [[3], 10, 10, [[0, 2]]],
    [[1, -5, "x", null], 9, 10, [[0, 2], [3, 8], [6, 8], [9, 8]]],
    [[], 10, 10, []],
  ];
  for (const [counts, width, height, want] of cases) assert.deepEqual(sparkPoints(counts, width, height), want, JSON.stringify(counts));
  assert.equal(sparkPoints(new Array(15).fill(1)).length, 15);
  assert.equal(sparkTotal([1, 2, -3, "4", null]), 7);
});

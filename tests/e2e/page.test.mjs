// The page in headless Chromium against the mock control API.
//
// The page's address is an input: with ZARNIK_URL set (the program's address with its
// ?key=), the tests that need no hand on the server's data run against that program instead,
// and the rest are skipped.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, basename } from "node:path";
import { launch } from "./browser.mjs";
import { startMock } from "./mock_api.mjs";

const REAL_URL = process.env.ZARNIK_URL || "";

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser.close();
});

// Tests that set up the server's data through the mock; skipped against a running program.
const mockTest = (name, fn) => test(name, { skip: REAL_URL ? "needs the mock API" : false }, fn);

// Opens the page on a fresh mock prepared by `setup` (or on the running program). Every test also checks that the page
// raised no script error and broke no rule of the content security policy.
async function open(t, { setup = () => {}, options = {}, clock = false } = {}) {
  let server;
  if (REAL_URL) {
    server = { url: REAL_URL, origin: new URL(REAL_URL).origin, mock: null, close: async () => {} };
  } else {
    server = await startMock(options);
    setup(server.mock);
  }
  const page = await browser.context.newPage();
  const problems = [];
  page.on("pageerror", (err) => problems.push(`page error: ${err.message}`));
  page.on("console", (msg) => {
    if (msg.type() === "error" && !msg.text().startsWith("Failed to load resource")) problems.push(msg.text());
  });
  t.after(async () => {
    await page.close();
    await server.close();
    assert.deepEqual(problems, [], "the page reported problems");
  });
  if (clock) await page.clock.install();
  await page.goto(server.url);
  return { page, mock: server.mock, origin: server.origin };
}

// Waits until the assertion holds (or fails with its last error after a few seconds).
async function eventually(check, ms = 5000) {
  const end = Date.now() + ms;
  for (;;) {
    try {
      return await check();
    } catch (err) {
      if (Date.now() > end) throw err;
      await new Promise((resolve) => setTimeout(resolve, 25));
    }
  }
}

const text = (page, selector) => page.locator(selector).textContent();
const value = (page, selector) => page.locator(selector).inputValue();
const activeId = (page) => page.evaluate(() => document.activeElement && document.activeElement.id);
const lastCall = (mock, method, path) => {
  const call = mock.calls.findLast((c) => c.method === method && c.path === path);
  return call && { ...call, json: call.body ? JSON.parse(call.body) : undefined };
};
const rowIds = (page) => page.locator("#req-rows tr").evaluateAll((rows) => rows.map((r) => Number(r.dataset.id)));

async function signedIn(t, more = {}) {
  const opened = await open(t, { ...more, setup: (mock) => { mock.signIn(); (more.setup || (() => {}))(mock); } });
  await opened.page.locator("#app").waitFor();
  return opened;
}

async function confirm(page, yes = true) {
  await page.locator("#ask").waitFor();
  await page.locator(yes ? "#ask-yes" : "#ask-no").click();
  await page.locator("#ask").waitFor({ state: "hidden" });
}

mockTest("sign-in: no screen before the first state, errors in the line, then the main screen", async (t) => {
  const server = await startMock();
  const page = await browser.context.newPage();
  t.after(async () => {
    await page.close();
    await server.close();
  });
  let release;
  const held = new Promise((resolve) => {
    release = resolve;
  });
  await page.route("**/api/state", async (route) => {
    await held;
    await route.continue();
  }, { times: 1 });
  await page.goto(server.url);
  assert.equal(await page.locator("#login").isHidden(), true);
  assert.equal(await page.locator("#app").isHidden(), true);
  release();

  await page.locator("#login").waitFor();
  assert.equal(await page.locator("#other-server").getAttribute("open"), null, "a server is known");
  assert.equal(await activeId(page), "token");

  const cases = [
    ["", "tokenni yozing"],
    ["bad-token", "token noto'g'ri yoki o'chirilgan"],
  ];
  for (const [token, error] of cases) {
    await page.locator("#token").fill(token);
    await page.locator("#login-send").click();
    await eventually(async () => assert.equal(await text(page, "#login-error"), error));
    assert.equal(await page.locator("#login-send").isEnabled(), true);
  }

  await page.locator("#token").fill("zk_live_4f9c2e71b0a8d3c6");
  await page.locator("#login-send").click();
  await page.locator("#app").waitFor();
  assert.equal(await value(page, "#token"), "");
  const call = lastCall(server.mock, "POST", "/api/login");
  assert.deepEqual(call.json, { token: "zk_live_4f9c2e71b0a8d3c6", server: "" });
  assert.equal(call.type, "application/json");
  assert.equal(server.mock.token, "zk_live_4f9c2e71b0a8d3c6");
  assert.equal(await page.title(), "Zarnik");
});

mockTest("sign-in without a known server opens the other-server field", async (t) => {
  const { page } = await open(t, { options: { server: "" } });
  await page.locator("#login").waitFor();
  assert.equal(await page.locator("#other-server").getAttribute("open"), "");
  await page.locator("#server").waitFor();
});

mockTest("composer: a port chip makes a site tunnel that comes online; copy, open and stop it", async (t) => {
  const { page, mock, origin } = await signedIn(t);
  await browser.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin });
  assert.equal(await text(page, "#count-tunnels"), "");
  assert.ok(await page.locator("#view-tunnels.empty").count(), "the composer stands alone");

  await page.locator("#chips .chip", { hasText: /^3000$/ }).click();
  assert.equal(await value(page, "#target"), "3000");
  assert.equal(await activeId(page), "name");
  await page.locator("#name").fill("shop");
  await page.locator("#send").click();

  const row = page.locator(".tunnel.state-online");
  await row.locator(".addr", { hasText: "shop.tunnel.example.com" }).waitFor();
  assert.deepEqual(lastCall(mock, "POST", "/api/tunnels").json, {
    id: "", kind: "http", target: "3000", name: "shop", domain: "", port: 0, auth: "", host: "", auto: false, start: true,
  });
  assert.equal(await value(page, "#target"), "");
  assert.equal(await value(page, "#name"), "");
  assert.equal(await text(page, "#count-tunnels"), "1/1");
  assert.equal(await text(page, "#live-list"), "shop");
  assert.equal(await row.locator(".source").textContent(), "localhost:3000");
  assert.match(await row.locator(".meta").textContent(), /^Ulangan \d+ soniya·0 so'rov·0 B·Parolsiz$/);

  // the elapsed time redraws the row every second; keyboard focus stays on its button
  await row.getByRole("button", { name: "Tahrirlash" }).focus();
  const meta = await row.locator(".meta").textContent();
  await eventually(async () => assert.notEqual(await row.locator(".meta").textContent(), meta), 4000);
  assert.equal(await page.evaluate(() => document.activeElement.title), "Tahrirlash");

  await row.getByRole("button", { name: "Manzilni nusxalash" }).click();
  await eventually(async () => assert.equal(await text(page, "#notice"), "Nusxalandi: https://shop.tunnel.example.com"));
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "https://shop.tunnel.example.com");

  await row.getByRole("button", { name: "Brauzerda ochish" }).click();
  await eventually(() => assert.deepEqual(mock.opened, ["https://shop.tunnel.example.com"]));

  // without the program's opener the address opens in a new tab
  mock.opens = false;
  await page.waitForResponse((r) => r.url().endsWith("/api/state"));
  await page.waitForResponse((r) => r.url().endsWith("/api/state"));
  let asked = "";
  await browser.context.route("https://shop.tunnel.example.com/**", (route) => {
    asked = route.request().url();
    return route.abort();
  });
  const [tab] = await Promise.all([
    browser.context.waitForEvent("page"),
    row.getByRole("button", { name: "Brauzerda ochish" }).click(),
  ]);
  await eventually(() => assert.equal(asked, "https://shop.tunnel.example.com/"));
  assert.equal(await tab.evaluate(() => window.opener), null, "the new tab has no way back to the page");
  await tab.close();
  assert.equal(mock.opened.length, 1);

  await row.getByRole("button", { name: "To'xtatish" }).click();
  const stopped = page.locator(".tunnel.state-stopped");
  await stopped.waitFor();
  assert.equal(await stopped.locator(".meta").textContent(), "To'xtatilgan·Parolsiz");
  assert.equal(await text(page, "#count-tunnels"), "0/1");
  assert.equal(await page.locator("#live").isHidden(), true);
});

mockTest("composer: errors stay in its line; folder and TCP tunnels; the password toggle", async (t) => {
  const folder = await mkdtemp(join(tmpdir(), "zarnik-share-"));
  t.after(() => rm(folder, { recursive: true, force: true }));
  const { page, mock } = await signedIn(t, { setup: (m) => { m.pickedFolder = folder; } });

  await page.locator("#target").fill("0");
  await page.locator("#send").click();
  await eventually(async () => assert.equal(await text(page, "#composer-error"), 'port noto\'g\'ri: "localhost:0"'));
  assert.equal(await value(page, "#target"), "0", "the typed target is kept");
  assert.equal(await page.locator("#send").isEnabled(), true);

  // the password toggle fills a login and a password from the unambiguous alphabet
  assert.equal(await text(page, "#warning"), "Parolsiz manzilga havolani bilgan har kim kira oladi.");
  await page.locator("#toggle-auth").click();
  assert.equal(await value(page, "#auth-login"), "demo");
  assert.match(await value(page, "#auth-password"), /^[abcdefghjkmnpqrstuvwxyz23456789]{12}$/);
  assert.equal(await page.locator("#warning").textContent(), "");
  await page.locator("#toggle-auth").click();
  assert.equal(await page.locator("#auth-row").isHidden(), true);

  await page.locator("label.kind", { hasText: "Papka" }).click();
  assert.equal(await page.locator("#chips").isHidden(), true);
  assert.equal(await page.locator("#target-prefix").isHidden(), true);
  assert.equal(await page.locator("#target").getAttribute("placeholder"), "papka manzili");
  await page.locator("#pick").click();
  await eventually(async () => assert.equal(await value(page, "#target"), folder));
  await page.locator("#send").click();
  const folderRow = page.locator(".tunnel", { has: page.locator(".badge", { hasText: "Papka" }) });
  await folderRow.waitFor();
  assert.equal(await folderRow.locator(".source").textContent(), basename(folder));

  await page.locator("label.kind", { hasText: "TCP" }).click();
  assert.equal(await page.locator("#name-row").isHidden(), true);
  assert.equal(await page.locator("#toggle-auth").isHidden(), true);
  assert.equal(await page.locator("#port").getAttribute("placeholder"), "20000-20100");
  assert.equal(await text(page, "#port-prefix"), "tunnel.example.com:");
  assert.equal(await text(page, "#warning"), "TCP portga hamma ulana oladi, xizmatingizda kuchli parol bo'lsin.");
  await page.locator("#target").fill("22");
  await page.locator("#port").fill("20022x");
  await page.locator("#send").click();
  const tcpRow = page.locator(".tunnel.state-online", { has: page.locator(".badge", { hasText: "TCP" }) });
  await tcpRow.locator(".addr", { hasText: "tunnel.example.com:20022" }).waitFor();
  const body = lastCall(mock, "POST", "/api/tunnels").json;
  assert.equal(body.kind, "tcp");
  assert.equal(body.port, 20022);
  assert.equal(await tcpRow.getByRole("button", { name: "Brauzerda ochish" }).count(), 0);
  assert.equal(await tcpRow.locator(".meta").textContent().then((s) => s.includes("Parol")), false);
});

mockTest("composer: an own domain replaces the name; Host and password go out only while on", async (t) => {
  const { page, mock } = await signedIn(t);
  await page.locator("#domain").selectOption("app.example.org");
  assert.equal(await page.locator("#name-row").isHidden(), true);
  await page.locator("#target").fill("8080");
  await page.locator("#toggle-host").click();
  await page.locator("#host").fill("localhost:8080");
  await page.locator("#toggle-auth").click();
  await page.locator("#auth-login").fill("ali");
  await page.locator("#auth-password").fill("x:y");
  await page.locator("#send").click();
  await page.locator(".tunnel .addr", { hasText: "app.example.org" }).waitFor();
  let body = lastCall(mock, "POST", "/api/tunnels").json;
  assert.deepEqual([body.domain, body.host, body.auth], ["app.example.org", "localhost:8080", "ali:x:y"]);

  // typed but switched off: not sent
  await page.locator("#target").fill("3000");
  await page.locator("#toggle-host").click();
  await page.locator("#host").fill("localhost:3000");
  await page.locator("#toggle-host").click();
  await page.locator("#toggle-auth").click();
  await page.locator("#toggle-auth").click();
  await page.locator("#send").click();
  await eventually(() => assert.equal(mock.runners.length, 2));
  body = lastCall(mock, "POST", "/api/tunnels").json;
  assert.deepEqual([body.domain, body.host, body.auth], ["", "", ""]);
});

mockTest("the TCP kind shows only with a port range, or while a TCP tunnel is edited", async (t) => {
  const { page, mock } = await signedIn(t, {
    setup: (m) => {
      m.accountTemplate.port_from = 0;
      m.accountTemplate.port_to = 0;
      m.addTunnel({ kind: "tcp", target: "22", port: 0 });
    },
  });
  await page.locator(".tunnel").waitFor();
  assert.equal(await page.locator("#kind-tcp").isHidden(), true);
  assert.equal(await page.locator("#port").getAttribute("placeholder"), "port");
  assert.equal(await page.locator(".tunnel .addr").textContent(), "tunnel.example.com:istalgan port");
  await page.getByRole("button", { name: "Tahrirlash" }).click();
  assert.equal(await page.locator("#kind-tcp").isHidden(), false);
  assert.equal(await page.locator('input[name="kind"][value="tcp"]').isChecked(), true);
  assert.equal(await value(page, "#port"), "");
  assert.ok(mock);
});

mockTest("editing: a running tunnel restarts with its changes, a stopped one is only saved; deleting asks", async (t) => {
  const { page, mock } = await signedIn(t, {
    setup: (m) => {
      const id = m.addTunnel({ kind: "http", target: "3000", name: "shop", auth: "demo:pa:ss", auto: true });
      m.start(id);
    },
  });
  const row = page.locator(".tunnel");
  await row.locator(".addr", { hasText: "shop.tunnel.example.com" }).waitFor();
  assert.match(await row.locator(".meta").textContent(), /Parolli·O'zi ulanadi$/);

  await row.getByRole("button", { name: "Tahrirlash" }).click();
  assert.equal(await text(page, "#composer-title"), "Tunnelni tahrirlash");
  assert.equal(await value(page, "#name"), "shop");
  assert.equal(await value(page, "#auth-login"), "demo");
  assert.equal(await value(page, "#auth-password"), "pa:ss");
  assert.equal(await page.locator("#auto").isChecked(), true);
  assert.equal(await page.locator("#send").getAttribute("title"), "Saqlash va ulash");
  await page.locator("#name").fill("shop2");
  await page.locator("#send").click();
  await row.locator(".addr", { hasText: "shop2.tunnel.example.com" }).waitFor();
  const sent = lastCall(mock, "POST", "/api/tunnels").json;
  assert.equal(sent.id, mock.runners[0].def.id);
  assert.equal(sent.auth, "demo:pa:ss", "a password with colons is saved back unchanged");
  assert.equal(sent.start, true);
  assert.equal(await text(page, "#composer-title"), "Qaysi portni ochamiz?");

  await row.getByRole("button", { name: "To'xtatish" }).click();
  await page.locator(".tunnel.state-stopped").waitFor();
  await row.getByRole("button", { name: "Tahrirlash" }).click();
  assert.equal(await page.locator("#send").getAttribute("title"), "Saqlash");
  await page.locator("#send").click();
  await eventually(async () => assert.equal(await text(page, "#composer-title"), "Qaysi portni ochamiz?"));
  assert.equal(lastCall(mock, "POST", "/api/tunnels").json.start, false);
  assert.equal(mock.runners[0].state, "stopped");

  await row.getByRole("button", { name: "Tahrirlash" }).click();
  await page.locator("#delete").click();
  assert.equal(await text(page, "#ask-text"), "shop2.tunnel.example.com ro'yxatdan o'chadi va manzili yopiladi.");
  assert.equal(await activeId(page), "ask-no");
  await page.keyboard.press("Escape");
  await page.locator("#ask").waitFor({ state: "hidden" });
  assert.equal(mock.runners.length, 1, "Escape answers no");
  await page.locator("#delete").click();
  await confirm(page);
  await page.locator("#view-tunnels.empty").waitFor();
  assert.equal(mock.runners.length, 0);
  assert.equal(await page.locator("#delete").isHidden(), true);
});

function requestSetup(ids) {
  return (m) => {
    ids.shop = m.addTunnel({ kind: "http", target: "3000", name: "shop" });
    ids.docs = m.addTunnel({ kind: "folder", target: "/srv/docs", name: "docs" });
    ids.ssh = m.addTunnel({ kind: "tcp", target: "22", port: 20022 });
    for (const id of [ids.shop, ids.docs, ids.ssh]) m.start(id);
    ids.a = m.visit(ids.shop, { method: "GET", path: "/", status: 200 });
    ids.b = m.visit(ids.shop, {
      method: "POST",
      path: "/api/Orders",
      status: 201,
      requestHeaders: [["Content-Type", "application/json"]],
      requestBody: '{"items":[{"sku":"A-17","qty":2}],"total":12345678901234567890}',
    });
    ids.c = m.visit(ids.docs, {
      method: "GET",
      path: "/<script>alert(1)</script>?q=<b>x</b>",
      status: 404,
      responseHeaders: [["X-Note", "<img src=x onerror=alert(1)>"]],
      responseBody: "<h1>hi</h1>",
    });
    ids.d = m.visit(ids.shop, { method: "DELETE", path: "/api/orders/1", status: 500 });
    ids.e = m.visit(ids.shop, { method: "GET", path: "/live", status: 0, done: false });
  };
}

mockTest("requests view: live rows, filters and the empty texts", async (t) => {
  const ids = {};
  const { page, mock } = await signedIn(t, { setup: requestSetup(ids) });
  await page.locator(".nav", { hasText: "So'rovlar" }).click();
  await eventually(async () => assert.deepEqual(await rowIds(page), [ids.e, ids.d, ids.c, ids.b, ids.a]));
  assert.equal(await text(page, "#count-requests"), "5");
  const running = page.locator(`#req-rows tr[data-id="${ids.e}"]`);
  assert.equal(await running.locator(".c-status").textContent(), "...");
  assert.equal(await running.locator(".c-ms").textContent(), "");
  assert.equal(await page.locator(`#req-rows tr[data-id="${ids.c}"] .c-path`).getAttribute("title"), "/<script>alert(1)</script>?q=<b>x</b>");

  const tunnelChoices = await page.locator("#f-tunnel option").evaluateAll((o) => o.map((x) => [x.value, x.textContent]));
  assert.deepEqual(tunnelChoices, [["", "Hamma tunnellar"], [ids.shop, "shop"], [ids.docs, "docs"]]);
  const methodChoices = await page.locator("#f-method option").evaluateAll((o) => o.map((x) => x.value));
  assert.deepEqual(methodChoices, ["", "DELETE", "GET", "POST"]);

  const f = mock.visit(ids.shop, { method: "PATCH", path: "/new", status: 204 });
  await eventually(async () => assert.equal((await rowIds(page))[0], f), 4000);

  const filters = [
    [{ method: "POST" }, [ids.b]],
    [{ tunnel: ids.docs }, [ids.c]],
    [{ search: "ORDERS" }, [ids.d, ids.b]],
    [{ errors: true }, [ids.d, ids.c]],
    [{ tunnel: ids.shop, method: "GET" }, [ids.e, ids.a]],
    [{ method: "DELETE", search: "/nothing" }, []],
  ];
  for (const [filter, want] of filters) {
    await page.locator("#f-tunnel").selectOption(filter.tunnel || "");
    await page.locator("#f-method").selectOption(filter.method || "");
    await page.locator("#search").fill(filter.search || "");
    await page.locator("#f-errors").setChecked(Boolean(filter.errors), { force: true });
    assert.deepEqual(await rowIds(page), want, JSON.stringify(filter));
  }
  assert.equal(await page.locator("#req-hidden").isVisible(), true);
  assert.equal(await page.locator("#req-none").isVisible(), false);

  // a chosen method survives the requests that had it
  await page.locator("#search").fill("");
  await page.locator("#f-method").selectOption("POST");
  await page.locator("#clear").click();
  assert.equal(await text(page, "#ask-title"), "So'rovlar o'chirilsinmi?");
  await confirm(page);
  await page.locator("#req-none").waitFor();
  assert.equal(await page.locator("#f-method").inputValue(), "POST");
  assert.equal(await page.locator("#req-hidden").isVisible(), false);
  assert.equal(await text(page, "#count-requests"), "");
});

mockTest("inspector: visitor markup is literal text, JSON is re-indented, an empty part says so", async (t) => {
  const ids = {};
  const { page } = await signedIn(t, { setup: requestSetup(ids) });
  await page.locator(".nav", { hasText: "So'rovlar" }).click();
  await page.locator(`#req-rows tr[data-id="${ids.c}"]`).click();
  await page.locator("#inspector").waitFor();
  assert.equal(await text(page, "#insp-line"), "GET /<script>alert(1)</script>?q=<b>x</b>");
  assert.match(await text(page, "#insp-meta"), /^\d\d:\d\d:\d\d · 404 · 12 ms · 131 B · 203\.0\.113\.7$/);
  assert.equal(await page.locator(`#req-rows tr[data-id="${ids.c}"]`).getAttribute("aria-selected"), "true");
  await page.locator("#tab-response").click();
  assert.equal(await page.locator("#insp-headers dd").first().textContent(), "<img src=x onerror=alert(1)>");
  assert.equal(await text(page, "#insp-body"), "<h1>hi</h1>");
  const injected = await page.locator("#inspector script, #inspector img, #inspector h1, #inspector b, #req-rows script, #req-rows b").count();
  assert.equal(injected, 0, "no element came from visitor text");

  await page.locator(`#req-rows tr[data-id="${ids.b}"]`).click();
  await page.locator("#tab-request").click();
  await eventually(async () =>
    assert.equal(
      await text(page, "#insp-body"),
      '{\n  "items": [\n    {\n      "sku": "A-17",\n      "qty": 2\n    }\n  ],\n  "total": 12345678901234567890\n}',
    ),
  );

  await page.locator(`#req-rows tr[data-id="${ids.a}"]`).focus();
  await page.keyboard.press("Enter");
  await eventually(async () => assert.equal(await text(page, "#insp-line"), "GET /"));
  assert.equal(await text(page, "#insp-note"), "Tana yo'q");
  assert.equal(await page.locator("#insp-body").isHidden(), true);
});

mockTest("replay lands on the new request's response tab; a running request is followed to its end", async (t) => {
  const ids = {};
  const { page, mock } = await signedIn(t, { setup: requestSetup(ids) });
  await page.locator(".nav", { hasText: "So'rovlar" }).click();

  await page.locator(`#req-rows tr[data-id="${ids.b}"]`).click();
  await page.locator("#inspector").waitFor();
  assert.equal(await page.locator("#replay").isEnabled(), true);
  assert.equal(await page.locator("#replay").getAttribute("title"), "Shu so'rovni lokal xizmatga yana yuborish");
  await page.locator("#replay").click();
  await eventually(async () => assert.match(await text(page, "#insp-meta"), / · qayta yuborilgan$/));
  const replayed = mock.lastId;
  assert.equal((await rowIds(page))[0], replayed, "the replay stands at the top");
  assert.equal(await page.locator(`#req-rows tr[data-id="${replayed}"]`).getAttribute("aria-selected"), "true");
  assert.equal(await page.locator("#tab-response").getAttribute("aria-selected"), "true");

  await page.locator(`#req-rows tr[data-id="${ids.e}"]`).click();
  await eventually(async () => assert.equal(await text(page, "#insp-line"), "GET /live"));
  assert.equal(await page.locator("#replay").isDisabled(), true);
  assert.equal(await page.locator("#replay").getAttribute("title"), "Katta yoki tugamagan so'rovni qayta yuborib bo'lmaydi");
  assert.match(await text(page, "#insp-meta"), / · \.\.\. · /);
  mock.finish(ids.e, { status: 200, responseBody: "finished" });
  await eventually(async () => assert.equal(await text(page, "#insp-body"), "finished"), 4000);
  assert.match(await text(page, "#insp-meta"), / · 200 · 12 ms · /);
  assert.equal(await page.locator("#replay").isEnabled(), true);

  // a request that has left the list closes the inspector with the program's message
  mock.records = mock.records.filter((r) => r.id !== ids.a);
  await page.locator(`#req-rows tr[data-id="${ids.a}"]`).click();
  await eventually(async () => assert.equal(await text(page, "#notice"), "so'rov topilmadi, ro'yxatdan chiqib ketgan bo'lishi mumkin"));
  assert.equal(await page.locator("#inspector").isHidden(), true);
});

// Every text node and translated attribute of the page, white space included.
const snapshot = (page) =>
  page.evaluate(() => {
    const out = [document.documentElement.lang];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) out.push(n.data);
    for (const el of document.body.querySelectorAll("*")) {
      for (const a of ["placeholder", "title", "aria-label"]) if (el.hasAttribute(a)) out.push(`${a}=${el.getAttribute(a)}`);
    }
    return out;
  });

test("languages: uz → ru → en → uz gives back every text exactly", async (t) => {
  // Against a running program this needs it signed in, in Uzbek.
  const ids = {};
  const setup = (m) => {
    m.signIn();
    requestSetup(ids)(m);
    for (const r of m.runners) m.halt(r);
    m.records = m.records.filter((r) => r.done);
  };
  const { page, mock } = await open(t, { setup });
  await page.locator("#app").waitFor();
  if (mock) {
    await page.locator(".nav", { hasText: "So'rovlar" }).click();
    await page.locator(`#req-rows tr[data-id="${ids.c}"]`).click();
    await page.locator("#tab-response").click();
    await page.locator("#insp-body").waitFor();
    await page.locator("#chips .chip").first().waitFor({ state: "attached" });
  }
  const uz = await snapshot(page);

  const side = page.locator("#side .langs");
  await side.getByRole("button", { name: "RU" }).click();
  await page.locator("html[lang=ru]").waitFor();
  const ru = await snapshot(page);
  const russian = ["Какой порт откроем?", "Туннели", "Запросы", "Вход в Zarnik", "Как в системе", "placeholder=Поиск по пути"];
  if (mock) {
    assert.deepEqual(mock.langs, ["ru"]);
    russian.push("Сейчас работают:", "Остановлен", "Очистить", "Ответ");
  }
  for (const want of russian) assert.ok(ru.some((s) => s.trim() === want), `Russian text missing: ${want}`);
  assert.equal(await page.locator("#s-lang").inputValue(), "ru");
  assert.equal(await side.getByRole("button", { name: "RU" }).getAttribute("aria-pressed"), "true");

  await page.locator(".nav", { hasText: "Настройки" }).click();
  await page.locator("#s-lang").selectOption("en");
  await page.locator("html[lang=en]").waitFor();
  if (mock) assert.equal(await text(page, "#s-ports"), "from 20000 to 20100");
  await page.locator(".nav", { hasText: "Requests" }).click();
  await side.getByRole("button", { name: "UZ" }).click();
  await page.locator("html[lang=uz]").waitFor();
  if (mock) await page.locator("#chips .chips-label", { hasText: "Hozir ishlayapti:" }).waitFor({ state: "attached" });
  assert.deepEqual(await snapshot(page), uz);
});

mockTest("languages: a switch while editing fills the composer again from the saved tunnel", async (t) => {
  const { page } = await signedIn(t, {
    setup: (m) => {
      m.addTunnel({ kind: "http", target: "3000", name: "shop" });
    },
  });
  await page.getByRole("button", { name: "Tahrirlash" }).click();
  await page.locator("#name").fill("unsaved");
  await page.locator("#side .langs").getByRole("button", { name: "EN" }).click();
  await page.locator("html[lang=en]").waitFor();
  assert.equal(await text(page, "#composer-title"), "Edit tunnel");
  assert.equal(await value(page, "#name"), "shop");
  assert.equal(await page.locator("#send").getAttribute("title"), "Save");
  assert.equal(await page.locator(".tunnel .meta").textContent(), "Stopped·No password");
});

mockTest("failures: program messages are translated, a guard refusal shows its status, a lost program is noticed", async (t) => {
  const { page, mock } = await signedIn(t, {
    setup: (m) => {
      m.lang = "ru";
      m.addTunnel({ kind: "http", target: "0", name: "shop" });
    },
  });
  await page.locator("html[lang=ru]").waitFor();
  await page.locator(".tunnel").getByRole("button", { name: "Подключить" }).click();
  await eventually(async () => assert.equal(await text(page, "#notice"), 'неверный порт: "localhost:0"'));
  assert.equal(mock.runners[0].state, "stopped");

  await page.route("**/api/tunnels", (route) =>
    route.fulfill({ status: 401, contentType: "text/plain; charset=utf-8", body: "Bu oyna eskirgan. Zarnik dasturini qaytadan oching.\n" }),
  );
  await page.locator("#target").fill("3000");
  await page.locator("#send").click();
  await eventually(async () => assert.equal(await text(page, "#composer-error"), "ошибка 401"));

  await page.route("**/api/state", (route) => route.abort());
  await eventually(async () => assert.equal(await text(page, "#notice"), "Нет связи с программой"), 4000);
});

mockTest("settings: account facts, a masked token, a newer version, changing the token", async (t) => {
  const { page, mock } = await signedIn(t, {
    setup: (m) => {
      m.accountTemplate.latest = "1.2.0";
      m.accountTemplate.names = [];
    },
  });
  await page.locator(".nav", { hasText: "Sozlamalar" }).click();
  await eventually(async () => assert.equal(await text(page, "#s-token"), "zk_l••••••••d3c6"));
  assert.equal((await page.locator("body").innerText()).includes(mock.token), false, "the token is never shown whole");
  assert.equal(await text(page, "#s-server"), "https://tunnel.example.com");
  assert.equal(await text(page, "#s-names"), "yo'q");
  assert.equal(await text(page, "#s-domains"), "app.example.org");
  assert.equal(await text(page, "#s-ports"), "20000 dan 20100 gacha");
  assert.equal(await text(page, "#s-version"), "1.0.0. Yangisi chiqqan: 1.2.0 Yuklab olish");
  await page.locator("#s-version button").click();
  await eventually(() => assert.deepEqual(mock.opened, ["https://tunnel.example.com"]));
  assert.equal(await page.locator("#quit-box").isVisible(), true);

  mock.quits = false;
  mock.accountTemplate = { ...mock.accountTemplate, domains: [], port_from: 0, port_to: 0 };
  await page.locator(".nav", { hasText: "Sozlamalar" }).click();
  await eventually(async () => assert.equal(await text(page, "#s-ports"), "bu serverda yoqilmagan"));
  assert.equal(await text(page, "#s-domains"), "yo'q, administrator qo'shib beradi");
  await eventually(async () => assert.equal(await page.locator("#quit-box").isHidden(), true));

  await page.locator("#logout").click();
  assert.equal(await text(page, "#ask-title"), "Token almashtirilsinmi?");
  await confirm(page);
  await page.locator("#login").waitFor();
  assert.equal(mock.token, "");
  assert.equal(await activeId(page), "token");
});

mockTest("the live box opens a site's requests and a TCP tunnel's row", async (t) => {
  const ids = {};
  const { page } = await signedIn(t, { setup: requestSetup(ids) });
  const live = page.locator("#live-list .live-item");
  await eventually(async () => assert.equal(await live.count(), 3));
  assert.deepEqual(await live.allTextContents(), ["shop", "docs", "TCP 20022"]);
  await live.filter({ hasText: "docs" }).click();
  assert.equal(await page.locator("#view-requests").isVisible(), true);
  assert.equal(await page.locator("#f-tunnel").inputValue(), ids.docs);
  assert.deepEqual(await rowIds(page), [ids.c]);
  await live.filter({ hasText: "TCP 20022" }).click();
  assert.equal(await page.locator("#view-tunnels").isVisible(), true);
  assert.equal(await page.locator("#f-tunnel").inputValue(), "");
});

mockTest("theme: forced choices are kept by the browser, following the system sends every change", async (t) => {
  const { page, mock } = await signedIn(t);
  await page.emulateMedia({ colorScheme: "light" });
  await page.locator(".nav", { hasText: "Sozlamalar" }).click();
  const background = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  assert.equal(await background(), "rgb(255, 255, 255)");

  await page.locator("#s-theme").selectOption("dark");
  assert.equal(await background(), "rgb(8, 9, 11)");
  await eventually(() => assert.equal(mock.darks.at(-1), true));
  assert.equal(await page.evaluate(() => localStorage.getItem("theme")), "dark");

  await page.reload();
  await page.locator("#app").waitFor();
  assert.equal(await page.locator("#s-theme").inputValue(), "dark");
  assert.equal(await background(), "rgb(8, 9, 11)");

  await page.locator(".nav", { hasText: "Sozlamalar" }).click();
  await page.locator("#s-theme").selectOption("");
  await eventually(() => assert.equal(mock.darks.at(-1), false));
  const sent = mock.darks.length;
  await page.emulateMedia({ colorScheme: "dark" });
  await eventually(() => assert.deepEqual(mock.darks.slice(sent), [true]));
  assert.equal(await background(), "rgb(8, 9, 11)");
});

mockTest("quitting asks, then shows the farewell text and polls no more", async (t) => {
  const { page, mock } = await open(t, { clock: true, setup: (m) => m.signIn() });
  await page.locator("#app").waitFor();
  const polls = () => mock.calls.filter((c) => c.path === "/api/state").length;
  const before = polls();
  await page.clock.runFor(1100);
  await eventually(() => assert.equal(polls(), before + 1));

  await page.locator(".nav", { hasText: "Sozlamalar" }).click();
  await page.locator("#quit").click();
  assert.equal(await text(page, "#ask-title"), "Dasturdan chiqilsinmi?");
  assert.equal(await text(page, "#ask-yes"), "Chiqish");
  await confirm(page);
  await eventually(async () =>
    assert.equal(await page.locator("body").innerText(), "Dastur to'xtatildi, tunnellar yopildi. Bu oynani yopishingiz mumkin."),
  );
  assert.equal(mock.quitCalls, 1);
  const after = polls();
  await page.clock.runFor(12000);
  assert.equal(polls(), after);
});

mockTest("a poll that changes nothing rebuilds nothing: focus and selection survive", async (t) => {
  const ids = {};
  const { page, mock } = await signedIn(t, {
    setup: (m) => {
      requestSetup(ids)(m);
      for (const r of m.runners) m.halt(r);
      m.records = m.records.filter((r) => r.done);
    },
  });
  await page.locator(".nav", { hasText: "So'rovlar" }).click();
  await page.locator(`#req-rows tr[data-id="${ids.b}"]`).waitFor();
  await page.evaluate(() => {
    for (const sel of ["#req-rows tr", "#tunnel-list .tunnel", "#f-method option + option", "#f-tunnel option + option", "#s-version"]) {
      document.querySelector(sel).dataset.mark = "kept";
    }
    const path = document.querySelector("#req-rows tr td.c-path");
    const range = document.createRange();
    range.selectNodeContents(path);
    getSelection().removeAllRanges();
    getSelection().addRange(range);
  });
  await page.locator(`#req-rows tr[data-id="${ids.d}"]`).focus();
  const polled = mock.calls.length;
  await page.waitForResponse((r) => r.url().endsWith("/api/state"));
  await page.waitForResponse((r) => r.url().endsWith("/api/state"));
  assert.ok(mock.calls.length > polled);
  const kept = await page.evaluate(() => ({
    marks: document.querySelectorAll("[data-mark=kept]").length,
    focused: document.activeElement.dataset.id,
    selection: getSelection().toString(),
  }));
  assert.deepEqual(kept, { marks: 5, focused: String(ids.d), selection: "/api/orders/1" });

  // and a change does redraw
  mock.visit(ids.shop, { method: "GET", path: "/fresh", status: 200 });
  await page.locator("#req-rows td.c-path", { hasText: "/fresh" }).waitFor();
  assert.equal(await page.locator("#req-rows tr[data-mark=kept]").count(), 0);
  assert.equal(await page.evaluate(() => document.activeElement.dataset.id), String(ids.d), "focus moves to the new row");
});

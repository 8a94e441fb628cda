// The page of the real program in headless Chromium: Zarnik with a fresh home folder, the
// devserver as its tunnel server and the sample site as the service to publish. The tests run in
// order and build on each other's tunnels, as a user would: sign in, publish, visit, inspect,
// edit, translate, quit.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { basename } from "node:path";
import { execFile } from "node:child_process";
import { readFile } from "node:fs/promises";
import { launch } from "./browser.mjs";
import { eventually, text, value, activeId, watchProblems, harFaults, harSchemaFaults, browse, echoOverWebSocket } from "./helpers.mjs";
import { startWorld, closeWorld, visit, visitTCP } from "./world.mjs";

let browser;
let world;
before(async () => {
  world = await startWorld();
  browser = await launch();
});
after(async () => {
  if (browser) await browser.close();
  if (world) await closeWorld(world);
});


const rowIds = (page) => page.locator("#req-rows tr").evaluateAll((rows) => rows.map((r) => Number(r.dataset.id)));

// The program's own answers, asked from inside the page (same origin, with its cookie).
const call = (page, method, route, body) =>
  page.evaluate(
    async ([m, r, b]) => {
      const init = { method: m };
      if (b !== undefined) init.body = JSON.stringify(b);
      const res = await fetch(`/api/${r}`, init);
      return { status: res.status, json: await res.json() };
    },
    [method, route, body],
  );
const stateOf = async (page) => (await call(page, "GET", "state")).json;

// A page on the program; every test also checks that it raised no script error and broke no
// rule of the content security policy.
async function open(t, { clock = false } = {}) {
  const page = await browser.context.newPage();
  const problems = watchProblems(page);
  t.after(async () => {
    await page.close();
    assert.deepEqual(problems, [], "the page reported problems");
  });
  if (clock) await page.clock.install();
  await page.goto(world.url);
  return page;
}

// Signed in and in Uzbek, whatever language an earlier test left behind.
async function signedIn(t, options) {
  const page = await open(t, options);
  await page.locator("#app").waitFor();
  if ((await stateOf(page)).lang !== "uz") {
    await call(page, "POST", "lang", { lang: "uz" });
    await page.locator("html[lang=uz]").waitFor();
  }
  return page;
}

async function confirm(page, yes = true) {
  await page.locator("#ask").waitFor();
  await page.locator(yes ? "#ask-yes" : "#ask-no").click();
  await page.locator("#ask").waitFor({ state: "hidden" });
}

const tunnelRow = (page, badge, addr) =>
  page.locator(".tunnel", { has: page.locator(".badge", { hasText: badge }) }).filter({ has: page.locator(".addr", { hasText: addr }) });

// Public addresses as the devserver hands them out.
const publicURL = (name) => `http://${name}.${world.root}`;
const publicHost = (name) => `${name}.${world.root}`;

// Filled in as the tunnels are made.
const ids = {};

test("signing in: no screen before the first state, the core's refusals in the line, then the main screen", async (t) => {
  const page = await browser.context.newPage();
  t.after(() => page.close());
  let release;
  const held = new Promise((resolve) => {
    release = resolve;
  });
  await page.route("**/api/state", async (route) => {
    await held;
    await route.continue();
  }, { times: 1 });
  await page.goto(world.url);
  assert.equal(await page.locator("#login").isHidden(), true);
  assert.equal(await page.locator("#app").isHidden(), true);
  release();

  await page.locator("#login").waitFor();
  assert.equal(await activeId(page), "token");
  assert.equal(await page.locator("#other-server").getAttribute("open"), null, "the program knows a server");
  assert.equal(await page.title(), "Zarnik");
  await page.locator("#other-server summary").click();

  const cases = [
    [world.server, "", "tokenni yozing"],
    ["http://example.com", "tok", "token ochiq ketmasligi uchun server manzili https:// bo'lishi shart"],
    [world.server, "wrong-token", "token noto'g'ri yoki o'chirilgan"],
  ];
  for (const [server, token, error] of cases) {
    await page.locator("#server").fill(server);
    await page.locator("#token").fill(token);
    await page.locator("#login-send").click();
    await eventually(async () => assert.equal(await text(page, "#login-error"), error));
    assert.equal(await page.locator("#login-send").isEnabled(), true);
    assert.equal(await page.locator("#app").isHidden(), true);
  }

  await page.locator("#server").fill(world.server);
  await page.locator("#token").fill(world.token);
  await page.locator("#login-send").click();
  await page.locator("#app").waitFor();
  assert.equal(await value(page, "#token"), "");
  assert.equal(await text(page, "#login-error"), "");
  assert.equal((await stateOf(page)).server, world.server);
});

test("a port chip makes a site tunnel that comes online; copy it, open it, and its visit shows up live", async (t) => {
  const page = await signedIn(t);
  await browser.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: world.origin });
  assert.equal(await text(page, "#count-tunnels"), "");
  assert.ok(await page.locator("#view-tunnels.first-run").count(), "the composer stands alone");

  await page.locator("#chips .chip", { hasText: new RegExp(`^${world.sitePort}$`) }).click();
  assert.equal(await value(page, "#target"), String(world.sitePort));
  assert.equal(await activeId(page), "name");
  assert.equal(await text(page, "#name-suffix"), `.${world.root}`);
  await page.locator("#name").fill("shop");
  await page.locator("#send").click();

  const row = page.locator(".tunnel.state-online");
  await row.locator(".addr", { hasText: publicHost("shop") }).waitFor();
  ids.shop = await row.getAttribute("data-id");
  assert.equal(await value(page, "#target"), "", "the composer is emptied");
  assert.equal(await text(page, "#count-tunnels"), "1/1");
  assert.equal(await text(page, "#live-list"), "shop");
  assert.equal(await row.locator(".source").textContent(), `localhost:${world.sitePort}`);
  assert.match(await row.locator(".meta").textContent(), /^Ulangan \d+ soniya·0 so'rov·0 B·Parolsiz$/);

  await row.getByRole("button", { name: "Manzilni nusxalash" }).click();
  await eventually(async () => assert.equal(await text(page, "#notice"), `Nusxalandi: ${publicURL("shop")}`));
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), publicURL("shop"));

  // the program has no opener of its own here: the address opens in a new tab, which reaches
  // the sample site through the tunnel (Chromium takes name.localhost as this computer)
  const [tab] = await Promise.all([
    browser.context.waitForEvent("page"),
    row.getByRole("button", { name: "Brauzerda ochish" }).click(),
  ]);
  await tab.waitForLoadState();
  assert.equal(tab.url(), `${publicURL("shop")}/`);
  assert.equal(await tab.locator("h1").textContent(), "Hello from this computer");
  assert.equal(await tab.evaluate(() => window.opener), null, "the new tab has no way back to the page");
  await tab.close();

  // a visitor's request appears in the open requests view without a reload
  await page.locator(".nav", { hasText: "So'rovlar" }).click();
  await page.evaluate(() => {
    window.notReloaded = true;
  });
  const answer = await visit(publicURL("shop"), { path: "/api/echo?from=node" });
  assert.equal(answer.status, 200);
  await page.locator("#req-rows td.c-path", { hasText: "/api/echo?from=node" }).waitFor();
  assert.equal(await page.evaluate(() => window.notReloaded), true);
  const fresh = page.locator("#req-rows tr").first();
  assert.equal(await fresh.locator(".c-method").textContent(), "GET");
  assert.equal(await fresh.locator(".c-status").textContent(), "200");
  assert.match(await fresh.locator(".c-time").textContent(), /^\d\d:\d\d:\d\d$/);
  assert.match(await fresh.locator(".c-ms").textContent(), /^\d+$/);
  await eventually(async () => assert.ok(Number(await text(page, "#count-requests")) >= 2));
  await eventually(async () => assert.ok(Number((await row.locator(".meta").textContent()).match(/·(\d+) so'rov·/)[1]) >= 2));
});

test("folder and TCP tunnels, a core refusal in the composer's line, and the live box", async (t) => {
  const page = await signedIn(t);
  assert.equal(await page.locator("#kind-tcp").isHidden(), false, "the account has a port range");

  await page.locator("#target").fill("0");
  await page.locator("#send").click();
  await eventually(async () => assert.equal(await text(page, "#composer-error"), 'port noto\'g\'ri: "localhost:0"'));
  assert.equal(await value(page, "#target"), "0", "the typed target is kept");
  assert.equal(await page.locator("#send").isEnabled(), true);

  await page.locator("label.kind", { hasText: "Papka" }).click();
  assert.equal(await page.locator("#chips").isHidden(), true);
  assert.equal(await page.locator("#pick").isHidden(), true, "the program has no folder picker here");
  assert.equal(await page.locator("#target").getAttribute("placeholder"), "papka manzili");
  await page.locator("#target").fill(`${world.folder}-missing`);
  await page.locator("#send").click();
  await eventually(async () => assert.equal(await text(page, "#composer-error"), `papka topilmadi: ${world.folder}-missing`));
  await page.locator("#target").fill(world.folder);
  await page.locator("#name").fill("docs");
  await page.locator("#send").click();
  const folderRow = tunnelRow(page, "Papka", publicHost("docs"));
  await folderRow.locator(".addr").waitFor();
  await page.locator(".tunnel.state-online", { has: page.locator(".badge", { hasText: "Papka" }) }).waitFor();
  ids.docs = await folderRow.getAttribute("data-id");
  assert.equal(await folderRow.locator(".source").textContent(), basename(world.folder));
  assert.equal((await visit(publicURL("docs"), { path: "/notes.txt" })).body, "notes\n");

  await page.locator("label.kind", { hasText: "TCP" }).click();
  assert.equal(await page.locator("#name-row").isHidden(), true);
  assert.equal(await page.locator("#toggle-auth").isHidden(), true);
  assert.equal(await page.locator("#port").getAttribute("placeholder"), `${world.portFrom}-${world.portTo}`);
  assert.equal(await text(page, "#port-prefix"), `${world.root.split(":")[0]}:`);
  assert.equal(await text(page, "#warning"), "TCP portga hamma ulana oladi, xizmatingizda kuchli parol bo'lsin.");
  await page.locator("#target").fill(String(world.sitePort));
  await page.locator("#send").click();
  const tcpRow = page.locator(".tunnel.state-online", { has: page.locator(".badge", { hasText: "TCP" }) });
  await tcpRow.waitFor();
  ids.tcp = await tcpRow.getAttribute("data-id");
  const tcpAddress = await tcpRow.locator(".addr").textContent();
  assert.match(tcpAddress, /^[^:]+:\d+$/);
  const tcpPort = Number(tcpAddress.split(":")[1]);
  assert.ok(tcpPort >= world.portFrom && tcpPort <= world.portTo, tcpAddress);
  assert.equal(await tcpRow.getByRole("button", { name: "Brauzerda ochish" }).count(), 0);
  assert.match(await visitTCP(tcpPort, "/api/echo"), /^HTTP\/1\.1 200 /);
  // (the devserver reports no TCP connections, so the counter is not checked here)
  assert.match(await tcpRow.locator(".meta").textContent(), /^Ulangan \d+ soniya·\d+ ulanish·[\d.]+ (B|KB)$/);

  // the live box: a site opens its requests, TCP its row
  await eventually(async () => assert.equal(await text(page, "#count-tunnels"), "3/3"));
  const live = page.locator("#live-list .live-item");
  assert.deepEqual(await live.allTextContents(), ["shop", "docs", `TCP ${tcpPort}`]);
  await live.filter({ hasText: "docs" }).click();
  assert.equal(await page.locator("#view-requests").isVisible(), true);
  assert.equal(await value(page, "#f-tunnel"), ids.docs);
  await page.locator("#req-rows td.c-path", { hasText: "/notes.txt" }).waitFor();
  assert.equal(await page.locator("#req-rows tr").count(), 1);
  await live.filter({ hasText: "TCP" }).click();
  assert.equal(await page.locator("#view-tunnels").isVisible(), true);
  assert.equal(await value(page, "#f-tunnel"), "");
});

test("requests: filters, the inspector with literal visitor markup and re-indented JSON, replay and clearing", async (t) => {
  const page = await signedIn(t);
  assert.equal((await call(page, "POST", "requests/clear")).status, 200);
  const shop = publicURL("shop");
  // the program shows a path in its escaped form and the query as it came
  const markupTarget = "/api/<b>x</b>?q=<script>alert(1)</script>";
  const markupPath = "/api/%3Cb%3Ex%3C/b%3E?q=<script>alert(1)</script>";
  const orders = '{"items":[{"sku":"A-17","qty":2}],"total":12345678901234567890}';
  await visit(shop, { path: "/" });
  await visit(shop, { method: "POST", path: "/api/orders", headers: { "Content-Type": "application/json" }, body: orders });
  await visit(shop, {
    method: "POST",
    path: markupTarget,
    headers: { "X-Note": "<img src=x onerror=alert(1)>", "Content-Type": "text/plain" },
    body: "<h1>hi</h1>",
  });
  await visit(shop, { method: "DELETE", path: "/api/orders/1" });
  assert.equal((await visit(publicURL("docs"), { path: "/missing.txt" })).status, 404);

  await page.locator(".nav", { hasText: "So'rovlar" }).click();
  await eventually(async () => assert.equal(await page.locator("#req-rows tr").count(), 5));
  const byPath = Object.fromEntries((await stateOf(page)).requests.map((r) => [r.path, r.id]));
  assert.ok(byPath[markupPath], JSON.stringify(Object.keys(byPath)));
  const id = {
    root: byPath["/"], orders: byPath["/api/orders"], markup: byPath[markupPath], del: byPath["/api/orders/1"], missing: byPath["/missing.txt"],
  };
  assert.deepEqual(await rowIds(page), [id.missing, id.del, id.markup, id.orders, id.root], "newest first");
  assert.equal(await text(page, "#count-requests"), "5");
  assert.equal(await page.locator(`#req-rows tr[data-id="${id.markup}"] .c-path`).getAttribute("title"), markupPath);
  assert.equal(await page.locator(`#req-rows tr[data-id="${id.missing}"] .c-status`).textContent(), "404");

  const tunnelChoices = await page.locator("#f-tunnel option").evaluateAll((o) => o.map((x) => [x.value, x.textContent]));
  assert.deepEqual(tunnelChoices, [["", "Hamma tunnellar"], [ids.shop, "shop"], [ids.docs, "docs"]], "TCP is no choice");
  const methodChoices = await page.locator("#f-method option").evaluateAll((o) => o.map((x) => x.value));
  assert.deepEqual(methodChoices, ["", "DELETE", "GET", "POST"]);

  const filters = [
    [{ method: "POST" }, [id.markup, id.orders]],
    [{ tunnel: ids.docs }, [id.missing]],
    [{ search: "ORDERS" }, [id.del, id.orders]],
    [{ errors: true }, [id.missing]],
    [{ tunnel: ids.shop, method: "GET" }, [id.root]],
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
  await page.locator("#f-method").selectOption("");
  await page.locator("#search").fill("");

  // visitor markup in the path, a header and the body stays text
  await page.locator(`#req-rows tr[data-id="${id.markup}"]`).click();
  await page.locator("#inspector").waitFor();
  assert.equal(await text(page, "#insp-line"), `POST ${markupPath}`);
  assert.match(await text(page, "#insp-meta"), /^\d\d:\d\d:\d\d · 200 · jami \d+ ms · xizmat \d+ ms · [\d.]+ (B|KB)( · \S+)?$/);
  assert.equal(await page.locator(`#req-rows tr[data-id="${id.markup}"]`).getAttribute("aria-selected"), "true");
  assert.equal(await page.locator("#tab-request").getAttribute("aria-selected"), "true");
  const headers = await page.locator("#insp-headers").evaluate((dl) => {
    const out = {};
    for (const dt of dl.querySelectorAll("dt")) out[dt.textContent.toLowerCase()] = dt.nextElementSibling.textContent;
    return out;
  });
  assert.equal(headers["x-note"], "<img src=x onerror=alert(1)>");
  assert.equal(await text(page, "#insp-body"), "<h1>hi</h1>", "a body that is not JSON is shown unchanged");
  await page.locator("#tab-response").click();
  const echoed = await text(page, "#insp-body");
  const echo = JSON.parse(echoed);
  assert.equal(echo.body, "<h1>hi</h1>");
  assert.equal(echo.headers["X-Note"], "<img src=x onerror=alert(1)>");
  assert.match(echoed, /^\{\n {2}"[^\n]*\n(.*\n)* {4}"/, "the echo's JSON is re-indented by levels");
  const injected = await page.locator("#inspector script, #inspector img, #inspector h1, #inspector b, #req-rows script, #req-rows b").count();
  assert.equal(injected, 0, "no element came from visitor text");

  await page.locator(`#req-rows tr[data-id="${id.orders}"]`).click();
  await page.locator("#tab-request").click();
  await eventually(async () =>
    assert.equal(
      await text(page, "#insp-body"),
      '{\n  "items": [\n    {\n      "sku": "A-17",\n      "qty": 2\n    }\n  ],\n  "total": 12345678901234567890\n}',
    ),
  );

  await page.locator(`#req-rows tr[data-id="${id.root}"]`).focus();
  await page.keyboard.press("Enter");
  await eventually(async () => assert.equal(await text(page, "#insp-line"), "GET /"));
  assert.equal(await text(page, "#insp-note"), "Tana yo'q");
  assert.equal(await page.locator("#insp-body").isHidden(), true);

  // replay: the new request stands on top and opens on its response tab
  await page.locator(`#req-rows tr[data-id="${id.orders}"]`).click();
  await eventually(async () => assert.equal(await text(page, "#insp-line"), "POST /api/orders"));
  assert.equal(await page.locator("#replay").isEnabled(), true);
  assert.equal(await page.locator("#replay").getAttribute("title"), "Shu so'rovni lokal xizmatga yana yuborish");
  await page.locator("#replay").click();
  await eventually(async () => assert.match(await text(page, "#insp-meta"), / · 200 · .* · qayta yuborilgan$/));
  const top = (await rowIds(page))[0];
  assert.ok(!Object.values(id).includes(top), "the replay is a new request");
  assert.equal(await page.locator(`#req-rows tr[data-id="${top}"]`).getAttribute("aria-selected"), "true");
  assert.equal(await page.locator("#tab-response").getAttribute("aria-selected"), "true");
  assert.equal(JSON.parse(await text(page, "#insp-body")).body, orders);

  // clearing asks; a chosen method outlives its requests
  await page.locator("#f-method").selectOption("POST");
  await page.locator("#clear").click();
  assert.equal(await text(page, "#ask-title"), "So'rovlar o'chirilsinmi?");
  await confirm(page);
  await page.locator("#req-none").waitFor();
  assert.equal(await text(page, "#req-none"), "Hali so'rov yo'q. Tunnel manziliga kirilganda shu yerda ko'rinadi.");
  assert.equal(await value(page, "#f-method"), "POST");
  assert.equal(await page.locator("#inspector").isHidden(), true);
  assert.equal(await text(page, "#count-requests"), "");
  assert.deepEqual((await stateOf(page)).requests, []);
});

const runShell = (command) =>
  new Promise((resolve, reject) => {
    execFile("sh", ["-c", command], { encoding: "utf8" }, (err, stdout, stderr) => (err ? reject(new Error(stderr || err.message)) : resolve(stdout)));
  });

test("a real page load: every file its own row, replay with edits, curl, HAR and the messages of a WebSocket", async (t) => {
  const page = await signedIn(t);
  await browser.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: world.origin });
  assert.equal((await call(page, "POST", "requests/clear")).status, 200);
  const shop = publicURL("shop");
  const tab = await browse(browser.context, shop);
  t.after(() => tab.close());

  // four requests, most on one kept-alive connection, each a row with its own status and time
  await page.locator(".nav", { hasText: "So'rovlar" }).click();
  const files = ["/", "/style.css", "/app.js", "/logo.svg"];
  const rows = await eventually(async () => {
    const { requests } = await stateOf(page);
    assert.deepEqual(requests.map((r) => r.path).sort(), [...files].sort());
    assert.ok(requests.every((r) => r.done && r.status === 200), JSON.stringify(requests));
    return requests;
  }, 15000);
  for (const r of rows) {
    const cells = page.locator(`#req-rows tr[data-id="${r.id}"]`);
    assert.equal(await cells.locator(".c-status").textContent(), "200", r.path);
    assert.equal(await cells.locator(".c-ms").textContent(), String(r.ms), r.path);
    assert.equal((await call(page, "GET", `requests/${r.id}`)).json.can_replay, true, r.path);
  }
  await page.locator(`#req-rows tr[data-id="${rows.find((r) => r.path === "/app.js").id}"]`).click();
  await eventually(async () => assert.equal(await text(page, "#insp-line"), "GET /app.js"));
  assert.equal(await page.locator("#replay").isEnabled(), true);

  // an edited replay reaches the site with its edits
  const sent = await visit(shop, {
    method: "POST",
    path: "/api/echo?from=node",
    headers: { "Content-Type": "text/plain", "User-Agent": "e2e/1", Accept: "*/*", "X-Quote": "it's \"$HOME\" 100%" },
    body: "first body\nwith 'quotes'",
  });
  assert.equal(sent.status, 200);
  const echoRow = page.locator("#req-rows tr", { has: page.locator("td.c-path", { hasText: "/api/echo?from=node" }) });
  await echoRow.click();
  await eventually(async () => assert.equal(await text(page, "#insp-line"), "POST /api/echo?from=node"));
  await page.locator("#replay-edit").click();
  await page.locator("#ed-method").fill("PUT");
  await page.locator("#ed-path").fill("/api/echo?edited=1");
  await page.locator("#ed-add").click();
  await page.locator("#ed-headers .ed-header").last().locator(".ed-name").fill("X-Edited");
  await page.locator("#ed-headers .ed-header").last().locator(".ed-value").fill("yes ü");
  await page.locator("#ed-body").fill("edited body ü");
  await page.locator("#ed-send").click();
  await page.locator("#editor").waitFor({ state: "hidden" });
  await eventually(async () => assert.equal(await text(page, "#insp-line"), "PUT /api/echo?edited=1"));
  const edited = await eventually(async () => JSON.parse(await text(page, "#insp-body")));
  assert.deepEqual(
    [edited.method, edited.path, edited.query, edited.body, edited.headers["X-Edited"], edited.headers["Content-Length"]],
    ["PUT", "/api/echo", "edited=1", "edited body ü", "yes ü", "14"],
  );
  assert.match(await text(page, "#insp-meta"), /qayta yuborilgan$/);

  // the copied curl command gets the same answer from the public address
  await echoRow.click();
  await eventually(async () => assert.equal(await text(page, "#insp-line"), "POST /api/echo?from=node"));
  await page.locator("#copy-curl").click();
  await eventually(async () => assert.equal(await text(page, "#notice"), "curl buyrug'i nusxalandi"));
  const command = await page.evaluate(() => navigator.clipboard.readText());
  assert.ok(command.startsWith("curl "), command);
  assert.deepEqual(JSON.parse(await runShell(`${command} --silent --show-error`)), JSON.parse(sent.body));

  // the HAR of the rows in view: one entry per row, every field an importer needs
  const shown = await eventually(async () => {
    const ids = await rowIds(page);
    assert.equal(ids.length, (await stateOf(page)).requests.length, "the curl request is in the table");
    return ids;
  });
  const [download] = await Promise.all([page.waitForEvent("download"), page.locator("#export-har").click()]);
  assert.equal(download.suggestedFilename(), "zarnik.har");
  const har = JSON.parse(await readFile(await download.path(), "utf8"));
  assert.deepEqual(harFaults(har), []);
  assert.deepEqual(await harSchemaFaults(har), []);
  assert.equal(har.log.entries.length, shown.length);
  assert.deepEqual(
    har.log.entries.map((e) => new URL(e.request.url).pathname).slice(0, 4).sort(),
    [...files].sort(),
  );

  // a WebSocket echo: its messages both ways
  const echoed = await echoOverWebSocket(tab);
  assert.deepEqual(echoed, { got: ["hello", "1,2,3"], code: 1000 });
  const socket = await eventually(async () => {
    const r = (await stateOf(page)).requests.find((x) => x.path === "/ws");
    assert.ok(r && r.status === 101 && r.done, JSON.stringify(r));
    return r;
  }, 15000);
  await page.locator(`#req-rows tr[data-id="${socket.id}"]`).click();
  await page.locator("#tab-messages").click();
  const said = (side) => page.locator(`#ws-list .ws-${side} .ws-text`).allTextContents();
  // the site answers the close with its code alone
  const want = [["hello", "ikkilik, 3 B", "1000 done"], ["hello", "ikkilik, 3 B", "1000"]];
  await eventually(async () => assert.deepEqual([await said("visitor"), await said("service")], want));
  assert.equal(await page.locator("#ws-list .ws-msg").count(), 6);
  // and in the archive, as browsers export them
  const withSocket = (await call(page, "GET", `requests/har?ids=${socket.id}`)).json;
  assert.deepEqual(await harSchemaFaults(withSocket), []);
  assert.deepEqual(
    withSocket.log.entries[0]._webSocketMessages.map((m) => [m.type, m.opcode, m.data]),
    [["send", 1, "hello"], ["receive", 1, "hello"], ["send", 2, ""], ["receive", 2, ""], ["send", 8, "done"], ["receive", 8, ""]],
  );

  // the traffic line counts the visits of the last minutes
  await page.locator(".nav", { hasText: "Tunnellar" }).click();
  const label = await page.locator(`.tunnel[data-id="${ids.shop}"] svg.spark`).getAttribute("aria-label");
  assert.ok(Number(label.match(/^So'nggi 15 daqiqada (\d+) so'rov$/)[1]) >= 7, label);
});

test("editing: a running tunnel restarts with password, Host and name; a stopped one is only saved; an own domain; deleting asks", async (t) => {
  const page = await signedIn(t);
  const row = page.locator(`.tunnel[data-id="${ids.shop}"]`);
  await row.getByRole("button", { name: "Tahrirlash" }).click();
  assert.equal(await text(page, "#composer-title"), "Tunnelni tahrirlash");
  assert.equal(await value(page, "#name"), "shop");
  assert.equal(await page.locator("#send").getAttribute("title"), "Saqlash va ulash");
  await page.locator("#toggle-auth").click();
  assert.equal(await value(page, "#auth-login"), "demo");
  const password = await value(page, "#auth-password");
  assert.match(password, /^[abcdefghjkmnpqrstuvwxyz23456789]{12}$/);
  await page.locator("#auth-password").fill(`${password}:x`);
  await page.locator("#toggle-host").click();
  await page.locator("#host").fill("localhost:3000");
  await page.locator("#name").fill("shop2");
  await page.locator("#send").click();
  await row.locator(".addr", { hasText: publicHost("shop2") }).waitFor();
  await page.locator(`.tunnel.state-online[data-id="${ids.shop}"]`).waitFor();
  assert.equal(await text(page, "#composer-title"), "Qaysi portni ochamiz?");
  assert.match(await row.locator(".meta").textContent(), /·Parolli$/);

  // what the page saved is what the tunnel does
  assert.equal((await visit(publicURL("shop2"), { path: "/api/echo" })).status, 401);
  const basic = `Basic ${Buffer.from(`demo:${password}:x`).toString("base64")}`;
  ids.shopAuth = { Authorization: basic };
  const through = await visit(publicURL("shop2"), { path: "/api/echo", headers: { Authorization: basic } });
  assert.equal(through.status, 200);
  assert.equal(JSON.parse(through.body).headers.Host, "localhost:3000");

  await row.getByRole("button", { name: "Tahrirlash" }).click();
  assert.equal(await value(page, "#auth-password"), `${password}:x`, "a password with a colon comes back whole");
  assert.equal(await page.locator("#use-host").isChecked(), true);
  await page.locator("#cancel").click();
  await row.getByRole("button", { name: "To'xtatish" }).click();
  await page.locator(`.tunnel.state-stopped[data-id="${ids.shop}"]`).waitFor();
  await row.getByRole("button", { name: "Tahrirlash" }).click();
  assert.equal(await page.locator("#send").getAttribute("title"), "Saqlash");
  await page.locator("#auto").check();
  await page.locator("#host").fill("typed.but.off:1");
  await page.locator("#toggle-host").click();
  await page.locator("#send").click();
  await eventually(async () => assert.equal(await text(page, "#composer-title"), "Qaysi portni ochamiz?"));
  await eventually(async () => assert.match(await row.locator(".meta").textContent(), /·O'zi ulanadi$/));
  const saved = (await stateOf(page)).tunnels.find((x) => x.id === ids.shop);
  assert.equal(saved.state, "stopped");
  assert.deepEqual([saved.auth, saved.host ?? "", saved.auto], [`demo:${password}:x`, "", true]);
  await row.getByRole("button", { name: "Ulash" }).click();
  await page.locator(`.tunnel.state-online[data-id="${ids.shop}"]`).waitFor();
  const plain = await visit(publicURL("shop2"), { path: "/api/echo", headers: ids.shopAuth });
  assert.equal(JSON.parse(plain.body).headers.Host, publicHost("shop2"), "a Host switched off is not sent");

  // an own domain takes the name's place
  await page.locator("#target").fill(String(world.sitePort));
  await page.locator("#domain").selectOption("app.example.test");
  assert.equal(await page.locator("#name-row").isHidden(), true);
  await page.locator("#send").click();
  const own = page.locator(".tunnel.state-online", { has: page.locator(".addr", { hasText: "app.example.test" }) });
  await own.waitFor();
  const ownURL = (await stateOf(page)).tunnels.find((x) => x.domain === "app.example.test").url;
  assert.equal((await visit(ownURL, { path: "/api/echo" })).status, 200);

  await own.getByRole("button", { name: "Tahrirlash" }).click();
  await page.locator("#delete").click();
  assert.equal(await text(page, "#ask-text"), `${ownURL.replace("http://", "")} ro'yxatdan o'chadi va manzili yopiladi.`);
  assert.equal(await activeId(page), "ask-no");
  await page.keyboard.press("Escape");
  await page.locator("#ask").waitFor({ state: "hidden" });
  assert.equal((await stateOf(page)).tunnels.length, 4, "Escape answers no");
  await page.locator("#delete").click();
  await confirm(page);
  await eventually(async () => assert.equal(await page.locator(".tunnel").count(), 3));
  assert.equal(await page.locator("#delete").isHidden(), true);
  assert.notEqual((await visit(ownURL, { path: "/" })).status, 200, "the address is closed");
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

async function stopAll(page) {
  for (const x of (await stateOf(page)).tunnels) {
    if (x.state !== "stopped") assert.equal((await call(page, "POST", `tunnels/${x.id}/stop`)).status, 200);
  }
  await eventually(async () => assert.equal(await page.locator(".tunnel:not(.state-stopped)").count(), 0));
}

test("languages: uz → ru → en → uz gives back every text exactly; a switch refills the composer being edited", async (t) => {
  const page = await signedIn(t);
  await visit(publicURL("shop2"), { method: "PUT", path: "/api/profile", headers: ids.shopAuth });
  await visit(publicURL("docs"), { path: "/notes.txt" });
  await stopAll(page); // elapsed times would change between the snapshots
  await page.locator(".nav", { hasText: "So'rovlar" }).click();
  await page.locator("#req-rows tr").first().click();
  await page.locator("#tab-response").click();
  await page.locator("#inspector").waitFor();
  await page.locator("#chips .chips-label").waitFor({ state: "attached" });
  const uz = await snapshot(page);

  const side = page.locator("#side .langs");
  await side.getByRole("button", { name: "RU" }).click();
  await page.locator("html[lang=ru]").waitFor();
  await page.locator("#chips .chips-label", { hasText: "Сейчас работают:" }).waitFor({ state: "attached" });
  const ru = await snapshot(page);
  for (const want of ["Какой порт откроем?", "Туннели", "Запросы", "Вход в Zarnik", "Как в системе", "placeholder=Поиск по пути или заголовкам", "Сейчас работают:", "Остановлен", "Очистить", "Ответ"]) {
    assert.ok(ru.some((s) => s.trim() === want), `Russian text missing: ${want}`);
  }
  assert.equal(await value(page, "#s-lang"), "ru");
  assert.equal(await side.getByRole("button", { name: "RU" }).getAttribute("aria-pressed"), "true");
  assert.equal((await stateOf(page)).lang, "ru", "the program keeps the language");

  await page.locator(".nav", { hasText: "Настройки" }).click();
  await page.locator("#s-lang").selectOption("en");
  await page.locator("html[lang=en]").waitFor();
  await eventually(async () => assert.equal(await text(page, "#s-ports"), `from ${world.portFrom} to ${world.portTo}`));
  await page.locator(".nav", { hasText: "Requests" }).click();
  await side.getByRole("button", { name: "UZ" }).click();
  await page.locator("html[lang=uz]").waitFor();
  await page.locator("#chips .chips-label", { hasText: "Hozir ishlayapti:" }).waitFor({ state: "attached" });
  assert.deepEqual(await snapshot(page), uz);

  await page.locator(".nav", { hasText: "Tunnellar" }).click();
  await page.locator(`.tunnel[data-id="${ids.shop}"]`).getByRole("button", { name: "Tahrirlash" }).click();
  await page.locator("#name").fill("unsaved");
  await side.getByRole("button", { name: "EN" }).click();
  await page.locator("html[lang=en]").waitFor();
  assert.equal(await text(page, "#composer-title"), "Edit tunnel");
  assert.equal(await value(page, "#name"), "shop2");
  assert.equal(await page.locator("#send").getAttribute("title"), "Save");
  await side.getByRole("button", { name: "UZ" }).click();
  await page.locator("html[lang=uz]").waitFor();
  await page.locator("#cancel").click();
});

test("a poll that changes nothing rebuilds nothing: focus and selection survive", async (t) => {
  const page = await signedIn(t);
  await page.locator(".nav", { hasText: "So'rovlar" }).click();
  await page.locator("#req-rows tr").nth(1).waitFor();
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
  const focusId = await page.locator("#req-rows tr").nth(1).getAttribute("data-id");
  const firstPath = await page.locator("#req-rows tr td.c-path").first().textContent();
  await page.locator("#req-rows tr").nth(1).focus();
  for (let i = 0; i < 2; i++) await page.waitForResponse((r) => r.url().endsWith("/api/state"));
  const kept = await page.evaluate(() => ({
    marks: document.querySelectorAll("[data-mark=kept]").length,
    focused: document.activeElement.dataset.id,
    selection: getSelection().toString(),
  }));
  assert.deepEqual(kept, { marks: 5, focused: focusId, selection: firstPath });

  // and a change does redraw, keeping the focused row
  assert.equal((await call(page, "POST", `tunnels/${ids.shop}/start`)).status, 200);
  await page.locator(`.tunnel.state-online[data-id="${ids.shop}"]`).waitFor({ state: "attached" });
  await visit(publicURL("shop2"), { path: "/fresh", headers: ids.shopAuth });
  await page.locator("#req-rows td.c-path", { hasText: "/fresh" }).waitFor();
  assert.equal(await page.locator("[data-mark=kept]").count(), 3, "the table and tunnel list were drawn again");
  assert.equal(await page.evaluate(() => document.activeElement.dataset.id), focusId);
});

test("settings show the account with a masked token and a newer version; the theme follows the choice", async (t) => {
  const page = await signedIn(t);
  const darks = [];
  page.on("request", (r) => {
    if (r.url().endsWith("/api/dark")) darks.push(JSON.parse(r.postData()).dark);
  });
  await page.emulateMedia({ colorScheme: "light" });
  await page.locator(".nav", { hasText: "Sozlamalar" }).click();
  await eventually(async () => assert.equal(await text(page, "#s-token"), `${world.token.slice(0, 4)}••••••••${world.token.slice(-4)}`));
  assert.equal((await page.locator("body").innerText()).includes(world.token), false, "the token is never shown whole");
  const facts = [
    ["#s-server", world.server],
    ["#s-names", "blog"],
    ["#s-domains", "app.example.test"],
    ["#s-ports", `${world.portFrom} dan ${world.portTo} gacha`],
    ["#s-version", "1.0.0. Yangisi chiqqan: 1.2.0 Yuklab olish"],
  ];
  for (const [selector, want] of facts) assert.equal(await text(page, selector), want, selector);
  assert.equal(await page.locator("#quit-box").isVisible(), true);
  const [tab] = await Promise.all([browser.context.waitForEvent("page"), page.locator("#s-version button").click()]);
  assert.equal(tab.url().replace(/\/$/, ""), world.server, "the download opens the server's address");
  await tab.close();

  const background = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  assert.equal(await background(), "rgb(255, 255, 255)");
  await page.locator("#s-theme").selectOption("dark");
  assert.equal(await background(), "rgb(8, 9, 11)");
  await eventually(() => assert.equal(darks.at(-1), true));
  assert.equal(await page.evaluate(() => localStorage.getItem("theme")), "dark");
  await page.reload();
  await page.locator("#app").waitFor();
  assert.equal(await value(page, "#s-theme"), "dark");
  assert.equal(await background(), "rgb(8, 9, 11)");

  await page.locator(".nav", { hasText: "Sozlamalar" }).click();
  await page.locator("#s-theme").selectOption("");
  await eventually(() => assert.equal(darks.at(-1), false));
  const sent = darks.length;
  await page.emulateMedia({ colorScheme: "dark" });
  await eventually(() => assert.deepEqual(darks.slice(sent), [true]));
  assert.equal(await background(), "rgb(8, 9, 11)");
});

test("failures: core messages are translated, a guard refusal shows its status, a lost program is noticed", async (t) => {
  const page = await signedIn(t);
  await page.locator("#side .langs").getByRole("button", { name: "RU" }).click();
  await page.locator("html[lang=ru]").waitFor();
  await page.locator("#target").fill("0");
  await page.locator("#send").click();
  await eventually(async () => assert.equal(await text(page, "#composer-error"), 'неверный порт: "localhost:0"'));

  // without its cookie the page is refused by the guard
  const cookies = await browser.context.cookies(world.origin);
  await browser.context.clearCookies();
  t.after(() => browser.context.addCookies(cookies));
  await page.locator("#target").fill(String(world.sitePort));
  await page.locator("#send").click();
  await eventually(async () => assert.equal(await text(page, "#composer-error"), "ошибка 401"));
  await eventually(async () => assert.equal(await text(page, "#notice"), "Нет связи с программой"));
  assert.equal(await value(page, "#target"), String(world.sitePort));

  await browser.context.addCookies(cookies);
  await page.locator("#side .langs").getByRole("button", { name: "UZ" }).click();
  await page.locator("html[lang=uz]").waitFor();
});

test("changing the token signs out; quitting asks, ends the program and leaves the farewell text", async (t) => {
  const page = await signedIn(t, { clock: true });
  await page.locator(".nav", { hasText: "Sozlamalar" }).click();
  await page.locator("#logout").click();
  assert.equal(await text(page, "#ask-title"), "Token almashtirilsinmi?");
  await confirm(page);
  await page.locator("#login").waitFor();
  assert.equal(await activeId(page), "token");
  assert.equal((await stateOf(page)).logged_in, false);

  await page.locator("#other-server summary").click();
  await page.locator("#server").fill(world.server);
  await page.locator("#token").fill(world.token);
  await page.locator("#login-send").click();
  await page.locator("#app").waitFor();

  let polls = 0;
  page.on("request", (r) => {
    if (r.url().endsWith("/api/state")) polls++;
  });
  await page.locator(".nav", { hasText: "Sozlamalar" }).click();
  await page.locator("#quit").click();
  assert.equal(await text(page, "#ask-title"), "Dasturdan chiqilsinmi?");
  assert.equal(await text(page, "#ask-yes"), "Chiqish");
  await confirm(page);
  await eventually(async () =>
    assert.equal(await page.locator("body").innerText(), "Dastur to'xtatildi, tunnellar yopildi. Bu oynani yopishingiz mumkin."),
  );
  assert.equal(await world.app.ended, 0, "the program ends with code 0");
  const after = polls;
  await page.clock.runFor(12000);
  assert.equal(polls, after, "no more polls");
});

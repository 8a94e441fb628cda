// The page in headless Chromium against the mock control API, for what the real program
// (program.test.mjs) cannot show: the program's own opener and folder picker, a program without
// a quit box, a server address that is not known yet, an account without a TCP port range or
// without names and domains, and a request still running while it is open (the sample site
// answers at once). Everything else runs against the real program.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launch } from "./browser.mjs";
import { eventually, text, value, activeId, watchProblems } from "./helpers.mjs";
import { startMock } from "./mock_api.mjs";

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser.close();
});


// Opens the page on a fresh mock prepared by `setup`. Every test also checks that the page
// raised no script error and broke no rule of the content security policy.
async function open(t, { setup = () => {}, options = {}, clock = false } = {}) {
  const server = await startMock(options);
  setup(server.mock);
  const page = await browser.context.newPage();
  const problems = watchProblems(page);
  t.after(async () => {
    await page.close();
    await server.close();
    assert.deepEqual(problems, [], "the page reported problems");
  });
  if (clock) await page.clock.install();
  await page.goto(server.url);
  return { page, mock: server.mock, origin: server.origin };
}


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


test("sign-in without a known server opens the other-server field", async (t) => {
  const { page } = await open(t, { options: { server: "" } });
  await page.locator("#login").waitFor();
  assert.equal(await page.locator("#other-server").getAttribute("open"), "");
  await page.locator("#server").waitFor();
});

test("the TCP kind shows only with a port range, or while a TCP tunnel is edited", async (t) => {
  const { page } = await signedIn(t, {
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

test("the program's opener and folder picker: open, download and pick go through the program", async (t) => {
  const { page, mock } = await signedIn(t, {
    setup: (m) => {
      m.accountTemplate.latest = "1.2.0";
      m.pickedFolder = "/srv/share/site";
      m.start(m.addTunnel({ kind: "http", target: "3000", name: "shop" }));
    },
  });
  const row = page.locator(".tunnel.state-online");
  const tabs = browser.context.pages().length;
  await row.getByRole("button", { name: "Brauzerda ochish" }).click();
  await eventually(() => assert.deepEqual(mock.opened, ["https://shop.tunnel.example.com"]));
  assert.equal(browser.context.pages().length, tabs, "no tab of its own");

  await page.locator("label.kind", { hasText: "Papka" }).click();
  await page.locator("#pick").click();
  await eventually(async () => assert.equal(await value(page, "#target"), "/srv/share/site"));

  await page.locator(".nav", { hasText: "Sozlamalar" }).click();
  await page.locator("#s-version button").click();
  await eventually(() => assert.deepEqual(mock.opened, ["https://shop.tunnel.example.com", "https://tunnel.example.com"]));
});

test("a request still running shows as such and is followed to its end; one that left the list says so", async (t) => {
  const ids = {};
  const { page, mock } = await signedIn(t, { setup: requestSetup(ids) });
  await page.locator(".nav", { hasText: "So'rovlar" }).click();
  const running = page.locator(`#req-rows tr[data-id="${ids.e}"]`);
  assert.equal(await running.locator(".c-status").textContent(), "...");
  assert.equal(await running.locator(".c-ms").textContent(), "");
  await page.locator("#f-errors").setChecked(true, { force: true });
  assert.equal(await running.count(), 0, "errors only hides a running request");
  await page.locator("#f-errors").setChecked(false, { force: true });

  await running.click();
  await eventually(async () => assert.equal(await text(page, "#insp-line"), "GET /live"));
  assert.equal(await page.locator("#replay").isDisabled(), true);
  assert.equal(await page.locator("#replay").getAttribute("title"), "Katta yoki tugamagan so'rovni qayta yuborib bo'lmaydi");
  assert.match(await text(page, "#insp-meta"), / · \.\.\. · /);
  mock.finish(ids.e, { status: 200, responseBody: "finished" });
  await page.locator("#tab-response").click();
  await eventually(async () => assert.equal(await text(page, "#insp-body"), "finished"), 4000);
  assert.match(await text(page, "#insp-meta"), / · 200 · 12 ms · /);
  assert.equal(await page.locator("#replay").isEnabled(), true);

  mock.records = mock.records.filter((r) => r.id !== ids.a);
  await page.locator(`#req-rows tr[data-id="${ids.a}"]`).click();
  await eventually(async () => assert.equal(await text(page, "#notice"), "so'rov topilmadi, ro'yxatdan chiqib ketgan bo'lishi mumkin"));
  assert.equal(await page.locator("#inspector").isHidden(), true);
});

test("settings of an account without names, domains or ports, in a program without a quit box", async (t) => {
  const { page } = await signedIn(t, {
    setup: (m) => {
      m.quits = false;
      m.accountTemplate = { ...m.accountTemplate, names: [], domains: [], port_from: 0, port_to: 0 };
    },
  });
  await page.locator(".nav", { hasText: "Sozlamalar" }).click();
  await eventually(async () => assert.equal(await text(page, "#s-ports"), "bu serverda yoqilmagan"));
  assert.equal(await text(page, "#s-names"), "yo'q");
  assert.equal(await text(page, "#s-domains"), "yo'q, administrator qo'shib beradi");
  assert.equal(await text(page, "#s-version"), "1.0.0");
  assert.equal(await page.locator("#quit-box").isHidden(), true);
});

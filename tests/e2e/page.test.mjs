// The page in headless Chromium against the mock control API, for what the real program
// (program.test.mjs) cannot show: the program's own opener and folder picker, a program without
// a quit box, a server address that is not known yet, an account without a TCP port range or
// without names and domains, a request still running while it is open (the sample site
// answers at once), and the looks of every view in both themes with data chosen to show every
// control. Everything else runs against the real program.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launch } from "./browser.mjs";
import { eventually, text, value, activeId, watchProblems } from "./helpers.mjs";
import { startMock } from "./mock_api.mjs";
import { readableControls } from "./contrast.mjs";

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
  assert.match(await text(page, "#insp-meta"), / · \.\.\. · 12 ms · /);
  // the running time goes on with every poll, without asking for the detail again
  const asked = mock.calls.filter((c) => c.path === `/api/requests/${ids.e}`).length;
  mock.records.find((r) => r.id === ids.e).ms = 2750;
  await eventually(async () => assert.match(await text(page, "#insp-meta"), / · \.\.\. · 2750 ms · /));
  assert.equal(mock.calls.filter((c) => c.path === `/api/requests/${ids.e}`).length, asked);
  mock.finish(ids.e, { status: 200, responseBody: "finished", ms: 12 });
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

// Computed looks of the composer's parts, keyed by their place in it.
const composerLooks = (page) =>
  page.locator("#composer").evaluate((composer) =>
    [composer, ...composer.querySelectorAll("*")].map((node, i) => {
      const s = getComputedStyle(node);
      const box = node.getBoundingClientRect();
      return {
        node: `${i} ${node.tagName.toLowerCase()}${node.id ? `#${node.id}` : ""}`,
        color: s.color,
        textAlign: s.textAlign,
        font: `${s.fontSize} ${s.fontWeight}`,
        padding: s.padding,
        margin: s.margin,
        width: Math.round(box.width),
        height: Math.round(box.height),
      };
    }),
  );

// How far the name's text ends from the suffix that follows it.
const nameGap = (page) =>
  page.evaluate(() => {
    const name = document.getElementById("name");
    const suffix = document.getElementById("name-suffix");
    return suffix.getBoundingClientRect().left - name.getBoundingClientRect().right;
  });

test("first run: the composer stands alone with a larger heading, and nothing else of it changes", async (t) => {
  const { page, mock } = await signedIn(t);
  await page.locator("#view-tunnels.first-run").waitFor();
  await page.locator("#name").fill("shop");
  const first = await composerLooks(page);
  assert.ok(Math.abs(await nameGap(page)) <= 1, "the suffix follows the name");

  mock.addTunnel({ kind: "http", target: "3000", name: "blog" });
  await page.locator(".tunnel").waitFor();
  assert.equal(await page.locator("#view-tunnels.first-run").count(), 0);
  const usual = await composerLooks(page);
  assert.ok(Math.abs(await nameGap(page)) <= 1, "the suffix follows the name");

  const title = first.findIndex((look) => look.node.endsWith("#composer-title"));
  assert.ok(parseFloat(first[title].font) > parseFloat(usual[title].font), "a larger heading");
  assert.equal(first[title].textAlign, "center");
  assert.equal(first[title].color, usual[title].color, "the heading keeps the text colour");
  // the heading's own changes, and the card around it grows with it
  const { font, margin, height, textAlign, ...rest } = first[title];
  first[title] = { ...usual[title], ...rest };
  first[0].height = usual[0].height;
  assert.deepEqual(first, usual);
});

// Every view the page has, reached one after the other on one page.
const VIEWS = [
  ["sign-in", async () => {}],
  ["first run", async (page, mock) => {
    mock.signIn();
    await page.locator("#view-tunnels.first-run").waitFor();
  }],
  ["tunnels", async (page, mock) => {
    mock.onlineDelay = null;
    const shop = mock.addTunnel({ kind: "http", target: "3000", name: "shop", auth: "demo:x7k", host: "localhost", auto: true });
    mock.start(shop);
    mock.setOnline(shop);
    mock.start(mock.addTunnel({ kind: "folder", target: "/srv/docs", name: "docs" }));
    mock.addTunnel({ kind: "tcp", target: "22" }, { error: "tunnel admin paneldan to'xtatildi" });
    mock.visit(shop, { method: "POST", path: "/api/orders", status: 201, requestBody: '{"a":1}' });
    mock.visit(shop, { method: "GET", path: "/missing", status: 404 });
    await page.locator(".tunnel").nth(2).waitFor();
  }],
  ["editing", async (page) => {
    await page.locator(".tunnel.state-online").getByRole("button", { name: "Tahrirlash" }).click();
    await page.locator("#auth-row").waitFor();
  }],
  ["folder kind", async (page) => {
    await page.locator("#cancel").click();
    await page.locator("label.kind", { hasText: "Papka" }).click();
    await page.locator("#pick").waitFor();
  }],
  ["requests", async (page) => {
    await page.locator(".nav", { hasText: "So'rovlar" }).click();
    await page.locator("#f-errors").setChecked(true, { force: true });
    await page.locator("#req-rows tr").first().waitFor();
  }],
  ["request detail", async (page) => {
    await page.locator("#req-rows tr").first().click();
    await page.locator("#inspector:not([hidden])").waitFor();
  }],
  ["settings", async (page) => {
    await page.locator(".nav", { hasText: "Sozlamalar" }).click();
    await page.locator("#s-version button").waitFor();
  }],
  ["dialog", async (page) => {
    await page.locator("#quit").click();
    await page.locator("#ask").waitFor();
  }],
];

test("every control is readable in light and dark on every view, also right after the theme changes", async (t) => {
  const { page, mock } = await open(t, {
    setup: (m) => {
      m.accountTemplate.latest = "1.2.0";
    },
  });
  await page.emulateMedia({ reducedMotion: "reduce", colorScheme: "dark" });
  await page.locator("#login").waitFor();
  const faults = [];
  for (const [view, reach] of VIEWS) {
    await reach(page, mock);
    for (const scheme of ["light", "dark"]) {
      await page.emulateMedia({ colorScheme: scheme });
      // text and background change together: neither fades after the other
      const fading = await page.evaluate(() =>
        document
          .getAnimations()
          .filter((a) => /color|background|border/.test(a.transitionProperty || ""))
          .map((a) => `${a.effect.target.id || a.effect.target.className} ${a.transitionProperty}`),
      );
      for (const f of fading) faults.push(`${view}, ${scheme}: ${f} fades`);
      for (const c of await page.evaluate(readableControls)) {
        if (c.ratio < c.need) faults.push(`${view}, ${scheme}: ${c.what} "${c.text}" ${c.ratio} < ${c.need}`);
      }
    }
  }
  assert.deepEqual(faults, []);
});

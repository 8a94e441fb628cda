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
import { readFile } from "node:fs/promises";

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
  assert.match(await text(page, "#insp-meta"), / · 200 · jami 12 ms · xizmat 0 ms · /);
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
    mock.visit(shop, {
      method: "GET",
      path: "/ws",
      status: 101,
      websocket: {
        visitor: { messages: [{ kind: "text", size: 2, text: "hi", code: 0, compressed: false, whole: true, ms: 3 }], unlisted: 2, end: "closed" },
        service: { messages: [], unlisted: 0, end: "closed" },
      },
    });
    mock.runner(shop).perMinute = [0, 1, 2, 0, 4, 1, 0, 0, 3, 5, 2, 1, 0, 2, 1];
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
  ["replay editor", async (page) => {
    await page.locator("#replay-edit").click();
    await page.locator("#editor").waitFor();
    await page.locator("#ed-add").click();
  }],
  ["WebSocket messages", async (page) => {
    await page.locator("#ed-cancel").click();
    await page.locator("#f-errors").setChecked(false, { force: true });
    await page.locator("#req-rows tr").first().click();
    await page.locator("#tab-messages").click();
    await page.locator("#ws-list li").first().waitFor();
  }],
  ["QR dialog", async (page) => {
    await page.locator('.nav[data-view="tunnels"]').click();
    await page.locator(".tunnel.state-online").first().getByRole("button", { name: "QR kod" }).click();
    await page.locator("#qr").waitFor();
  }],
  ["settings", async (page) => {
    await page.locator("#qr-close").click();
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

// Requests for the inspector's new tools: statuses of every class, times on both sides of the
// thresholds, a header value that no path holds, and a WebSocket exchange.
function toolSetup(ids) {
  return (m) => {
    m.onlineDelay = null;
    ids.shop = m.addTunnel({ kind: "http", target: "3000", name: "shop" });
    m.start(ids.shop);
    m.setOnline(ids.shop);
    ids.docs = m.addTunnel({ kind: "folder", target: "/srv/docs", name: "docs" });
    ids.ok = m.visit(ids.shop, { method: "GET", path: "/", status: 200, ms: 40 });
    ids.moved = m.visit(ids.shop, { method: "GET", path: "/old", status: 301, ms: 120 });
    ids.order = m.visit(ids.shop, {
      method: "POST",
      path: "/api/orders?draft=1",
      status: 201,
      ms: 640,
      requestHeaders: [["Host", "localhost:3000"], ["Content-Type", "application/json"], ["X-Trace", "trace-77"], ["Content-Length", "7"]],
      requestBody: '{"a":1}',
    });
    ids.missing = m.visit(ids.docs, { method: "GET", path: "/missing", status: 404, ms: 1500 });
    ids.broken = m.visit(ids.shop, { method: "DELETE", path: "/api/orders/1", status: 503, ms: 5200 });
    ids.socket = m.visit(ids.shop, {
      method: "GET",
      path: "/ws",
      status: 101,
      ms: 900,
      websocket: {
        visitor: {
          messages: [
            { kind: "text", size: 5, text: "hello", code: 0, compressed: false, whole: true, ms: 20 },
            { kind: "binary", size: 3, text: "", code: 0, compressed: false, whole: true, ms: 40 },
            { kind: "close", size: 5, text: "bye", code: 1000, compressed: false, whole: true, ms: 90 },
          ],
          unlisted: 0,
          end: "closed",
        },
        service: {
          messages: [
            { kind: "text", size: 5, text: "HELLO", code: 0, compressed: false, whole: true, ms: 21 },
            { kind: "text", size: 70000, text: "x".repeat(100), code: 0, compressed: true, whole: false, ms: null },
          ],
          unlisted: 4,
          end: "cut",
        },
      },
    });
  };
}

test("filters: status class, slower than a time, and the search that also finds header values", async (t) => {
  const ids = {};
  const { page, mock } = await signedIn(t, { setup: toolSetup(ids) });
  await page.locator(".nav", { hasText: "So'rovlar" }).click();
  await page.locator("#req-rows tr").nth(5).waitFor();
  const cases = [
    [{ status: "2" }, [ids.order, ids.ok]],
    [{ status: "3" }, [ids.moved]],
    [{ status: "5" }, [ids.broken]],
    [{ slow: "100" }, [ids.socket, ids.broken, ids.missing, ids.order, ids.moved]],
    [{ slow: "1000" }, [ids.broken, ids.missing]],
    [{ slow: "5000" }, [ids.broken]],
    [{ status: "4", slow: "500" }, [ids.missing]],
    [{ status: "2", slow: "1000" }, []],
  ];
  for (const [filter, want] of cases) {
    await page.locator("#f-status").selectOption(filter.status || "");
    await page.locator("#f-slow").selectOption(filter.slow || "");
    assert.deepEqual(await rowIds(page), want, JSON.stringify(filter));
  }
  await page.locator("#f-status").selectOption("");
  await page.locator("#f-slow").selectOption("");

  // a header value: no path holds it, the program's search finds it
  await page.locator("#search").fill("TRACE-77");
  await eventually(async () => assert.deepEqual(await rowIds(page), [ids.order]));
  // its answer joins the path matches and the other filters
  await page.locator("#search").fill("orders");
  await eventually(async () => assert.deepEqual(await rowIds(page), [ids.broken, ids.order]));
  await page.locator("#f-method").selectOption("POST");
  assert.deepEqual(await rowIds(page), [ids.order]);
  await page.locator("#f-method").selectOption("");
  // a row that comes later is searched for as well
  const later = mock.visit(ids.shop, { method: "GET", path: "/later", requestHeaders: [["X-Trace", "orders-later"]] });
  await eventually(async () => assert.deepEqual(await rowIds(page), [later, ids.broken, ids.order]));

  // when the search fails, the path alone decides
  await page.route("**/api/requests/search*", (route) => route.abort());
  await page.locator("#search").fill("trace-77");
  await eventually(async () => assert.equal(await page.locator("#req-hidden").isVisible(), true));
  assert.deepEqual(await rowIds(page), []);
});

test("replay with edits: a prefilled editor, rows added and removed, a refusal in the dialog, the new row shown", async (t) => {
  const ids = {};
  const { page, mock } = await signedIn(t, { setup: toolSetup(ids) });
  await page.locator(".nav", { hasText: "So'rovlar" }).click();
  await page.locator(`#req-rows tr[data-id="${ids.order}"]`).click();
  await eventually(async () => assert.equal(await text(page, "#insp-line"), "POST /api/orders?draft=1"));
  await page.locator("#replay-edit").click();
  await page.locator("#editor").waitFor();
  assert.equal(await value(page, "#ed-method"), "POST");
  assert.equal(await value(page, "#ed-path"), "/api/orders?draft=1");
  assert.equal(await value(page, "#ed-body"), '{"a":1}');
  const headers = () =>
    page.locator("#ed-headers .ed-header").evaluateAll((rows) => rows.map((r) => [...r.querySelectorAll("input")].map((i) => i.value)));
  assert.deepEqual(await headers(), [["Host", "localhost:3000"], ["Content-Type", "application/json"], ["X-Trace", "trace-77"]], "the program writes the length");

  await page.locator("#ed-method").fill("BAD METHOD");
  await page.locator("#ed-send").click();
  await eventually(async () => assert.equal(await text(page, "#ed-error"), "so'rov usuli noto'g'ri"));
  assert.equal(await page.locator("#editor").isVisible(), true, "a refusal keeps the dialog open");

  await page.locator("#ed-method").fill("PUT");
  await page.locator("#ed-path").fill("/api/orders/9?x=ü");
  await page.locator("#ed-headers .ed-header").nth(2).getByRole("button", { name: "Sarlavhani olib tashlash" }).click();
  await page.locator("#ed-add").click();
  await page.locator("#ed-headers .ed-header").last().locator(".ed-name").fill("X-Edited");
  await page.locator("#ed-headers .ed-header").last().locator(".ed-value").fill("yes, \"quoted\"");
  await page.locator("#ed-add").click(); // an empty row is left out
  await page.locator("#ed-body").fill('{"a":2}\n');
  await page.locator("#ed-send").click();
  await page.locator("#editor").waitFor({ state: "hidden" });
  assert.deepEqual(lastCall(mock, "POST", `/api/requests/${ids.order}/replay`).json, {
    method: "PUT",
    path: "/api/orders/9?x=%C3%BC",
    headers: [["Host", "localhost:3000"], ["Content-Type", "application/json"], ["X-Edited", 'yes, "quoted"']],
    body: '{"a":2}\n',
  });
  const fresh = mock.records.at(-1);
  await eventually(async () => assert.equal(await page.locator("#req-rows tr.selected").getAttribute("data-id"), String(fresh.id)));
  await eventually(async () => assert.equal(await text(page, "#insp-line"), "PUT /api/orders/9?x=%C3%BC"));
  assert.equal(await page.locator("#tab-response").getAttribute("aria-selected"), "true");
  assert.match(await text(page, "#insp-meta"), /qayta yuborilgan$/);

  // a running request cannot be edited; Escape closes the editor without sending
  const running = mock.visit(ids.shop, { method: "GET", path: "/slow", status: 0, done: false });
  await page.locator(`#req-rows tr[data-id="${running}"]`).click();
  await eventually(async () => assert.equal(await page.locator("#replay-edit").isDisabled(), true));
  await page.locator(`#req-rows tr[data-id="${ids.ok}"]`).click();
  await eventually(async () => assert.equal(await page.locator("#replay-edit").isEnabled(), true));
  const replays = () => mock.calls.filter((c) => c.path.endsWith("/replay")).length;
  const before = replays();
  await page.locator("#replay-edit").click();
  await page.keyboard.press("Escape");
  await page.locator("#editor").waitFor({ state: "hidden" });
  assert.equal(replays(), before);
});

test("replay with edits: a body the form cannot show goes as captured unless replaced; a cut one is replaced", async (t) => {
  const ids = {};
  const { page, mock } = await signedIn(t, { setup: toolSetup(ids) });
  const png = Buffer.alloc(7858, 0x89).toString("base64");
  const image = mock.visit(ids.shop, {
    method: "POST", path: "/upload", requestHeaders: [["Host", "localhost:3000"], ["Content-Type", "image/png"]],
    requestNote: "matn emas (image/png)", requestRaw: png,
  });
  const cut = mock.visit(ids.shop, {
    method: "POST", path: "/big", requestBody: "aaaa", requestNote: "boshi ko'rsatildi, davomi juda katta", requestWhole: false,
  });
  await page.locator(".nav", { hasText: "So'rovlar" }).click();
  const edit = async (id) => {
    await page.locator(`#req-rows tr[data-id="${id}"]`).click();
    await eventually(async () => assert.match(await text(page, "#insp-line"), new RegExp(`${id === image ? "/upload" : "/big"}$`)));
    await page.locator("#replay-edit").click();
    await page.locator("#editor").waitFor();
  };

  await edit(image);
  assert.equal(await page.locator("#ed-body").isVisible(), false);
  assert.equal(await text(page, "#ed-kept-text"), "Tana (7858 bayt) bu yerda ko'rsatilmaydi va yozib olinganidek yuboriladi.");
  await page.locator("#ed-send").click();
  await page.locator("#editor").waitFor({ state: "hidden" });
  assert.equal(lastCall(mock, "POST", `/api/requests/${image}/replay`).json.body, null, "the captured body goes as it was");
  assert.equal(mock.records.at(-1).request.raw, png);

  await edit(image);
  await page.getByRole("button", { name: "Tanani almashtirish" }).click();
  assert.equal(await page.locator("#ed-kept").isVisible(), false);
  assert.equal(await text(page, "#ed-note"), "Yozib olingan tana o'rniga shu matn yuboriladi.");
  await page.locator("#ed-body").fill("new");
  await page.locator("#ed-send").click();
  await page.locator("#editor").waitFor({ state: "hidden" });
  assert.equal(lastCall(mock, "POST", `/api/requests/${image}/replay`).json.body, "new");

  await edit(cut);
  assert.equal(await value(page, "#ed-body"), "aaaa");
  assert.equal(await page.locator("#ed-kept").isVisible(), false);
  assert.equal(await text(page, "#ed-note"), "Tana to'liq yozib olinmagan: yozib olingani o'rniga shu matn yuboriladi.");
  await page.locator("#ed-cancel").click();
});

test("copy as curl: the command for the public address, cmd quoting on Windows, none while the tunnel is down", async (t) => {
  const ids = {};
  const { page, mock, origin } = await signedIn(t, { setup: toolSetup(ids) });
  await browser.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin });
  await page.locator(".nav", { hasText: "So'rovlar" }).click();
  await page.locator(`#req-rows tr[data-id="${ids.order}"]`).click();
  await eventually(async () => assert.equal(await text(page, "#insp-line"), "POST /api/orders?draft=1"));
  await page.getByRole("button", { name: "curl buyrug'ini nusxalash" }).click();
  await eventually(async () => assert.equal(await text(page, "#notice"), "curl buyrug'i nusxalandi"));
  assert.equal(
    await page.evaluate(() => navigator.clipboard.readText()),
    "curl -H 'Content-Type: application/json' -H 'X-Trace: trace-77' --data-binary '{\"a\":1}' 'https://shop.tunnel.example.com/api/orders?draft=1'",
  );

  const windows = await browser.context.newPage();
  t.after(() => windows.close());
  await windows.addInitScript(() => Object.defineProperty(navigator, "userAgent", { get: () => "Mozilla/5.0 (Windows NT 10.0; Win64; x64)" }));
  await windows.goto(origin);
  await windows.locator(".nav", { hasText: "So'rovlar" }).click();
  await windows.locator(`#req-rows tr[data-id="${ids.broken}"]`).click();
  await eventually(async () => assert.equal(await text(windows, "#insp-line"), "DELETE /api/orders/1"));
  await windows.locator("#copy-curl").click();
  await eventually(async () => assert.equal(await text(windows, "#notice"), "curl buyrug'i nusxalandi"));
  assert.equal(
    await windows.evaluate(() => navigator.clipboard.readText()),
    'curl -X "DELETE" -H "User-Agent: curl/8.5.0" "https://shop.tunnel.example.com/api/orders/1"',
  );

  mock.halt(mock.runner(ids.shop));
  await eventually(async () => assert.equal(await page.locator("#copy-curl").isDisabled(), true));
  assert.equal(await page.locator("#copy-curl").getAttribute("title"), "Tunnel ulanmagan");
});

test("export HAR: the rows in view, saved as zarnik.har; nothing to export, no button", async (t) => {
  const ids = {};
  const { page, mock } = await signedIn(t, { setup: toolSetup(ids) });
  await page.locator(".nav", { hasText: "So'rovlar" }).click();
  await page.locator("#req-rows tr").nth(5).waitFor();
  await page.locator("#f-tunnel").selectOption(ids.shop);
  await page.locator("#f-slow").selectOption("500");
  const [download] = await Promise.all([page.waitForEvent("download"), page.locator("#export-har").click()]);
  assert.equal(download.suggestedFilename(), "zarnik.har");
  const har = JSON.parse(await readFile(await download.path(), "utf8"));
  assert.deepEqual(har.log.entries.map((e) => e.request.url), [
    "https://shop.tunnel.example.com/api/orders?draft=1",
    "https://shop.tunnel.example.com/api/orders/1",
    "https://shop.tunnel.example.com/ws",
  ]);
  assert.ok(mock.calls.some((c) => c.path === "/api/requests/har"));

  await page.locator("#f-status").selectOption("3");
  assert.equal(await page.locator("#export-har").isDisabled(), true);
});

test("WebSocket messages: both ways by time, with binary, close, cut and unlisted ones, and live while open", async (t) => {
  const ids = {};
  const { page, mock } = await signedIn(t, { setup: toolSetup(ids) });
  await page.locator(".nav", { hasText: "So'rovlar" }).click();
  await page.locator(`#req-rows tr[data-id="${ids.order}"]`).click();
  await eventually(async () => assert.equal(await text(page, "#insp-line"), "POST /api/orders?draft=1"));
  assert.equal(await page.locator("#tab-messages").isHidden(), true, "only an upgraded exchange has messages");

  await page.locator(`#req-rows tr[data-id="${ids.socket}"]`).click();
  await page.locator("#tab-messages").click();
  const rows = await page.locator("#ws-list .ws-msg").evaluateAll((items) =>
    items.map((li) => [li.querySelector(".ws-arrow").textContent, li.querySelector(".ws-arrow").getAttribute("aria-label"), li.querySelector(".ws-facts").textContent, li.querySelector(".ws-text").textContent]),
  );
  assert.deepEqual(rows, [
    ["↑", "Tashrifchidan", "20 ms · matn · 5 B", "hello"],
    ["↓", "Xizmatdan", "21 ms · matn · 5 B", "HELLO"],
    // a time not known: right behind the message before it on its side
    ["↓", "Xizmatdan", "matn · 68.4 KB · siqilgan · kesilgan", "x".repeat(100)],
    ["↑", "Tashrifchidan", "40 ms · ikkilik · 3 B", "ikkilik, 3 B"],
    ["↑", "Tashrifchidan", "90 ms · yopilish · 5 B", "1000 bye"],
  ]);
  assert.equal(await text(page, "#ws-more"), "Xizmatdan yana 4 ta xabar");
  assert.equal(await page.locator("#ws-none").isHidden(), true);

  // an open WebSocket shows its messages as they pass
  const open = mock.visit(ids.shop, {
    method: "GET",
    path: "/live-ws",
    status: 101,
    done: false,
    websocket: { visitor: { messages: [], unlisted: 0, end: "capture" }, service: { messages: [], unlisted: 0, end: "capture" } },
  });
  await page.locator(`#req-rows tr[data-id="${open}"]`).click();
  await eventually(async () => assert.equal(await page.locator("#ws-none").isVisible(), true));
  const socket = mock.records.find((r) => r.id === open).websocket;
  socket.service.messages.push({ kind: "text", size: 4, text: "tick", code: 0, compressed: false, whole: true, ms: 500 });
  await eventually(async () => assert.deepEqual(await page.locator("#ws-list .ws-text").allTextContents(), ["tick"]));
  mock.finish(open, { status: 101 });
  socket.visitor.messages.push({ kind: "close", size: 2, text: "", code: 1001, compressed: false, whole: true, ms: 900 });
  await eventually(async () => assert.deepEqual(await page.locator("#ws-list .ws-text").allTextContents(), ["tick", "1001"]));
  // another request shows its parts again
  await page.locator(`#req-rows tr[data-id="${ids.ok}"]`).click();
  await eventually(async () => assert.equal(await page.locator("#tab-messages").isHidden(), true));
  assert.equal(await page.locator("#insp-part").isVisible(), true);
  assert.equal(await page.locator("#tab-response").getAttribute("aria-selected"), "true");
});

test("a tunnel row's traffic line and the QR dialog of its address", async (t) => {
  const { page } = await signedIn(t, {
    setup: (m) => {
      m.onlineDelay = null;
      const shop = m.addTunnel({ kind: "http", target: "3000", name: "shop" });
      m.start(shop);
      m.setOnline(shop);
      m.runner(shop).perMinute = [0, 0, 1, 3, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 1];
      m.addTunnel({ kind: "folder", target: "/srv/docs", name: "docs" });
      m.start(m.addTunnel({ kind: "tcp", target: "22", port: 20022 }));
    },
  });
  const shop = page.locator(".tunnel.state-online", { has: page.locator(".badge", { hasText: "Sayt" }) });
  await shop.waitFor();
  const spark = shop.locator("svg.spark");
  assert.equal(await spark.getAttribute("aria-label"), "So'nggi 15 daqiqada 7 so'rov");
  assert.equal((await spark.locator("polyline").getAttribute("points")).split(" ").length, 15);
  assert.equal(await page.locator(".tunnel.state-stopped svg.spark").count(), 0, "a stopped tunnel without traffic has none");
  assert.equal(await page.locator(".tunnel", { has: page.locator(".badge.kind-tcp") }).locator("svg.spark").count(), 0);
  assert.equal(await page.locator(".tunnel", { has: page.locator(".badge.kind-tcp") }).getByRole("button", { name: "QR kod" }).count(), 0);

  await shop.getByRole("button", { name: "QR kod" }).click();
  await page.locator("#qr").waitFor();
  assert.equal(await text(page, "#qr-address"), "https://shop.tunnel.example.com");
  assert.equal(await page.locator("#qr-code").getAttribute("aria-label"), "https://shop.tunnel.example.com manzilining QR kodi");
  assert.equal(await page.evaluate(() => document.activeElement.id), "qr-close");
  const code = await page.locator("#qr-code svg").evaluate((svg) => ({
    box: svg.getAttribute("viewBox"),
    white: svg.querySelector("rect").getAttribute("fill"),
    dark: svg.querySelector("path").getAttribute("fill"),
    text: svg.textContent,
  }));
  // a version 3 code (29 modules) of 4-unit modules inside a quiet zone of 4 modules
  assert.deepEqual(code, { box: "0 0 148 148", white: "white", dark: "black", text: "" });
  await page.keyboard.press("Escape");
  await page.locator("#qr").waitFor({ state: "hidden" });
});

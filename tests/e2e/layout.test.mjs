// The requests view and the editor at the window's own size and in narrower windows, against the
// mock control API: what a person must be able to read and reach without hunting for it.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launch } from "./browser.mjs";
import { eventually, watchProblems } from "./helpers.mjs";
import { startMock } from "./mock_api.mjs";

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser.close();
});

const LONG = "/api/v2/catalog/products/12345/variants?include=stock,prices&status/404";

// Two tunnels with rows, paths that differ only at their end, and a long-running one.
function setup(ids) {
  return (m) => {
    m.signIn();
    m.onlineDelay = null;
    ids.shop = m.addTunnel({ kind: "http", target: "3000", name: "shop" });
    ids.docs = m.addTunnel({ kind: "folder", target: "/srv/docs", name: "docs" });
    ids.slow = m.visit(ids.shop, { method: "GET", path: "/status/500", status: 500, ms: 123456 });
    ids.missing = m.visit(ids.shop, { method: "GET", path: "/status/404", status: 404, ms: 3 });
    ids.long = m.visit(ids.docs, { method: "POST", path: LONG, status: 200, ms: 999999 });
  };
}

async function open(t, { width = 1080, storage } = {}) {
  const ids = {};
  const server = await startMock();
  setup(ids)(server.mock);
  const page = await browser.context.newPage();
  const problems = watchProblems(page);
  t.after(async () => {
    await page.close();
    await server.close();
    assert.deepEqual(problems, [], "the page reported problems");
  });
  await page.setViewportSize({ width, height: 720 });
  await page.goto(server.url);
  if (storage !== undefined) {
    await page.evaluate((v) => (v === null ? localStorage.removeItem("split") : localStorage.setItem("split", v)), storage);
    await page.reload();
  }
  await page.locator("#app").waitFor();
  await page.locator(".nav", { hasText: "So'rovlar" }).click();
  await page.locator(`#req-rows tr[data-id="${ids.long}"]`).waitFor();
  return { page, ids, mock: server.mock };
}

// What a cell shows: its box, whether it is cut, and the text at its visible right end.
function cell(page, id, column) {
  return page.locator(`#req-rows tr[data-id="${id}"] td.${column}`).evaluate((td) => {
    const box = td.getBoundingClientRect();
    const range = document.createRange();
    range.selectNodeContents(td);
    const text = range.getBoundingClientRect();
    return {
      left: box.left,
      right: box.right,
      width: box.width,
      cut: td.scrollWidth > td.clientWidth,
      // the end of the text lies inside the cell
      endShown: text.right <= box.right + 1 && text.right >= box.left,
      title: td.title,
      shown: getComputedStyle(td).display !== "none",
    };
  });
}

test("with the inspector open the path keeps room and its end, and the ms shows six digits whole", async (t) => {
  for (const width of [1080, 800, 700]) {
    const { page, ids } = await open(t, { width, storage: null });
    await page.locator(`#req-rows tr[data-id="${ids.long}"]`).click();
    await page.locator("#inspector").waitFor();
    const viewport = page.viewportSize();
    const path = await cell(page, ids.long, "c-path");
    assert.ok(path.width >= 150, `${width}: the path column is ${path.width} px`);
    assert.ok(path.left >= 0 && path.right <= viewport.width, `${width}: the path column lies in the window`);
    assert.equal(path.title, LONG, `${width}: the tooltip holds the whole path`);
    assert.ok(path.cut, `${width}: the long path is cut`);
    assert.ok(path.endShown, `${width}: a cut path shows its end`);
    for (const id of [ids.slow, ids.long]) {
      const ms = await cell(page, id, "c-ms");
      assert.equal(ms.cut, false, `${width}: the ms of row ${id} is whole`);
      assert.ok(ms.right <= viewport.width, `${width}: the ms column lies in the window`);
    }
    const short = await cell(page, ids.missing, "c-path");
    assert.equal(short.cut, false, `${width}: /status/404 is whole`);
  }
});

test("the border between the table and the inspector moves by mouse and keys and is kept", async (t) => {
  const { page, ids } = await open(t, { width: 1080, storage: null });
  await page.locator(`#req-rows tr[data-id="${ids.long}"]`).click();
  await page.locator("#inspector").waitFor();
  const handle = page.locator("#split-handle");
  const tableWidth = () => page.locator(".table-box").evaluate((b) => b.getBoundingClientRect().width);
  const before = await tableWidth();
  const pathBefore = await cell(page, ids.long, "c-path");
  const box = await handle.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + 150, box.y + box.height / 2, { steps: 5 });
  await page.mouse.up();
  const dragged = await tableWidth();
  assert.ok(dragged > before + 120, `dragged from ${before} to ${dragged}`);
  const pathAfter = await cell(page, ids.long, "c-path");
  assert.ok(pathAfter.width > pathBefore.width + 40, `the path takes the room: ${pathBefore.width} → ${pathAfter.width}`);
  assert.ok((await cell(page, ids.long, "c-time")).shown, "a wider table shows the time again");

  await handle.focus();
  await page.keyboard.press("ArrowLeft");
  const keyed = await tableWidth();
  assert.ok(keyed < dragged, "the left arrow narrows the table");
  const kept = await page.evaluate(() => localStorage.getItem("split"));
  assert.ok(Number(kept) > 0.5 && Number(kept) <= 0.75, `kept ${kept}`);

  // far past the end the table stops at three quarters
  const moved = await handle.boundingBox();
  await page.mouse.move(moved.x + moved.width / 2, moved.y + moved.height / 2);
  await page.mouse.down();
  await page.mouse.move(1078, box.y + box.height / 2, { steps: 3 });
  await page.mouse.up();
  assert.equal(await page.evaluate(() => localStorage.getItem("split")), "0.75");

  await page.reload();
  await page.locator("#app").waitFor();
  await page.locator(".nav", { hasText: "So'rovlar" }).click();
  await page.locator(`#req-rows tr[data-id="${ids.long}"]`).click();
  await page.locator("#inspector").waitFor();
  const split = await page.locator("#split").evaluate((s) => s.getBoundingClientRect().width);
  assert.ok((await tableWidth()) > split * 0.7, "a new start opens with the kept share");
});

test("rows of several tunnels carry their tunnel's mark and name; rows of one tunnel none", async (t) => {
  const { page, ids, mock } = await open(t);
  const mark = (id) =>
    page.locator(`#req-rows tr[data-id="${id}"]`).evaluate((tr) => ({
      title: tr.title,
      colour: getComputedStyle(tr).getPropertyValue("--mark").trim(),
    }));
  const shop = await mark(ids.missing);
  const docs = await mark(ids.long);
  assert.equal(shop.title, "shop");
  assert.equal(docs.title, "docs");
  assert.ok(shop.colour && docs.colour && shop.colour !== docs.colour, `${shop.colour} / ${docs.colour}`);

  mock.records = mock.records.filter((r) => r.tunnel === ids.shop);
  await eventually(async () => assert.equal(await page.locator(`#req-rows tr[data-id="${ids.long}"]`).count(), 0));
  assert.deepEqual(await mark(ids.missing), { title: "", colour: "" });
});

test("the times: the whole beside the local service's part, each labelled", async (t) => {
  const { page, ids, mock } = await open(t);
  mock.records.find((r) => r.id === ids.slow).serviceMs = 120000;
  await page.locator(`#req-rows tr[data-id="${ids.slow}"]`).click();
  await eventually(async () =>
    assert.match(await page.locator("#insp-meta").textContent(), / · 500 · jami 123456 ms · xizmat 120000 ms · /),
  );
  assert.equal(await page.locator(`#req-rows tr[data-id="${ids.slow}"] td.c-ms`).getAttribute("title"), "jami 123456 ms · xizmat 120000 ms");
  assert.match(await page.locator("th.c-ms").getAttribute("title"), /birinchi baytidan javobning oxirgi baytigacha/);
});

test("the editor with many headers keeps whole names and its buttons in sight; the list scrolls inside", async (t) => {
  for (const width of [1080, 700]) {
    const { page, ids, mock } = await open(t, { width });
    const headers = [
      ["sec-ch-ua-platform", '"Linux"'],
      ["access-control-request-headers", "content-type, x-requested-with"],
      ["If-None-Match", 'W/"304-abcdef"'],
    ];
    for (let i = headers.length; i < 30; i++) headers.push([`X-Header-${i}`, `value ${i} `.repeat(6)]);
    const rec = mock.records.find((r) => r.id === ids.missing);
    rec.request.headers = headers;
    await page.locator(`#req-rows tr[data-id="${ids.missing}"]`).click();
    await page.locator("#replay-edit:not([disabled])").click();
    await page.locator("#editor").waitFor();
    const names = await page.locator("#ed-headers .ed-name").evaluateAll((inputs) =>
      inputs.map((i) => ({ value: i.value, cut: i.scrollWidth > i.clientWidth })),
    );
    assert.equal(names.length, 30);
    assert.deepEqual(names.filter((n) => n.cut).map((n) => n.value), [], `${width}: names cut`);
    for (const id of ["ed-send", "ed-cancel"]) {
      const box = await page.locator(`#${id}`).boundingBox();
      assert.ok(box && box.y >= 0 && box.y + box.height <= 720, `${width}: ${id} at ${box && box.y}`);
    }
    const fields = await page.locator("#ed-fields").evaluate((f) => ({ scroll: f.scrollHeight, client: f.clientHeight }));
    assert.ok(fields.scroll > fields.client, `${width}: the fields scroll inside the dialog`);
    await page.locator("#ed-cancel").click();
  }
});

test("in a narrower window a tunnel row keeps its addresses whole and puts its buttons under them", async (t) => {
  const { page, ids, mock } = await open(t, { width: 800 });
  mock.start(ids.shop);
  mock.setOnline(ids.shop);
  await page.locator('.nav[data-view="tunnels"]').click();
  const row = page.locator(`.tunnel.state-online[data-id="${ids.shop}"]`);
  await row.waitFor();
  const cut = await row.locator(".source, .addr").evaluateAll((spans) =>
    spans.filter((s) => s.scrollWidth > s.clientWidth).map((s) => s.textContent),
  );
  assert.deepEqual(cut, []);
  const addr = await row.locator(".addr").boundingBox();
  const stop = await row.locator(".actions").boundingBox();
  assert.ok(stop.y >= addr.y + addr.height, "the buttons stand under the addresses");
});

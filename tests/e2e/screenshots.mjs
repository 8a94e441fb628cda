// Screenshots of the real program's screens in light and dark, wide and narrow, for a person to
// look at: node tests/e2e/screenshots.mjs [out-folder]   (ZARNIK_BUILD: the build folder)

import { mkdir } from "node:fs/promises";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { launch } from "./browser.mjs";
import { startWorld, closeWorld, visit } from "./world.mjs";
import { browse, echoOverWebSocket } from "./helpers.mjs";

const out = process.argv[2] || join(dirname(fileURLToPath(import.meta.url)), "screenshots");
await mkdir(out, { recursive: true });

const looks = [];
// the window's own size, a narrower window, and one narrow enough to stack the requests view
for (const scheme of ["light", "dark"]) for (const width of [1080, 800, 700]) looks.push({ scheme, width });
const name = ({ scheme, width }, what) => join(out, `${what}-${scheme}-${width}.png`);
const shot = (page, look, what) => page.screenshot({ animations: "disabled", path: name(look, what) });

const world = await startWorld();
const browser = await launch();
try {
  const page = await browser.context.newPage();
  await page.emulateMedia({ reducedMotion: "reduce" });
  await page.goto(world.url);
  await page.locator("#login").waitFor();
  for (const look of looks) {
    await page.emulateMedia({ colorScheme: look.scheme });
    await page.setViewportSize({ width: look.width, height: 720 });
    await shot(page, look, "signin");
  }

  await page.locator("#other-server summary").click();
  await page.locator("#server").fill(world.server);
  await page.locator("#token").fill(world.token);
  await page.locator("#login-send").click();
  await page.locator("#app").waitFor();
  await page.locator("#view-tunnels.first-run").waitFor();
  for (const look of looks) {
    await page.emulateMedia({ colorScheme: look.scheme });
    await page.setViewportSize({ width: look.width, height: 720 });
    await shot(page, look, "first-run");
  }
  const make = async (fill) => {
    await fill();
    await page.locator("#send").click();
    await page.waitForFunction(() => document.getElementById("target").value === "");
  };
  await make(async () => {
    await page.locator("#target").fill(String(world.sitePort));
    await page.locator("#name").fill("shop");
    await page.locator("#toggle-auth").click();
    await page.locator("#auto").check();
  });
  await make(async () => {
    await page.locator("label.kind", { hasText: "Papka" }).click();
    await page.locator("#target").fill(world.folder);
  });
  await make(async () => {
    await page.locator("label.kind", { hasText: "TCP" }).click();
    await page.locator("#target").fill("22");
  });
  await make(async () => {
    await page.locator("label.kind", { hasText: "Sayt" }).click();
    await page.locator("#target").fill(String(world.sitePort));
    await page.locator("#name").fill("live");
  });
  await page.waitForFunction(() => document.querySelectorAll(".tunnel.state-online").length === 4);
  const state = await page.evaluate(() => fetch("/api/state").then((r) => r.json()));
  const shop = state.tunnels.find((t) => t.name === "shop");
  const docs = state.tunnels.find((t) => t.kind === "folder");
  const live = state.tunnels.find((t) => t.name === "live");
  // a browser on the site without a password: the page, its files and a WebSocket echo
  const tab = await browse(browser.context, live.url);
  await echoOverWebSocket(tab);
  await tab.close();
  const auth = { Authorization: `Basic ${Buffer.from(shop.auth).toString("base64")}` };
  await visit(shop.url, { path: "/", headers: auth });
  await visit(shop.url, {
    method: "POST",
    path: "/api/orders?draft=1",
    headers: { ...auth, "Content-Type": "application/json" },
    body: '{"items":[{"sku":"A-17","qty":2},{"sku":"B-3","qty":1}],"note":"eshik oldiga","total":12345678901234567890}',
  });
  await visit(shop.url, { method: "DELETE", path: "/api/orders/977", headers: auth });
  await visit(docs.url, { path: "/notes.txt" });
  await visit(docs.url, { path: "/hisobot-2024.pdf" });
  await visit(shop.url, { path: "/no/such/page", headers: auth });
  // a browser's many headers, for the editor
  const many = { ...auth, "sec-ch-ua-platform": '"Linux"', "access-control-request-headers": "content-type" };
  for (let i = 0; i < 26; i++) many[`X-Header-${i}`] = `value ${i} `.repeat(4).trim();
  await visit(shop.url, { path: "/api/echo?headers=30", headers: many });
  await page.locator(".nav", { hasText: "So'rovlar" }).click();
  await page.waitForFunction(() => document.querySelectorAll("#req-rows tr").length === 12);
  const manyHeaders = page.locator("#req-rows tr", { has: page.locator("td.c-path", { hasText: "/api/echo?headers=30" }) });
  const orders = page.locator("#req-rows tr", { has: page.locator("td.c-path", { hasText: "/api/orders?draft=1" }) });
  const socket = page.locator("#req-rows tr", { has: page.locator("td.c-path", { hasText: /^\/ws$/ }) });
  const openOrders = async () => {
    await orders.click();
    await page.locator("#insp-line", { hasText: "/api/orders?draft=1" }).waitFor();
    await page.locator("#tab-response").click();
  };
  await openOrders();

  for (const look of looks) {
    await page.emulateMedia({ colorScheme: look.scheme });
    await page.setViewportSize({ width: look.width, height: 720 });
    await page.locator('.nav[data-view="tunnels"]').click();
    await page.locator("#target").blur();
    await shot(page, look, "tunnels");
    await page.locator(".tunnel.state-online .icon-button[title='QR kod']").first().click();
    await page.locator("#qr").waitFor();
    await shot(page, look, "qr");
    await page.locator("#qr-close").click();
    await page.locator('.nav[data-view="requests"]').click();
    await page.locator("#f-status").selectOption("2");
    await shot(page, look, "requests");
    await page.locator("#replay-edit").click();
    await page.locator("#editor").waitFor();
    await shot(page, look, "replay-editor");
    await page.locator("#ed-cancel").click();
    await page.locator("#f-status").selectOption("");
    await manyHeaders.click();
    await page.locator("#insp-line", { hasText: "/api/echo?headers=30" }).waitFor();
    await page.locator("#replay-edit").click();
    await page.locator("#editor").waitFor();
    await shot(page, look, "editor-30-headers");
    await page.locator("#ed-cancel").click();
    await socket.click();
    await page.locator("#tab-messages").click();
    await page.locator("#ws-list li").first().waitFor();
    await shot(page, look, "websocket");
    await openOrders();
    await page.locator('.nav[data-view="settings"]').click();
    await page.locator("#s-token").filter({ hasText: "••" }).waitFor();
    await shot(page, look, "settings");
    await page.locator('.nav[data-view="tunnels"]').click();
    await page.locator(".tunnel .icon-button[title='Tahrirlash']").first().click();
    await shot(page, look, "editing");
    await page.locator("#delete").click();
    await page.locator("#ask").waitFor();
    await shot(page, look, "dialog");
    await page.keyboard.press("Escape");
    await page.locator("#cancel").click();
  }
} finally {
  await browser.close();
  await closeWorld(world);
}
console.log(`screenshots in ${out}`);

// Screenshots of the main screens in light and dark, wide and narrow, for a person to look at:
// node tests/e2e/screenshots.mjs [out-folder]

import { mkdir } from "node:fs/promises";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { launch } from "./browser.mjs";
import { startMock } from "./mock_api.mjs";
import { sampleData } from "./sample_data.mjs";

const out = process.argv[2] || join(dirname(fileURLToPath(import.meta.url)), "screenshots");
await mkdir(out, { recursive: true });

const browser = await launch();
try {
  for (const scheme of ["light", "dark"]) {
    for (const width of [1080, 700]) {
      const started = await startMock();
      const page = await browser.context.newPage();
      await page.emulateMedia({ colorScheme: scheme, reducedMotion: "reduce" });
      await page.setViewportSize({ width, height: 720 });
      const name = (what) => join(out, `${what}-${scheme}-${width}.png`);

      await page.goto(started.url);
      await page.locator("#login").waitFor();
      await page.screenshot({ animations: "disabled", path: name("signin") });

      const ids = sampleData(started.mock);
      await page.locator("#token").fill("zk_live_4f9c2e71b0a8d3c6");
      await page.locator("#login-send").click();
      await page.locator("#app").waitFor();
      for (const id of ids.online) started.mock.setOnline(id);
      await page.locator(".tunnel.state-online").first().waitFor();
      await page.locator("#target").blur();
      await page.screenshot({ animations: "disabled", path: name("tunnels") });

      await page.locator('.nav[data-view="requests"]').click();
      await page.locator("#req-rows tr").nth(1).click();
      await page.locator("#inspector:not([hidden])").waitFor();
      await page.locator("#tab-response").click();
      await page.screenshot({ animations: "disabled", path: name("requests") });

      await page.locator('.nav[data-view="settings"]').click();
      await page.locator("#s-token").filter({ hasText: "••" }).waitFor();
      await page.screenshot({ animations: "disabled", path: name("settings") });

      await page.locator('.nav[data-view="tunnels"]').click();
      await page.locator(".tunnel .icon-button[title='Tahrirlash']").first().click();
      await page.screenshot({ animations: "disabled", path: name("editing") });
      await page.locator("#delete").click();
      await page.locator("#ask").waitFor();
      await page.screenshot({ animations: "disabled", path: name("dialog") });
      await page.keyboard.press("Escape");

      await page.close();
      await started.close();
    }
  }
} finally {
  await browser.close();
}
console.log(`screenshots in ${out}`);

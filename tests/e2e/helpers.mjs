// Small helpers shared by the page tests.

// Waits until the check holds (or fails with its last error after `ms`).
export async function eventually(check, ms = 8000) {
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

export const text = (page, selector) => page.locator(selector).textContent();
export const value = (page, selector) => page.locator(selector).inputValue();
export const activeId = (page) =>
  page.evaluate(() => document.activeElement && document.activeElement.id);

// Collects the page's script errors and content-security-policy breaches as they happen.
export function watchProblems(page) {
  const problems = [];
  page.on("pageerror", (err) => problems.push(`page error: ${err.message}`));
  page.on("console", (msg) => {
    if (msg.type() === "error" && !msg.text().startsWith("Failed to load resource")) problems.push(msg.text());
  });
  return problems;
}

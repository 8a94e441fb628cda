// Small helpers shared by the page tests.
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);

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

// What an HTTP Archive needs to load: the fields HAR 1.2 requires, with their types, and the
// objects that Chromium's importer reads without checking (it fails on a missing one). Returns
// one line per fault.
const HAR_FIELDS = {
  log: { version: "string", creator: "object", entries: "array" },
  creator: { name: "string", version: "string" },
  entry: { startedDateTime: "date", time: "number", request: "object", response: "object", cache: "object", timings: "object" },
  request: {
    method: "string", url: "url", httpVersion: "string", cookies: "array", headers: "pairs", queryString: "pairs",
    headersSize: "number", bodySize: "number",
  },
  postData: { mimeType: "string", text: "string" },
  response: {
    status: "number", statusText: "string", httpVersion: "string", cookies: "array", headers: "pairs", content: "object",
    redirectURL: "string", headersSize: "number", bodySize: "number",
  },
  content: { size: "number", mimeType: "string" },
  timings: { send: "number", wait: "number", receive: "number" },
};

function fieldFaults(where, value, fields) {
  if (!value || typeof value !== "object" || Array.isArray(value)) return [`${where} is not an object`];
  const faults = [];
  for (const [key, type] of Object.entries(fields)) {
    const v = value[key];
    const ok = {
      string: () => typeof v === "string",
      number: () => typeof v === "number" && Number.isFinite(v),
      object: () => v !== null && typeof v === "object" && !Array.isArray(v),
      array: () => Array.isArray(v),
      pairs: () => Array.isArray(v) && v.every((p) => typeof p.name === "string" && typeof p.value === "string"),
      date: () => typeof v === "string" && !Number.isNaN(Date.parse(v)) && /T\d\d:\d\d/.test(v),
      url: () => typeof v === "string" && URL.canParse(v),
    }[type];
    if (!ok()) faults.push(`${where}.${key} is not ${type}: ${JSON.stringify(v)}`);
  }
  return faults;
}

export function harFaults(har) {
  const log = har && har.log;
  const faults = fieldFaults("log", log, HAR_FIELDS.log);
  if (faults.length) return faults;
  if (log.version !== "1.2") faults.push(`log.version is ${log.version}`);
  faults.push(...fieldFaults("log.creator", log.creator, HAR_FIELDS.creator));
  log.entries.forEach((entry, i) => {
    const at = `entries[${i}]`;
    const own = fieldFaults(at, entry, HAR_FIELDS.entry);
    faults.push(...own);
    if (own.length) return;
    for (const part of ["request", "response", "timings"]) faults.push(...fieldFaults(`${at}.${part}`, entry[part], HAR_FIELDS[part]));
    if (entry.request.postData !== undefined) faults.push(...fieldFaults(`${at}.request.postData`, entry.request.postData, HAR_FIELDS.postData));
    if (entry.response.content) faults.push(...fieldFaults(`${at}.response.content`, entry.response.content, HAR_FIELDS.content));
  });
  return faults;
}

// The HAR 1.2 schema made strict: an object holds only the fields HAR names, and fields of its
// own whose names begin with "_".
function strictSchema(schema) {
  if (Array.isArray(schema)) return schema.map(strictSchema);
  if (!schema || typeof schema !== "object") return schema;
  const out = Object.fromEntries(Object.entries(schema).map(([k, v]) => [k, strictSchema(v)]));
  if (out.properties && out.type !== "array") Object.assign(out, { additionalProperties: false, patternProperties: { "^_": {} } });
  return out;
}

let strictHar;
function strictHarValidator() {
  if (!strictHar) {
    const Ajv = require("ajv");
    const ajv = new Ajv({ allErrors: true });
    ajv.addMetaSchema(require("ajv/lib/refs/json-schema-draft-06.json"));
    ajv.addSchema(Object.values(require("har-schema")).map(strictSchema));
    strictHar = ajv.getSchema("har.json");
  }
  return strictHar;
}

// What HAR readers that check the schema refuse: har-validator's faults, then those of the strict
// schema. One line per fault.
export async function harSchemaFaults(har) {
  const line = (from) => (e) => `${from}: ${e.dataPath ?? ""} ${e.message}${e.params?.additionalProperty ? ` (${e.params.additionalProperty})` : ""}`;
  const faults = [];
  await require("har-validator").har(har).catch((err) => faults.push(...(err.errors ?? [err]).map(line("har-validator"))));
  const strict = strictHarValidator();
  if (!strict(har)) faults.push(...strict.errors.map(line("strict")));
  return faults;
}

// A browser page on a tunnel of the sample site, once the page and its three files are in.
export async function browse(context, url) {
  const tab = await context.newPage();
  await tab.goto(`${url}/`);
  await tab.locator("#ran").filter({ hasText: /\d/ }).waitFor();
  await tab.locator("img").evaluate((img) => img.decode());
  return tab;
}

// From that page, a WebSocket to the site's echo that sends a text and a binary message, each
// after the echo of the one before, then closes; resolves with what came back.
export const echoOverWebSocket = (tab) =>
  tab.evaluate(
    () =>
      new Promise((resolve, reject) => {
        const ws = new WebSocket(`ws://${location.host}/ws`);
        ws.binaryType = "arraybuffer";
        const got = [];
        ws.onopen = () => ws.send("hello");
        ws.onmessage = (e) => {
          got.push(typeof e.data === "string" ? e.data : [...new Uint8Array(e.data)].join(","));
          if (got.length === 1) ws.send(new Uint8Array([1, 2, 3]));
          else ws.close(1000, "done");
        };
        ws.onclose = (e) => resolve({ got, code: e.code });
        ws.onerror = () => reject(new Error("the WebSocket failed"));
      }),
  );

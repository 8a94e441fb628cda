// The Windows program under Wine, whole: with no WebView2 there, each show opens the address of
// app.json in the user's browser (Wine hands it to xdg-open, which a stand-in here records); its
// page behind the guard, signing in to the native devserver over http and over https, a web-site
// tunnel to the native sample site that a visitor gets byte for byte, a folder tunnel that serves
// a file and refuses ".."; a second start, the page's quit, and the message box of a broken
// settings file. Started by with-devservers.sh (the servers) with ZARNIK_PROGRAM, ZARNIK_PRESS_OK
// and ZARNIK_NATIVE_BUILD set.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtemp, mkdir, writeFile, rm, readFile, symlink, chmod, access } from "node:fs/promises";
import { request as httpRequest } from "node:http";
import { request as httpsRequest } from "node:https";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const program = process.env.ZARNIK_PROGRAM;
const pressOK = process.env.ZARNIK_PRESS_OK;
const nativeBuild = process.env.ZARNIK_NATIVE_BUILD;
const token = process.env.ZARNIK_TLS_TOKEN;
const plainServer = process.env.ZARNIK_PLAIN_SERVER;
const tlsServer = process.env.ZARNIK_TLS_SERVER;
const ca = await readFile(join(here, "..", "support", "certs", "ca.pem"));

const procs = [];
let app;
let share;
let bin; // the stand-in browser, first on the programs' PATH
let opened; // where it records each address it is given
let settings; // the program's settings folder in the prefix's user profile

// Starts a program and resolves with the match of `pattern` on its first line of output.
function start(file, args, pattern) {
  return new Promise((resolve, reject) => {
    const child = spawn(file, args, { stdio: ["ignore", "pipe", "pipe"] });
    procs.push(child);
    let out = "";
    let err = "";
    child.stderr.on("data", (d) => (err += d));
    child.stdout.on("data", (d) => {
      out += d;
      const line = out.split(/\r?\n/).find((l) => pattern.test(l));
      if (line) resolve({ child, match: line.match(pattern) });
    });
    child.once("exit", (code) => reject(new Error(`${file} ended with ${code}: ${out}${err}`)));
  });
}

// One request; the answer's body as bytes.
function fetchRaw(url, { method = "GET", headers = {}, body, host } = {}) {
  const u = new URL(url);
  const send = u.protocol === "https:" ? httpsRequest : httpRequest;
  return new Promise((resolve, reject) => {
    const req = send(
      {
        host: "127.0.0.1", port: u.port, method, path: u.pathname + u.search, ca,
        servername: "localhost", // the test certificate's name; the Host header names the tunnel
        headers: { Host: host ? new URL(host).host : u.host, Connection: "close", ...headers },
      },
      (res) => {
        const parts = [];
        res.on("data", (d) => parts.push(d));
        res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(parts) }));
      },
    );
    req.on("error", reject);
    req.end(body);
  });
}

async function eventually(check, what) {
  for (let i = 0; i < 300; i++) {
    const value = await check();
    if (value) return value;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`never happened: ${what}`);
}

let origin;
let cookie;
const api = async (method, path, body) => {
  const res = await fetchRaw(origin + path, {
    method,
    headers: { Cookie: cookie, ...(body ? { "Content-Type": "application/json" } : {}) },
    body: body ? JSON.stringify(body) : undefined,
  });
  return { status: res.status, json: JSON.parse(res.body.toString() || "null") };
};

before(async () => {
  share = await mkdtemp(join(tmpdir(), "zarnik-win-share-"));
  await mkdir(join(share, "docs"));
  await writeFile(join(share, "docs", "notes.txt"), "notes from windows\n");
  await writeFile(join(share, "secret.txt"), "outside the share\n");
  // Links of the host, which Wine follows without showing them as links: the closest it comes
  // to links and junctions that lead out of a shared folder.
  await symlink(join(share, "secret.txt"), join(share, "docs", "leak.txt"));
  await symlink(share, join(share, "docs", "up"));
  settings = join(process.env.WINEPREFIX, "drive_c", "users", process.env.USER || "root", ".tunnel");
  await rm(settings, { recursive: true, force: true });
  bin = await mkdtemp(join(tmpdir(), "zarnik-win-bin-"));
  opened = join(bin, "opened.txt");
  await writeFile(join(bin, "xdg-open"), `#!/bin/sh\necho "$1" >> "${opened}"\n`);
  await chmod(join(bin, "xdg-open"), 0o755);

  const site = await start(join(nativeBuild, "tools", "sample-site", "zarnik-sample-site"), ["127.0.0.1:0"],
    /^sample site on http:\/\/127\.0\.0\.1:(\d+)$/);
  app = { child: run(program), site: Number(site.match[1]) };
  app.url = await eventually(async () => {
    const text = await readFile(join(settings, "app.json"), "utf8").catch(() => "");
    return text && JSON.parse(text).url;
  }, "app.json names the page");
  origin = new URL(app.url).origin;
});

// Runs a Windows program under Wine with the stand-in browser; `exited` resolves with its code.
function run(file, args = []) {
  const env = { ...process.env, PATH: `${bin}:${process.env.PATH}` };
  const child = spawn(join(here, "wine-run.sh"), [file, ...args], { stdio: ["ignore", "pipe", "ignore"], env });
  procs.push(child);
  child.out = "";
  child.stdout.on("data", (d) => (child.out += d));
  child.exited = new Promise((resolve) => child.once("exit", resolve));
  return child;
}

// The addresses the stand-in browser was given, once there are `count` of them.
function openedAddresses(count) {
  return eventually(async () => {
    const lines = (await readFile(opened, "utf8").catch(() => "")).split("\n").filter(Boolean);
    return lines.length >= count && lines;
  }, `the browser asked ${count} times`);
}

// A watchdog, not a pause: a program that never ends fails here instead of at the suite's limit.
async function exitCode(child, what) {
  let watchdog;
  const stuck = new Promise((resolve) => (watchdog = setTimeout(() => resolve(`${what} still runs after 30 s`), 30000)));
  const code = await Promise.race([child.exited, stuck]);
  clearTimeout(watchdog);
  return code;
}

after(async () => {
  for (const p of procs.reverse()) if (p.exitCode === null) p.kill("SIGTERM");
  await rm(share, { recursive: true, force: true });
  await rm(bin, { recursive: true, force: true });
});

test("with no WebView2, the start opens the address of app.json in the browser", async () => {
  assert.deepEqual(await openedAddresses(1), [app.url]);
});

test("the page is behind the guard", async () => {
  assert.equal((await fetchRaw(origin + "/")).status, 401);
  const wrongHost = await fetchRaw(origin + "/", { headers: { Host: "localhost" } });
  assert.equal(wrongHost.status, 403);
  const entry = await fetchRaw(app.url);
  assert.equal(entry.status, 303);
  cookie = entry.headers["set-cookie"][0].split(";")[0];
  const page = await fetchRaw(origin + "/", { headers: { Cookie: cookie } });
  assert.equal(page.status, 200);
  assert.match(page.body.toString(), /<html/i);
});

for (const [scheme, server] of [["http", () => plainServer], ["https", () => tlsServer]]) {
  test(`signed in over ${scheme}, a visitor gets the sample site byte for byte`, async () => {
    const host = scheme === "https" ? "localhost" : "127.0.0.1";
    const address = `${scheme}://${host}:${server().split(":")[1]}`;
    const login = await api("POST", "/api/login", { server: address, token });
    assert.equal(login.status, 200, JSON.stringify(login.json));
    const made = await api("POST", "/api/tunnels", { kind: "http", target: String(app.site), start: true });
    assert.equal(made.status, 200, JSON.stringify(made.json));
    const online = await eventually(async () => {
      const t = (await api("GET", "/api/state")).json.tunnels.find((x) => x.id === made.json.id);
      assert.equal(t.error, "", t.error);
      return t.state === "online" && t;
    }, "the tunnel comes online");
    const direct = await fetchRaw(`http://127.0.0.1:${app.site}/`);
    const visited = await fetchRaw(`${scheme}://127.0.0.1:${server().split(":")[1]}/`, { host: online.url });
    assert.equal(visited.status, 200);
    assert.ok(visited.body.equals(direct.body), "the visitor's bytes differ from the site's");
    assert.equal((await api("POST", `/api/tunnels/${made.json.id}/delete`)).status, 200);
  });
}

test("a folder tunnel serves a file and refuses every way out", async () => {
  const folder = "Z:" + join(share, "docs").replaceAll("/", "\\");
  const made = await api("POST", "/api/tunnels", { kind: "folder", target: folder, start: true });
  assert.equal(made.status, 200, JSON.stringify(made.json));
  const online = await eventually(async () => {
    const t = (await api("GET", "/api/state")).json.tunnels.find((x) => x.id === made.json.id);
    return t.state === "online" && t;
  }, "the folder tunnel comes online");
  const base = `https://127.0.0.1:${tlsServer.split(":")[1]}`;
  const file = await fetchRaw(base + "/notes.txt", { host: online.url });
  assert.equal(file.status, 200);
  assert.equal(file.body.toString(), "notes from windows\n");
  for (const path of ["/../secret.txt", "/..%2fsecret.txt", "/..%5csecret.txt", "/leak.txt", "/up/secret.txt"]) {
    const out = await fetchRaw(base + path, { host: online.url });
    assert.notEqual(out.status, 200, path);
    assert.ok(!out.body.toString().includes("outside the share"), path);
  }
});

test("a show opens the browser again, and so does a second start, which ends with code 0", async () => {
  assert.equal((await api("POST", "/api/show")).status, 200);
  assert.deepEqual(await openedAddresses(2), [app.url, app.url]);
  assert.equal(await exitCode(run(program), "the second start"), 0);
  assert.deepEqual(await openedAddresses(3), [app.url, app.url, app.url]);
});

test("quitting from the page ends the program with code 0 and removes app.json", async () => {
  assert.equal((await api("POST", "/api/quit")).status, 200);
  assert.equal(await exitCode(app.child, "the program"), 0);
  await assert.rejects(access(join(settings, "app.json")));
});

test("a broken config.json shows in a message box captioned Zarnik, and its OK ends with code 1", async () => {
  await writeFile(join(settings, "config.json"), "{broken");
  const broken = run(program);
  const helper = run(pressOK, ["Zarnik"]);
  assert.equal(await exitCode(helper, "the message box helper"), 0, "no message box captioned Zarnik");
  assert.match(helper.out, /config\.json/);
  assert.equal(await exitCode(broken, "the program with a broken config.json"), 1);
  await rm(join(settings, "config.json"));
});

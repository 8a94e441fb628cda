// The real programs for the page tests: Zarnik itself with a fresh home folder, the devserver as
// its tunnel server, and the sample site as the local service to publish. Visitors of public
// addresses are sent from Node to the devserver with the tunnel's Host.

import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { mkdtemp, rm, mkdir, writeFile } from "node:fs/promises";
import { request } from "node:http";
import { connect } from "node:net";
import { randomBytes } from "node:crypto";
import { tmpdir } from "node:os";
import { join, dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));

export const buildDir = resolve(process.env.ZARNIK_BUILD || join(here, "..", "..", "build", "debug"));
export const binaries = {
  zarnik: join(buildDir, "src", "app", "zarnik"),
  devserver: join(buildDir, "tools", "devserver", "zarnik-devserver"),
  site: join(buildDir, "tools", "sample-site", "zarnik-sample-site"),
};

// Ports that the program's port discovery probes; the sample site takes the first free one.
const SITE_PORTS = [5173, 3001, 4000, 5000, 8000, 9000, 8080, 3000];

// Starts a program and resolves with the match of `pattern` on its first line of output; fails
// when the program ends first.
function startProgram(file, args, env, pattern) {
  return new Promise((resolvePromise, reject) => {
    const child = spawn(file, args, { env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "pipe"] });
    let out = "";
    let err = "";
    const ended = new Promise((done) => child.once("exit", (code, signal) => done(code ?? signal)));
    child.stderr.on("data", (d) => {
      err += d;
      if (process.env.ZARNIK_E2E_STDERR) process.stderr.write(d);
    });
    child.stdout.on("data", (d) => {
      out += d;
      const nl = out.indexOf("\n");
      if (nl < 0) return;
      const match = out.slice(0, nl).match(pattern);
      if (match) resolvePromise({ child, match, ended });
      else reject(new Error(`${file}: unexpected first line ${JSON.stringify(out.slice(0, nl))}`));
    });
    child.once("exit", (code) => {
      if (code && !child.stopping) process.stderr.write(`${file} ended with ${code}:\n${err}\n`);
    });
    child.once("error", reject);
    child.once("exit", (code) => reject(new Error(`${file} ended with ${code}: ${err.trim()}`)));
  });
}

async function stop(proc) {
  if (!proc || proc.child.exitCode !== null || proc.child.signalCode !== null) return proc && proc.ended;
  proc.child.stopping = true;
  proc.child.kill("SIGTERM");
  return proc.ended;
}

export async function startWorld({ token = "tok_e2e_5d1c9a7b3f28" } = {}) {
  for (const [name, file] of Object.entries(binaries)) {
    if (!existsSync(file)) throw new Error(`${name} is missing at ${file}: build it first (see run-page-tests.sh)`);
  }
  const home = await mkdtemp(join(tmpdir(), "zarnik-home-"));
  const share = await mkdtemp(join(tmpdir(), "zarnik-share-"));
  await mkdir(join(share, "docs"));
  await writeFile(join(share, "docs", "index.html"), "<h1>shared</h1>\n");
  await writeFile(join(share, "docs", "notes.txt"), "notes\n");

  const world = { home, folder: join(share, "docs"), token, procs: [] };
  try {
    let site;
    for (const port of SITE_PORTS) {
      try {
        site = await startProgram(binaries.site, [`127.0.0.1:${port}`], {}, /^sample site on http:\/\/127\.0\.0\.1:(\d+)$/);
        break;
      } catch {
        // taken; try the next one
      }
    }
    if (!site) throw new Error(`no free port for the sample site among ${SITE_PORTS.join(", ")}`);
    world.procs.push(site);
    world.sitePort = Number(site.match[1]);

    // Ten public TCP ports, spread by process id so that parallel runs rarely meet.
    const from = 31000 + (process.pid % 300) * 10;
    world.portFrom = from;
    world.portTo = from + 9;
    const dev = await startProgram(
      binaries.devserver,
      [
        "--listen", "127.0.0.1:0",
        "--token", token,
        "--name", `${token}=blog`,
        "--domain", `${token}=app.example.test`,
        "--ports", `${from}-${from + 9}`,
        "--latest", "1.2.0",
      ],
      {},
      /^listening on 127\.0\.0\.1:(\d+) \(server address (\S+), root (\S+)\)$/,
    );
    world.procs.push(dev);
    world.devPort = Number(dev.match[1]);
    world.server = dev.match[2];
    world.root = dev.match[3];

    const app = await startProgram(binaries.zarnik, [], { HOME: home }, /^Zarnik: (http:\/\/127\.0\.0\.1:\d+\/\?key=[A-Z2-7]+)$/);
    world.procs.push(app);
    world.app = app;
    world.url = app.match[1];
    world.origin = new URL(world.url).origin;
  } catch (err) {
    await closeWorld(world);
    throw err;
  }
  return world;
}

export async function closeWorld(world) {
  for (const proc of world.procs.reverse()) await stop(proc);
  await rm(world.home, { recursive: true, force: true });
  await rm(dirname(world.folder), { recursive: true, force: true });
}

// One visitor request to a public address ("http://name.localhost:PORT"), sent to the
// devserver with that Host; the path goes out exactly as given.
export function visit(url, { method = "GET", path = "/", headers = {}, body } = {}) {
  const address = new URL(url);
  return new Promise((resolvePromise, reject) => {
    const req = request(
      { host: "127.0.0.1", port: address.port, method, path, headers: { Host: address.host, Connection: "close", ...headers } },
      (res) => {
        let text = "";
        res.setEncoding("utf8");
        res.on("data", (d) => {
          text += d;
        });
        res.on("end", () => resolvePromise({ status: res.statusCode, headers: res.headers, body: text }));
      },
    );
    req.on("error", reject);
    req.end(body);
  });
}

// A plain HTTP request over a raw TCP connection to a public TCP port.
export function visitTCP(port, path = "/") {
  return new Promise((resolvePromise, reject) => {
    const socket = connect({ host: "127.0.0.1", port }, () => {
      socket.write(`GET ${path} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nConnection: close\r\n\r\n`);
    });
    let text = "";
    socket.setEncoding("utf8");
    socket.on("data", (d) => {
      text += d;
    });
    socket.on("end", () => resolvePromise(text));
    socket.on("error", reject);
  });
}

// A visitor's WebSocket to a public address: the upgrade, one text message and its echo, then
// a close and its answer. Resolves with the upgrade's status and the texts that came back.
export function visitWebSocket(url, { path = "/ws", headers = {}, text = "hi" } = {}) {
  const address = new URL(url);
  const frame = (opcode, payload) => {
    const mask = randomBytes(4);
    const masked = Buffer.from(payload).map((b, i) => b ^ mask[i % 4]);
    return Buffer.concat([Buffer.from([0x80 | opcode, 0x80 | payload.length]), mask, masked]);
  };
  return new Promise((resolvePromise, reject) => {
    const socket = connect({ host: "127.0.0.1", port: address.port }, () => {
      const lines = [
        `GET ${path} HTTP/1.1`, `Host: ${address.host}`, "Upgrade: websocket", "Connection: Upgrade",
        `Sec-WebSocket-Key: ${randomBytes(16).toString("base64")}`, "Sec-WebSocket-Version: 13",
        ...Object.entries(headers).map(([name, value]) => `${name}: ${value}`),
      ];
      socket.write(`${lines.join("\r\n")}\r\n\r\n`);
    });
    let data = Buffer.alloc(0);
    let status = 0;
    const got = [];
    socket.on("data", (chunk) => {
      data = Buffer.concat([data, chunk]);
      if (!status) {
        const end = data.indexOf("\r\n\r\n");
        if (end < 0) return;
        status = Number(data.subarray(0, end).toString("latin1").split(" ")[1]);
        data = data.subarray(end + 4);
        if (status !== 101) return socket.end();
        socket.write(frame(1, Buffer.from(text)));
      }
      // the echo's frames are short and unmasked
      while (data.length >= 2 && data.length >= 2 + (data[1] & 0x7f)) {
        const opcode = data[0] & 0x0f;
        const payload = data.subarray(2, 2 + (data[1] & 0x7f));
        data = data.subarray(2 + payload.length);
        if (opcode === 1) {
          got.push(payload.toString("utf8"));
          socket.write(frame(8, Buffer.from([0x03, 0xe8])));
        } else if (opcode === 8) {
          socket.end();
        }
      }
    });
    socket.on("close", () => resolvePromise({ status, got }));
    socket.on("error", reject);
  });
}

// "Copy as curl" without a browser: every quoted value is read back as one argument, by a real
// POSIX shell and by a model of cmd.exe and the C runtime's argument parser.

import { test } from "node:test";
import assert from "node:assert/strict";
import { execFile, execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { gzipSync } from "node:zlib";
import { shellQuote, cmdQuote, curlCommand, curlRefusal, printfFormat, onWindows } from "../../src/control/page/curl.js";

// The words a POSIX shell makes of a command line that starts with "curl".
function shellWords(line) {
  assert.ok(line.startsWith("curl "), line);
  const out = execFileSync("sh", ["-c", `printf '%s\\0' ${line.slice(5)}`]).toString("utf8");
  return out.split("\0").slice(0, -1);
}

// What cmd.exe leaves of a typed line (percent expansion as on the command line, carets,
// quotes), then the words the C runtime of curl.exe makes of that. A metacharacter that cmd
// would act on fails, as does a line feed that would end the command.
const ENV = { PATH: "C:\\Windows", HOME: "C:\\Users\\u", X: "expanded" };

function cmdExpand(line) {
  let out = "";
  let i = 0;
  while (i < line.length) {
    const end = line[i] === "%" ? line.indexOf("%", i + 1) : -1;
    if (end < 0) {
      out += line[i++];
      continue;
    }
    const name = line.slice(i + 1, end).toUpperCase();
    if (name && ENV[name] !== undefined) {
      out += ENV[name];
      i = end + 1;
    } else {
      // an undefined name stays, and its closing % may open the next one
      out += line.slice(i, end);
      i = end;
    }
  }
  return out;
}

function cmdPhase(line) {
  let out = "";
  let quoted = false;
  for (let i = 0; i < line.length; i++) {
    const c = line[i];
    if (c === '"') quoted = !quoted;
    if (c === "\n" && quoted) throw new Error("a line feed inside quotes ends the command");
    if (quoted || c === '"') {
      out += c;
    } else if (c === "^") {
      // caret, line feed: the line goes on and its first character is taken as it is
      if (line[i + 1] === "\n") i++;
      out += line[++i] ?? "";
    } else if ("&|<>\n".includes(c)) {
      throw new Error(`cmd acts on ${JSON.stringify(c)}`);
    } else {
      out += c;
    }
  }
  return out;
}

function runtimeWords(s) {
  const words = [];
  let word = null;
  let quoted = false;
  let i = 0;
  while (i < s.length) {
    const c = s[i];
    if (c === "\\") {
      let n = 0;
      while (s[i + n] === "\\") n++;
      word ??= "";
      if (s[i + n] === '"') {
        word += "\\".repeat(n >> 1);
        if (n % 2) word += '"';
        i += n + (n % 2);
      } else {
        word += "\\".repeat(n);
        i += n;
      }
    } else if (c === '"') {
      word ??= "";
      if (quoted && s[i + 1] === '"') {
        word += '"';
        i += 2;
      } else {
        quoted = !quoted;
        i++;
      }
    } else if ((c === " " || c === "\t") && !quoted) {
      if (word !== null) words.push(word);
      word = null;
      i++;
    } else {
      word = (word ?? "") + c;
      i++;
    }
  }
  if (word !== null) words.push(word);
  return words;
}

const cmdWords = (line) => runtimeWords(cmdPhase(cmdExpand(line))).slice(1);

const VALUES = [
  "plain",
  "",
  "two words",
  "it's",
  "''",
  'say "hi"',
  '"',
  "$HOME ${X} $(id)",
  "`id`",
  "wow!",
  "!X!",
  "%PATH%",
  "50% off, %X% and %%",
  "%",
  "a^b ^^",
  "a & b | c < d > e",
  "(group)",
  "line one\nline two\n",
  "\n",
  "tab\there",
  "Ўзбек тили, ñ, 😀",
  "C:\\dir\\",
  "\\",
  'back\\"slash',
  'a\\\\"b\\',
  '"^%"',
  "x;y#z*?[a]{b}~",
];

test("a quoted value is one argument, exactly the value, for sh and for cmd", () => {
  for (const value of VALUES) {
    assert.deepEqual(shellWords(`curl ${shellQuote(value)}`), [value], `sh: ${JSON.stringify(value)}`);
    assert.deepEqual(cmdWords(`curl ${cmdQuote(value)}`), [value], `cmd: ${JSON.stringify(value)}`);
  }
});

test("the cmd model itself catches what breaks a command line", () => {
  const broken = [
    ["curl a&b", /acts on "&"/],
    ['curl "a" | more', /acts on "\|"/],
    ['curl "one\ntwo"', /line feed/],
  ];
  for (const [line, error] of broken) assert.throws(() => cmdWords(line), error, line);
  assert.deepEqual(cmdWords('curl "%X%" ^& "a""b" "c\\\\"'), ["expanded", "&", 'a"b', "c\\"]);
});

const BASE = "https://shop.tunnel.example.com";

const detail = (method, path, headers, body = "", raw = undefined) => ({
  method, path, request_whole: true, request: raw ? { headers, body, raw } : { headers, body },
});
const base64 = (bytes) => Buffer.from(bytes).toString("base64");

test("the command repeats the request: method, headers, body, and the public address", () => {
  const cases = [
    [
      "a plain GET: no -X, Host and Content-Length left to curl, the visitor's address to the server",
      detail("GET", "/api/echo?a=1&b=2", [["Host", "localhost:3000"], ["Accept", "*/*"], ["Content-Length", "0"], ["x-forwarded-for", "203.0.113.7"]]),
      ["-H", "Accept: */*", `${BASE}/api/echo?a=1&b=2`],
    ],
    [
      "a POST with a body: curl's own method, the body as it is",
      detail("POST", "/api/orders", [["content-type", "application/json"], ["X-Note", "it's \"quoted\" $HOME"]], '{"a":"it\'s"}\n'),
      ["-H", "content-type: application/json", "-H", "X-Note: it's \"quoted\" $HOME", "--data-binary", '{"a":"it\'s"}\n', `${BASE}/api/orders`],
    ],
    [
      "a PUT without a type: the form type curl would add is taken away",
      detail("PUT", "/x", [], "50% & more"),
      ["-X", "PUT", "-H", "Content-Type:", "--data-binary", "50% & more", `${BASE}/x`],
    ],
    [
      "a GET with a body, a POST without one, a body that starts with @",
      detail("GET", "/q", [["Content-Type", "text/plain"]], "@/etc/passwd"),
      ["-X", "GET", "-H", "Content-Type: text/plain", "--data-raw", "@/etc/passwd", `${BASE}/q`],
    ],
    ["a POST without a body", detail("POST", "/ping", []), ["-X", "POST", `${BASE}/ping`]],
    ["HEAD has its switch", detail("HEAD", "/", []), ["--head", `${BASE}/`]],
    [
      "an empty header value is sent empty",
      detail("POST", "/z", [["X-Empty", ""], ["Content-Type", "text/plain"]], "text"),
      ["-H", "X-Empty;", "-H", "Content-Type: text/plain", "--data-binary", "text", `${BASE}/z`],
    ],
    [
      "brackets and dot segments reach the service as captured",
      detail("GET", "/a/../b?x[0]={1}", []),
      ["--globoff", "--path-as-is", `${BASE}/a/../b?x[0]={1}`],
    ],
  ];
  for (const [name, d, args] of cases) {
    assert.deepEqual(shellWords(curlCommand(d, BASE)), args, `sh: ${name}`);
    assert.deepEqual(cmdWords(curlCommand(d, `${BASE}/`, true)), args, `cmd: ${name}`);
  }
});

test("a printf format writes every byte back exactly, in sh and in bash", () => {
  const all = Buffer.from(Array.from({ length: 256 }, (_, i) => i));
  const tricky = Buffer.from("%s %% %d \\ \\0 \\n ' '' \0" + "7\n\x7f$HOME `id`", "latin1");
  for (const bytes of [all, tricky, Buffer.concat([all, all.reverse()])]) {
    for (const shell of ["sh", "bash"]) {
      const out = execFileSync(shell, ["-c", `printf ${printfFormat(bytes.toString("latin1"))}`]);
      assert.ok(out.equals(bytes), `${shell}: ${bytes.toString("hex").slice(0, 40)}`);
    }
  }
});

// A local service that keeps the method, headers and body bytes of each request it gets.
async function recordingService(t) {
  const got = [];
  const server = createServer((req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      got.push({ method: req.method, url: req.url, headers: req.headers, body: Buffer.concat(chunks) });
      res.end("ok");
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  t.after(() => server.close());
  return { base: `http://127.0.0.1:${server.address().port}`, got };
}

test("a body that is not text, or compressed, reaches the service byte for byte with its coding", async (t) => {
  const service = await recordingService(t);
  const png = Buffer.concat([Buffer.from("\x89PNG\r\n\x1a\n", "latin1"), Buffer.from(Array.from({ length: 7850 }, (_, i) => (i * 31) % 256))]);
  const zipped = gzipSync('{"a":"it\'s 100%"}');
  const cases = [
    ["a PNG", detail("POST", "/up?x=1", [["Content-Type", "image/png"]], "", base64(png)), png, undefined],
    [
      "a compressed JSON, shown decoded",
      detail("PUT", "/j", [["Content-Type", "application/json"], ["Content-Encoding", "gzip"]], '{"a":"it\'s 100%"}', base64(zipped)),
      zipped,
      "gzip",
    ],
    ["a text body", detail("POST", "/t", [["Content-Type", "text/plain"]], "50% 'quoted' \\n"), Buffer.from("50% 'quoted' \\n"), undefined],
  ];
  for (const [name, d, bytes, coding] of cases) {
    // not execFileSync: the service answers on this process's event loop
    await new Promise((resolve, reject) =>
      execFile("sh", ["-c", `${curlCommand(d, service.base)} --silent --show-error --output /dev/null`], (err) => (err ? reject(err) : resolve())),
    );
    const got = service.got.pop();
    assert.equal(got.method, d.method, name);
    assert.equal(got.url, d.path, name);
    assert.ok(got.body.equals(bytes), `${name}: ${got.body.length} bytes came, ${bytes.length} were sent`);
    assert.equal(got.headers["content-encoding"], coding, name);
    assert.equal(got.headers["content-length"], String(bytes.length), name);
  }
});

test("no command for a body captured in part, nor for bytes in cmd", () => {
  const png = base64("\x89PNG");
  const cases = [
    ["whole text", detail("POST", "/", [], "hi"), false, ""],
    ["whole text in cmd", detail("POST", "/", [], "hi"), true, ""],
    ["bytes in sh", detail("POST", "/", [], "", png), false, ""],
    ["bytes in cmd", detail("POST", "/", [], "", png), true, "Matn bo'lmagan tanani cmd buyrug'iga qo'yib bo'lmaydi"],
    ["cut", { ...detail("POST", "/", [], "hi"), request_whole: false }, false, "So'rov to'liq yozib olinmagan, buyruq uni takrorlay olmaydi"],
  ];
  for (const [name, d, windows, want] of cases) assert.equal(curlRefusal(d, windows), want, name);
});

test("cmd quoting is for Windows only", () => {
  const cases = [
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/130.0", true],
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 HeadlessChrome/130.0", false],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15", false],
    ["", false],
  ];
  for (const [agent, want] of cases) assert.equal(onWindows(agent), want, agent);
});

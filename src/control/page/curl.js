// "Copy as curl": a command line that repeats a captured request against the tunnel's public
// address, quoted for a POSIX shell or for Windows cmd. Plain functions of data, no DOM.

// One argument for a POSIX shell: inside single quotes nothing is special but the quote itself.
export function shellQuote(value) {
  return `'${value.replace(/'/g, "'\\''")}'`;
}

// One argument for cmd.exe, read back by the C runtime's argument parser of curl.exe. Inside
// double quotes cmd leaves & | < > ( ) ^ alone; a quote is doubled, which keeps cmd's idea of
// "inside quotes" right and is one literal quote to the runtime. % and ! are expanded by cmd
// even inside quotes, so each stands outside them behind a caret; a line feed likewise, as
// caret, line feed, line feed. Backslashes count only before a quote, so those are doubled.
export function cmdQuote(value) {
  let out = '"';
  let backslashes = 0;
  for (const ch of value) {
    if (ch === "\\") {
      out += ch;
      backslashes++;
      continue;
    }
    const escaped = ch === '"' ? '""' : ch === "%" || ch === "!" ? `"^${ch}"` : ch === "\n" ? '"^\n\n"' : "";
    if (escaped) out += "\\".repeat(backslashes) + escaped;
    else out += ch;
    backslashes = 0;
  }
  return `${out}${"\\".repeat(backslashes)}"`;
}

// A printf format that writes exactly `bytes` (a string of char codes 0-255): printable ASCII as
// it is, every other byte as a three-digit octal escape, which POSIX printf reads the same way.
export function printfFormat(bytes) {
  let out = "";
  for (const ch of bytes) {
    const code = ch.charCodeAt(0);
    if (ch === "%") out += "%%";
    else if (code >= 0x20 && code < 0x7f && ch !== "\\" && ch !== "'") out += ch;
    else out += `\\${code.toString(8).padStart(3, "0")}`;
  }
  return `'${out}'`;
}

// Why no command can repeat the request of a detail, or "" when one can: a body captured in
// part cannot be sent whole, and one that is not text (or compressed) cannot be typed into cmd.
export function curlRefusal(detail, windows = false) {
  if (!detail.request_whole) return "So'rov to'liq yozib olinmagan, buyruq uni takrorlay olmaydi";
  if (windows && (detail.request || {}).raw) return "Matn bo'lmagan tanani cmd buyrug'iga qo'yib bo'lmaydi";
  return "";
}

// Headers that are written again on the way: by curl from the URL and the body, and by the
// tunnel server, which names the visitor in X-Forwarded-For.
const OWN = new Set(["host", "content-length", "x-forwarded-for"]);

// The request of a detail as a curl command line. `base` is the public address
// ("https://name.example.com"); `windows` picks cmd quoting. A body the detail gives as bytes
// (not text, or compressed) comes from printf on the command's input, in a POSIX shell only.
export function curlCommand(detail, base, windows = false) {
  const quote = windows ? cmdQuote : shellQuote;
  const request = detail.request || {};
  const method = detail.method || "GET";
  const bytes = request.raw ? atob(request.raw) : null;
  const body = bytes ?? (request.body || "");
  const url = base.replace(/\/+$/, "") + (detail.path || "/");
  const words = ["curl"];
  // curl reads [ ] { } in a URL as a pattern and folds "/../"; a captured path means neither
  if (/[[\]{}]/.test(url)) words.push("--globoff");
  if (/(^|\/)\.\.?(\/|$|\?)/.test(detail.path || "")) words.push("--path-as-is");
  // without -X curl sends GET, or POST when there is a body; HEAD has a switch of its own
  if (method === "HEAD") words.push("--head");
  else if (method !== (body ? "POST" : "GET")) words.push("-X", quote(method));
  let typed = false;
  for (const [name, value] of request.headers || []) {
    const lower = name.toLowerCase();
    if (OWN.has(lower)) continue;
    if (lower === "content-type") typed = true;
    // "Name:" would make curl drop the header; "Name;" sends it empty
    words.push("-H", quote(value ? `${name}: ${value}` : `${name};`));
  }
  if (body) {
    // without a type of its own, curl would add a form type the request never had
    if (!typed) words.push("-H", quote("Content-Type:"));
    if (bytes !== null) words.push("--data-binary", "@-");
    // --data-binary reads a file for a leading "@"; --data-raw never does
    else words.push(body.startsWith("@") ? "--data-raw" : "--data-binary", quote(body));
  }
  words.push(quote(url));
  const line = words.join(" ");
  return bytes ? `printf ${printfFormat(bytes)} | ${line}` : line;
}

// What the page runs on: cmd quoting for Windows, a POSIX shell otherwise.
export function onWindows(userAgent) {
  return /Windows/.test(userAgent || "");
}

// The Uzbek texts that the C++ sources can produce, read from the sources themselves: error
// texts (Error::make), formats (errorf, with "%s", "%q", "%d" and "%w" turned into "{0}",
// "{1}"...), texts glued together with "+", and plain literals. A "%w" whose cause is a named
// error made in the sources takes that error's text.

import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";

// C++ source with comments dropped and every string literal replaced by a mark "\u0001n\u0001"
// naming its place in `literals`.
export function skeleton(source) {
  const literals = [];
  let code = "";
  let i = 0;
  const escapes = { n: "\n", t: "\t", r: "\r", 0: "\0", "\\": "\\", '"': '"', "'": "'" };
  while (i < source.length) {
    const c = source[i];
    const next = source[i + 1];
    if (c === "/" && next === "/") {
      while (i < source.length && source[i] !== "\n") i++;
    } else if (c === "/" && next === "*") {
      const end = source.indexOf("*/", i + 2);
      i = end < 0 ? source.length : end + 2;
      code += " ";
    } else if (c === "R" && next === '"' && !/\w/.test(source[i - 1] || "")) {
      const open = source.indexOf("(", i);
      const close = `)${source.slice(i + 2, open)}"`;
      const end = source.indexOf(close, open);
      literals.push(source.slice(open + 1, end));
      code += `\u0001${literals.length - 1}\u0001`;
      i = end + close.length;
    } else if (c === '"') {
      let text = "";
      for (i++; i < source.length && source[i] !== '"'; i++) {
        if (source[i] === "\\") {
          i++;
          text += escapes[source[i]] ?? source[i];
        } else {
          text += source[i];
        }
      }
      i++;
      literals.push(text);
      code += `\u0001${literals.length - 1}\u0001`;
    } else if (c === "'" && !/[0-9A-Za-z_]/.test(source[i - 1] || "")) {
      // a character literal; a quote right after a digit separates digits
      for (i++; i < source.length && source[i] !== "'"; i++) if (source[i] === "\\") i++;
      i++;
      code += "0";
    } else {
      code += c;
      i++;
    }
  }
  return { code, literals };
}

const MARK = /^\s*\u0001(\d+)\u0001/;

// The expression that starts at `from`: up to the next "+", ",", ";" or closing bracket
// outside brackets.
function expressionEnd(code, from) {
  let depth = 0;
  for (let i = from; i < code.length; i++) {
    const c = code[i];
    if ("([{".includes(c)) depth++;
    else if (")]}".includes(c)) {
      if (depth === 0) return i;
      depth--;
    } else if (depth === 0 && (c === "," || c === ";" || (c === "+" && code[i + 1] !== "+" && code[i + 1] !== "="))) {
      return i;
    }
  }
  return code.length;
}

// The text made from the literal at `at` and whatever "+" joins to it: literals as they are,
// everything else as one placeholder each. Returns [text, literal indexes].
function joined(code, at) {
  let text = "";
  const used = [];
  let i = at;
  let holes = 0;
  for (;;) {
    let mark = MARK.exec(code.slice(i));
    if (mark) {
      // literals side by side are one literal
      for (; mark; mark = MARK.exec(code.slice(i))) {
        text += joined.literals[Number(mark[1])];
        used.push(Number(mark[1]));
        i += mark[0].length;
      }
    } else {
      const end = expressionEnd(code, i);
      if (!code.slice(i, end).trim()) break;
      text += `{${holes++}}`;
      i = end;
    }
    const plus = /^\s*\+(?![+=])/.exec(code.slice(i));
    if (!plus) break;
    i += plus[0].length;
  }
  return [text, used];
}

const VERBS = /%[sqdw]/g;

// Turns a format into the table's form; "%w" takes the text of a named error when known.
function fromFormat(format, args, named) {
  let n = 0;
  let hole = 0;
  return format.replace(VERBS, (verb) => {
    const arg = (args[n++] || "").trim();
    if (verb === "%w" && named.has(arg)) return named.get(arg);
    return `{${hole++}}`;
  });
}

// The arguments of the call whose "(" stands at `open`.
function callArguments(code, open) {
  const args = [];
  let depth = 0;
  let start = open + 1;
  for (let i = start; i < code.length; i++) {
    if ("([{".includes(code[i])) depth++;
    else if (")]}".includes(code[i])) {
      if (depth === 0) return [...args, code.slice(start, i)];
      depth--;
    } else if (code[i] === "," && depth === 0) {
      args.push(code.slice(start, i));
      start = i + 1;
    }
  }
  return args;
}

function sourceFiles(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sourceFiles(path);
    return /\.(cpp|hpp)$/.test(entry.name) ? [path] : [];
  });
}

// Every text of the sources under `dirs` with the file it comes from: { text, file }.
export function programTexts(root, dirs) {
  const files = dirs.flatMap((dir) => sourceFiles(join(root, dir)));
  const parsed = files.map((file) => ({ file: relative(root, file), ...skeleton(readFileSync(file, "utf8")) }));

  // Errors made once under a name, so that a "%w" of that name reads as their text.
  const named = new Map();
  for (const { code, literals } of parsed) {
    for (const m of code.matchAll(/(\w+)\s*=\s*(?:[\w:]*::)?Error::make\(\s*\u0001(\d+)\u0001\s*\)/g)) {
      named.set(m[1], literals[Number(m[2])]);
    }
  }

  const out = [];
  for (const { file, code, literals } of parsed) {
    const done = new Set();
    joined.literals = literals;
    for (const m of code.matchAll(/\b(?:errorf|format)(\(\s*)(?=\u0001)/g)) {
      const open = m.index + m[0].length - m[1].length;
      const [format, used] = joined(code, m.index + m[0].length);
      out.push({ text: fromFormat(format, callArguments(code, open).slice(1), named), file });
      for (const u of used) done.add(u);
    }
    for (const m of code.matchAll(/\u0001(\d+)\u0001/g)) {
      if (done.has(Number(m[1]))) continue;
      const [text, used] = joined(code, m.index);
      out.push({ text, file });
      for (const u of used) done.add(u);
    }
  }
  return out;
}

// Whether a text is Uzbek: it holds an Uzbek word, known from the Uzbek column of the
// translation table (words of three letters or more that the English column does not use), a
// letter o' or g', or a q before a, e, i or o.
export function uzbekTest(table) {
  const words = (text) => text.toLowerCase().match(/[a-z][a-z']+[a-z]/g) || [];
  const english = new Set(table.flatMap((row) => words(row[2])));
  const uzbek = new Set(table.flatMap((row) => words(row[0])).filter((w) => !english.has(w)));
  return (text) => {
    const plain = text.replace(VERBS, " ");
    return /[og]'[a-z]|q[aeio]/i.test(plain) || words(plain).some((w) => uzbek.has(w));
  };
}

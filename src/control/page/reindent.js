// JSON bodies shown with two spaces per level.

const JSON_SPACE = new Set([" ", "\t", "\n", "\r"]);

// A body that is JSON, re-indented with two spaces per level; null when it is not JSON.
// Literals are copied as written, so large numbers and escapes come out exactly as captured.
export function reindent(text) {
  try {
    JSON.parse(text);
  } catch {
    return null;
  }
  let out = "";
  let depth = 0;
  const newline = () => `\n${"  ".repeat(depth)}`;
  for (let i = 0; i < text.length; ) {
    const c = text[i];
    if (JSON_SPACE.has(c)) {
      i++;
    } else if (c === '"') {
      let j = i + 1;
      while (text[j] !== '"') j += text[j] === "\\" ? 2 : 1;
      out += text.slice(i, j + 1);
      i = j + 1;
    } else if (c === "{" || c === "[") {
      const close = c === "{" ? "}" : "]";
      let j = i + 1;
      while (JSON_SPACE.has(text[j])) j++;
      if (text[j] === close) {
        out += c + close;
        i = j + 1;
      } else {
        depth++;
        out += c + newline();
        i++;
      }
    } else if (c === "}" || c === "]") {
      depth--;
      out += newline() + c;
      i++;
    } else if (c === ",") {
      out += `,${newline()}`;
      i++;
    } else if (c === ":") {
      out += ": ";
      i++;
    } else {
      let j = i;
      while (j < text.length && !JSON_SPACE.has(text[j]) && !",:]}".includes(text[j])) j++;
      out += text.slice(i, j);
      i = j;
    }
  }
  return out;
}

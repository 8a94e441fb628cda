// The translation table and its functions, without a browser.

import { test, afterEach } from "node:test";
import assert from "node:assert/strict";
import { mkdtemp, mkdir, writeFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { texts, codes, languages, tr, trMessage, trError, setLanguage, currentLanguage } from "../../src/control/page/i18n.js";
import { programTexts, uzbekTest } from "./program_messages.mjs";

afterEach(() => setLanguage("uz"));

const placeholders = (s) => (s.match(/\{\d\}/g) || []).sort().join("");

test("the table: 233 rows, distinct keys, every translation keeps its placeholders", () => {
  assert.equal(texts.length, 233);
  assert.equal(new Set(texts.map((row) => row[0])).size, texts.length, "Uzbek keys repeat");
  for (const row of texts) {
    assert.equal(row.length, 3, `row ${row[0]}`);
    for (const text of row) assert.ok(typeof text === "string" && text.trim() === text && text, `row ${row[0]}`);
    assert.equal(placeholders(row[1]), placeholders(row[0]), `Russian of ${row[0]}`);
    assert.equal(placeholders(row[2]), placeholders(row[0]), `English of ${row[0]}`);
  }
  assert.equal(texts.filter((row) => row[0].includes("{0}")).length, 49);
  assert.equal(texts.filter((row) => row[0].includes("{1}")).length, 9);
  assert.deepEqual(
    languages.map(([code]) => code),
    ["uz", "ru", "en"],
  );
});

test("telling rows", () => {
  const rows = [
    ["Ulanish", "Войти", "Connect"],
    ["Zarnik ga ulanish", "Вход в Zarnik", "Connect to Zarnik"],
    ["{0} so'rov", "запросов: {0}", "requests: {0}"],
    ["{0} soat {1} daqiqa", "{0} ч {1} мин", "{0} h {1} min"],
    ["server javobi {0}", "ответ сервера: {0}", "the server answered {0}"],
    ["avval token kiriting (tunnel login <token>)", "сначала введите токен", "enter a token first"],
    ["O'zi ulansin", "Автозапуск", "Auto-start"],
    ["O'zi ulanadi", "Автозапуск", "Auto-start"],
  ];
  for (const [column, code] of ["uz", "ru", "en"].entries()) {
    setLanguage(code);
    for (const row of rows) assert.equal(tr(row[0]), row[column], `${code}: ${row[0]}`);
  }
});

test("tr fills placeholders by position, wherever the translation puts them", () => {
  const cases = [
    ["uz", "{0} so'rov", [7], "7 so'rov"],
    ["ru", "{0} so'rov", [7], "запросов: 7"],
    ["en", "{0} soat {1} daqiqa", [1, 0], "1 h 0 min"],
    ["ru", "{0} dan {1} gacha", [20000, 20100], "с 20000 по 20100"],
    ["en", "Nusxalandi: {0}", ["https://a.example.com"], "Copied: https://a.example.com"],
    // a value that looks like a placeholder is inserted as it is, not filled again
    ["en", "Nusxalandi: {0}", ["{1}"], "Copied: {1}"],
    // no row: the source itself, still filled
    ["ru", "Zarnik {0}", ["1.0.0"], "Zarnik 1.0.0"],
  ];
  for (const [code, source, values, want] of cases) {
    setLanguage(code);
    assert.equal(tr(source, ...values), want, `${code}: ${source}`);
  }
});

test("trMessage translates finished messages and leaves their values alone", () => {
  const cases = [
    // in Uzbek every message is shown as received
    ["uz", "tunnel topilmadi", "tunnel topilmadi"],
    ["uz", 'port noto\'g\'ri: "localhost:0"', 'port noto\'g\'ri: "localhost:0"'],
    ["uz", "nimadir boshqa", "nimadir boshqa"],
    // whole-message keys
    ["ru", "tunnel topilmadi", "туннель не найден"],
    ["en", "avval token kiriting (tunnel login <token>)", "enter a token first"],
    ["en", "nom faqat a-z, 0-9 va '-' dan iborat bo'lsin (40 belgigacha)", "a name may hold only a-z, 0-9 and '-' (up to 40 characters)"],
    // patterns
    ["ru", 'port noto\'g\'ri: "localhost:0"', 'неверный порт: "localhost:0"'],
    ["en", "server javobi 403 Forbidden: go away (now)", "the server answered 403 Forbidden: go away (now)"],
    ["ru", "token noto'g'ri yoki o'chirilgan", "токен неверный или удалён"],
    ["ru", "token noto'g'ri yoki o'chirilgan (401 Unauthorized)", "токен неверный или удалён (401 Unauthorized)"],
    ["ru", "8080 porti band, boshqasini tanlang", "порт 8080 занят, выберите другой"],
    ["en", "siqilgan (br), ko'rsatib bo'lmaydi", "compressed (br), cannot be shown"],
    ["en", "server bilan bog'lanib bo'lmadi: dial tcp\nconnection refused", "the server is unreachable: dial tcp\nconnection refused"],
    // values are never translated, even when they are keys themselves
    ["ru", "papka topilmadi: tunnel topilmadi", "папка не найдена: tunnel topilmadi"],
    // placeholders take as much as they can
    ["ru", "1 dan 2 dan 3 gacha", "с 1 dan 2 по 3"],
    // no row: stays in Uzbek
    ["ru", "nimadir boshqa", "nimadir boshqa"],
    ["en", 'boshqa nimadir: "HTTP"', 'boshqa nimadir: "HTTP"'],
    // the other characters of a key match only themselves: parentheses and full stops are no
    // pattern syntax, and a placeholder needs at least one character
    ["en", "siqilgan br, ko'rsatib bo'lmaydi", "siqilgan br, ko'rsatib bo'lmaydi"],
    ["en", "x ro'yxatdan o'chadi va manzili yopiladiX", "x ro'yxatdan o'chadi va manzili yopiladiX"],
    ["en", "server javobi ", "server javobi "],
    ["en", "eski server javobi 500", "eski server javobi 500"],
  ];
  for (const [code, message, want] of cases) {
    setLanguage(code);
    assert.equal(trMessage(message), want, `${code}: ${JSON.stringify(message)}`);
  }
});

test("trError translates through the code and its values, else through the message", () => {
  const cases = [
    ["ru", "papka topilmadi: /a", "folderNotFound", ["/a"], "папка не найдена: /a"],
    ["en", "tunnel topilmadi", "tunnelNotFound", [], "tunnel not found"],
    ["uz", 'port noto\'g\'ri: "x"', "badPort", ['"x"'], 'port noto\'g\'ri: "x"'],
    // the code decides, whatever the wording says
    ["en", "eski matn", "tunnelNotFound", [], "tunnel not found"],
    // values are never translated, even when they are keys themselves
    ["ru", "papka topilmadi: tunnel topilmadi", "folderNotFound", ["tunnel topilmadi"], "папка не найдена: tunnel topilmadi"],
    // the server's reasons and the system's texts go by their wording
    ["ru", "admin nomi band qilingan", "server", ["admin nomi band qilingan"], "имя admin зарезервировано"],
    ["en", "connection refused", "system", ["connection refused"], "connection refused"],
    // no code, one the page does not know, a name of every object, or values that are no list
    ["ru", "tunnel topilmadi", undefined, undefined, "туннель не найден"],
    ["ru", "tunnel topilmadi", "noSuchCode", [], "туннель не найден"],
    ["ru", "tunnel topilmadi", "constructor", [], "туннель не найден"],
    ["ru", "papka topilmadi: /a", "folderNotFound", "/a", "папка не найдена: /a"],
  ];
  for (const [lang, message, code, args, want] of cases) {
    setLanguage(lang);
    assert.equal(trError(message, code, args), want, `${lang}: ${message} (${code})`);
  }
});

test("an unknown language code makes the page Uzbek", () => {
  for (const code of ["de", "", "RU", undefined]) {
    setLanguage("en");
    setLanguage(code);
    assert.equal(currentLanguage(), "uz", String(code));
    assert.equal(tr("Ulanish"), "Ulanish");
    assert.equal(trMessage("tunnel topilmadi"), "tunnel topilmadi");
  }
});

// Every Uzbek text of the program (and of the devserver, which speaks as the tunnel server) is
// tied to its row, so that a reworded message cannot silently lose its translation.
const root = fileURLToPath(new URL("../..", import.meta.url));
const isUzbek = uzbekTest(texts);
const produced = new Map();
for (const { text, file } of programTexts(root, ["src", "tools/devserver"])) {
  if (isUzbek(text)) produced.set(text, [...(produced.get(text) || []), file]);
}

// Uzbek texts of the program that never reach the page's translation.
const UNTRANSLATED = new Map([
  ["noto'g'ri manzil", "the access guard's plain-text refusal; the page shows its status"],
  [
    "Bu oyna eskirgan. Zarnik dasturini qaytadan oching.",
    "the access guard's plain-text refusal; the page shows its status",
  ],
  ["Ochiladigan papkani tanlang", "the title of the system's folder dialog"],
  ["Ochish", "tray label; the desktop shell keeps its own translations"],
  ["Chiqish (tunnellar yopiladi)", "tray label; the desktop shell keeps its own translations"],
  [
    "$dialog.Description = 'Ochiladigan papkani tanlang'; ",
    "the title of the Windows folder dialog, in its script",
  ],
  ["Tunnel ishlayapti, lekin lokal xizmat ({0}) javob bermadi.\n", "answer to a visitor of a public address"],
  ["Lokal xizmat ({0}) javob bermadi.\n", "answer to a replay, shown as the captured body"],
  ["tunnel javob bermadi", "the devserver's answer to a visitor"],
  ["tunnel/1 ulanishi kerak", "the devserver's refusal of a plain HTTP request"],
  ["hello noto'g'ri: {0}", "the devserver's refusal of a malformed first record"],
]);

// Rows of program messages that nothing in the sources produces.
const UNPRODUCED = new Map([
  ["xato {0}", "the page's own text for a failed call"],
  ["token {0} tadan ko'p nom band qila olmaydi", "a limit of the real tunnel server that the devserver does not have"],
]);

test("reading texts from C++ sources", async () => {
  const dir = await mkdtemp(join(tmpdir(), "zarnik-texts-"));
  try {
    await mkdir(join(dir, "src"));
    await writeFile(
      join(dir, "src", "a.cpp"),
      [
        'const Error errGone = Error::make("tunnel topilmadi");  // "izoh" in a comment',
        "/* a \"block\" comment */ int n = 1'000; char c = '\"';",
        'Error e = base::errorf("%w (%s): %q %d", errGone, status, name, n);',
        'std::string s = "siqilgan (" + lower(enc, "x") + "), ko\'rsatib " "bo\'lmaydi";',
        'auto p = base::format("%d porti band, " "boshqasini tanlang\\n", {port});',
        'auto r = R"x(raw "text")x";',
      ].join("\n"),
    );
    const got = programTexts(dir, ["src"]).map((t) => t.text);
    assert.deepEqual(got, [
      "tunnel topilmadi («0»): «1» «2»".replace(/«(\d)»/g, "{$1}"),
      "{0} porti band, boshqasini tanlang\n",
      "tunnel topilmadi",
      "siqilgan ({0}), ko'rsatib bo'lmaydi",
      "x",
      'raw "text"',
    ]);
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
});

const sample = (template) => template.replace(/\{(\d)\}/g, "«$1»");

test("every Uzbek text of the program has its translation, values kept, or is known to stay Uzbek", () => {
  assert.ok(produced.size > 40, `only ${produced.size} texts found: the reading of the sources broke`);
  const faults = [];
  for (const [text, files] of produced) {
    if (UNTRANSLATED.has(text)) continue;
    for (const code of ["ru", "en"]) {
      setLanguage(code);
      const message = sample(text);
      const shown = trMessage(message);
      const values = message.match(/«\d»/g) || [];
      if (shown === message) faults.push(`${files.join(", ")}: ${JSON.stringify(text)} has no ${code} translation`);
      else if (!values.every((v) => shown.includes(v))) faults.push(`${JSON.stringify(text)} loses a value in ${code}`);
    }
  }
  for (const text of UNTRANSLATED.keys()) {
    if (!produced.has(text)) faults.push(`${JSON.stringify(text)} is listed as untranslated but no longer produced`);
  }
  assert.deepEqual(faults, []);
});

test("every message row is a text that the program, the server or the page produces", () => {
  const first = texts.findIndex((row) => row[0] === "xato {0}");
  const notes = [
    "WebSocket ulanishi, xabarlar alohida ko'rsatiladi",
    "siqilgan ma'lumot o'qilmadi",
    "siqilgan ({0}), ko'rsatib bo'lmaydi",
    "boshi ko'rsatildi, davomi juda katta",
    "matn emas ({0})",
    "davomi alohida so'rovlarga ajratilmadi",
    "yana {0} ta so'rov alohida qatorlarga ajratilmadi",
  ];
  // the program's diagnostics in English have rows for their codes, outside this reading
  const diagnostics = new Set(Object.values(codes).filter((text) => !isUzbek(text)));
  const keys = [...notes, ...texts.slice(first).map((row) => row[0])].filter((key) => !diagnostics.has(key));
  assert.equal(keys.length, 57);
  const matcher = (key) => {
    const source = key
      .split(/(\{\d\})/)
      .map((piece, i) => (i % 2 ? "[\\s\\S]+" : piece.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")))
      .join("");
    return new RegExp(`^${source}$`);
  };
  const orphans = keys.filter((key) => {
    const re = matcher(key);
    return ![...produced.keys()].some((text) => re.test(sample(text)));
  });
  assert.deepEqual(new Set(orphans), new Set(UNPRODUCED.keys()));
});

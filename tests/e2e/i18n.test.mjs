// The translation table and its functions, without a browser.

import { test, afterEach } from "node:test";
import assert from "node:assert/strict";
import { texts, languages, tr, trMessage, setLanguage, currentLanguage } from "../../src/agent/ui/i18n.js";

afterEach(() => setLanguage("uz"));

const placeholders = (s) => (s.match(/\{\d\}/g) || []).sort().join("");

test("the table: 150 rows, distinct keys, every translation keeps its placeholders", () => {
  assert.equal(texts.length, 150);
  assert.equal(new Set(texts.map((row) => row[0])).size, texts.length, "Uzbek keys repeat");
  for (const row of texts) {
    assert.equal(row.length, 3, `row ${row[0]}`);
    for (const text of row) assert.ok(typeof text === "string" && text.trim() === text && text, `row ${row[0]}`);
    assert.equal(placeholders(row[1]), placeholders(row[0]), `Russian of ${row[0]}`);
    assert.equal(placeholders(row[2]), placeholders(row[0]), `English of ${row[0]}`);
  }
  assert.equal(texts.filter((row) => row[0].includes("{0}")).length, 26);
  assert.equal(texts.filter((row) => row[0].includes("{1}")).length, 2);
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
    ["ru", 'tunnel turi noto\'g\'ri: "HTTP"', 'tunnel turi noto\'g\'ri: "HTTP"'],
    ["en", 'tunnel turi noto\'g\'ri: "HTTP"', 'tunnel turi noto\'g\'ri: "HTTP"'],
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

test("an unknown language code makes the page Uzbek", () => {
  for (const code of ["de", "", "RU", undefined]) {
    setLanguage("en");
    setLanguage(code);
    assert.equal(currentLanguage(), "uz", String(code));
    assert.equal(tr("Ulanish"), "Ulanish");
    assert.equal(trMessage("tunnel topilmadi"), "tunnel topilmadi");
  }
});

/*
 * Turns error values into names and sentences. A constant table, indexed by the numeric value of
 * the code, supplies a name and a template, and `message` fills the template's numbered slots from
 * the error's values. A value that is itself an error is rendered by the same function, so nested
 * errors become nested sentences. The cause chain is not consulted here: a cause shows up in the
 * text only when it is also one of the values.
 */
#include "base/error_text.hpp"

#include <array>
#include <ostream>

namespace zarnik::base {

namespace {

// The views point at string literals, so what `errorName` and `errorTemplate` return stays valid
// for the whole run.
struct Row {
  ErrorCode code;
  std::string_view name;
  std::string_view text;
};

// The one table of sentences. Each row's text also heads a row of the page's translations.
constexpr std::array<Row, static_cast<std::size_t>(ErrorCode::count)> kRows{{
    {ErrorCode::system, "system", "{0}"},
    {ErrorCode::server, "server", "{0}"},
    {ErrorCode::noToken, "noToken", "avval token kiriting (tunnel login <token>)"},
    {ErrorCode::tokenMissing, "tokenMissing", "tokenni yozing"},
    {ErrorCode::noSuchLanguage, "noSuchLanguage", "bunday til yo'q"},
    {ErrorCode::settingsBroken, "settingsBroken", "{0} buzilgan: {1}"},
    {ErrorCode::tunnelNotFound, "tunnelNotFound", "tunnel topilmadi"},
    {ErrorCode::authIncomplete, "authIncomplete", "login va parolning ikkalasini ham yozing"},
    {ErrorCode::badName, "badName", "nom faqat a-z, 0-9 va '-' dan iborat bo'lsin (40 belgigacha)"},
    {ErrorCode::domainNotAssigned, "domainNotAssigned",
     "{0} domeni bu tokenga biriktirilmagan, administratorga murojaat qiling"},
    {ErrorCode::badHost, "badHost", "host qiymati noto'g'ri"},
    {ErrorCode::badPort, "badPort", "port noto'g'ri: {0}"},
    {ErrorCode::folderNotFound, "folderNotFound", "papka topilmadi: {0}"},
    {ErrorCode::folderNotAbsolute, "folderNotAbsolute", "papkaning to'liq manzilini yozing"},
    {ErrorCode::badPublicPort, "badPublicPort", "ochiq port noto'g'ri"},
    {ErrorCode::badKind, "badKind", "tunnel turi noto'g'ri: {0}"},
    {ErrorCode::alreadyRunning, "alreadyRunning", "dastur allaqachon ishlab turibdi"},
    {ErrorCode::badToken, "badToken", "token noto'g'ri yoki o'chirilgan"},
    {ErrorCode::badTokenStatus, "badTokenStatus", "token noto'g'ri yoki o'chirilgan ({0})"},
    {ErrorCode::badServerAddress, "badServerAddress", "server manzili noto'g'ri: {0}"},
    {ErrorCode::serverNotHttps, "serverNotHttps",
     "token ochiq ketmasligi uchun server manzili https:// bo'lishi shart"},
    {ErrorCode::serverNotFound, "serverNotFound",
     "server manzili topilmadi: internet yoki DNS'ni tekshiring ({0})"},
    {ErrorCode::serverUnreachable, "serverUnreachable", "server bilan bog'lanib bo'lmadi: {0}"},
    {ErrorCode::serverStatus, "serverStatus", "server javobi {0}"},
    {ErrorCode::serverStatusText, "serverStatusText", "server javobi {0}: {1}"},
    {ErrorCode::connectionLost, "connectionLost", "server bilan aloqa uzildi"},
    {ErrorCode::stoppedByAdmin, "stoppedByAdmin", "tunnel admin paneldan to'xtatildi"},
    {ErrorCode::replaced, "replaced", "shu nom bilan boshqa klient ulandi, bu yerdagi to'xtatildi"},
    {ErrorCode::requestNotFound, "requestNotFound",
     "so'rov topilmadi, ro'yxatdan chiqib ketgan bo'lishi mumkin"},
    {ErrorCode::cannotReplay, "cannotReplay",
     "bu so'rovni qayta yuborib bo'lmaydi: u juda katta yoki hali tugamagan"},
    {ErrorCode::replayHidden, "replayHidden",
     "bu so'rovni qayta yuborib bo'lmaydi: qatorda ko'rsatilmagan so'rovlar ham bor"},
    {ErrorCode::bodyNotWhole, "bodyNotWhole",
     "so'rov tanasi to'liq yozib olinmagan, uni o'zgarishsiz yuborib bo'lmaydi"},
    {ErrorCode::badMethod, "badMethod", "so'rov usuli noto'g'ri"},
    {ErrorCode::methodTooLong, "methodTooLong", "so'rov usuli juda uzun"},
    {ErrorCode::badPath, "badPath", "so'rov yo'li noto'g'ri"},
    {ErrorCode::pathTooLong, "pathTooLong", "so'rov yo'li juda uzun"},
    {ErrorCode::badHeaderName, "badHeaderName", "sarlavha nomi noto'g'ri"},
    {ErrorCode::badHeaderValue, "badHeaderValue", "sarlavha qiymati noto'g'ri"},
    {ErrorCode::badRequest, "badRequest", "so'rov noto'g'ri"},
    {ErrorCode::searchTooLong, "searchTooLong", "qidiruv matni juda uzun"},
    {ErrorCode::cannotOpenAddress, "cannotOpenAddress", "bu manzilni ochib bo'lmaydi"},
    {ErrorCode::typeFolderPath, "typeFolderPath", "papka manzilini qo'lda yozing"},
    {ErrorCode::folderDialogFailed, "folderDialogFailed",
     "papka tanlash oynasi ochilmadi, manzilni qo'lda yozing"},
    {ErrorCode::jsonSyntax, "jsonSyntax", "json: {0}"},
    {ErrorCode::jsonFieldType, "jsonFieldType",
     "json: cannot decode {0} into field {1} of type {2}"},
    {ErrorCode::jsonNotObject, "jsonNotObject", "json: cannot decode {0} into an object"},
    {ErrorCode::jsonNotList, "jsonNotList", "json: field {0} is not a list"},
    {ErrorCode::jsonNotStrings, "jsonNotStrings", "json: field {0} holds a non-string"},
    {ErrorCode::jsonNotTunnelList, "jsonNotTunnelList",
     "json: cannot decode a non-array into a tunnel list"},
    {ErrorCode::pathOp, "pathOp", "{0} {1}: {2}"},
    {ErrorCode::fileClosed, "fileClosed", "file already closed"},
    {ErrorCode::endOfFile, "endOfFile", "EOF"},
    {ErrorCode::notDefined, "notDefined", "{0} is not defined"},
    {ErrorCode::badListenAddress, "badListenAddress", "bad listen address {0}"},
    {ErrorCode::dialNoPort, "dialNoPort", "dial tcp {0}: missing port in address"},
    {ErrorCode::dialLookup, "dialLookup", "dial tcp: lookup {0}: {1}"},
    {ErrorCode::badPortRange, "badPortRange", "bad TCP port range {0}-{1}"},
    {ErrorCode::tlsNeedsBoth, "tlsNeedsBoth", "TLS needs both a certificate and a key"},
    {ErrorCode::emptyToken, "emptyToken", "empty token"},
    {ErrorCode::nameOfTwoTokens, "nameOfTwoTokens", "name {0} given to two tokens"},
    {ErrorCode::helloTooLong, "helloTooLong", "hello too long"},
}};

// Proves at compile time that a row's position equals its code, which is what lets `row` index
// directly instead of searching.
constexpr bool inCodeOrder() {
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    if (static_cast<std::size_t>(kRows[i].code) != i) return false;
  }
  return true;
}
// The array's size comes from `ErrorCode::count`, so a forgotten row leaves a zero-filled one at
// the end. Its code reads as `system`, which is 0 and not the last index, and the build stops
// here. A new code therefore needs its row at the same place in the table as in the enum.
static_assert(inCodeOrder(), "one row per code, in the code's order");

// A value outside the table, such as `ErrorCode::count` itself, falls back to row 0, the `system`
// row, so the reference is valid for whatever number was cast to a code.
const Row& row(ErrorCode code) {
  const auto i = static_cast<std::size_t>(code);
  return kRows[i < kRows.size() ? i : 0];
}

// Calls `message`, which calls back here for each slot it fills; the recursion ends at values that
// hold plain text. A value built from an empty `Error` counts as text and gives an empty string.
std::string argText(const ErrorArg& arg) {
  return arg.error() ? message(*arg.error()) : arg.text();
}

}  // namespace

std::string_view errorName(ErrorCode code) {
  return row(code).name;
}

std::string_view errorTemplate(ErrorCode code) {
  return row(code).text;
}

// Scans the template once, from left to right. For `badPortRange` with the values 10 and 20,
// "{0}-{1}" comes out as "10-20". An empty error gives an empty string, while a `system` error
// gives its own text, because that template is just "{0}".
std::string message(const Error& err) {
  if (!err) return {};
  const std::string_view text = errorTemplate(err.code());
  const auto& args = err.args();
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A slot is exactly one digit between braces, so a template can name at most ten values, {0}
    // to {9}. The length test comes before the reads ahead and keeps them inside the view.
    const bool slot = text[i] == '{' && i + 2 < text.size() && text[i + 2] == '}' &&
                      text[i + 1] >= '0' && text[i + 1] <= '9';
    // Outside a slot `n` is set to the number of values, which fails the next test and sends the
    // character to the plain copy.
    const std::size_t n = slot ? static_cast<std::size_t>(text[i + 1] - '0') : args.size();
    // A slot without a matching value is copied as it stands: with one value, "{0}: {1}" keeps its
    // "{1}" in the output.
    if (n < args.size()) {
      // The value goes straight to the output and is not scanned again, so braces inside a path or
      // a message from the system are left alone.
      out += argText(args[n]);
      // Skips the digit and the closing brace; the loop's own increment takes the third character.
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Keeps the order of the values, so element 0 belongs to {0}, and gives nested errors as finished
// sentences. With `errorName` or `errorTemplate`, a caller can fill a translated sentence itself.
std::vector<std::string> messageArgs(const Error& err) {
  std::vector<std::string> out;
  for (const ErrorArg& arg : err.args()) out.push_back(argText(arg));
  return out;
}

// Prints, for example, "badPort: " and then the sentence. An empty error is handled first, since
// its `code()` reads as `system` and it would otherwise look like a real error without text.
std::ostream& operator<<(std::ostream& out, const Error& err) {
  if (!err) return out << "no error";
  return out << errorName(err.code()) << ": " << message(err);
}

}  // namespace zarnik::base

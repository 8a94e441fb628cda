#pragma once

namespace zarnik::base {

// Every error the program and its tools make. Each code has one sentence, written in
// error_text.cpp, with {0}, {1}... standing for the error's values; the page translates by the
// code's name. Errors of the operating system or a library keep their own text under `system`,
// and the server's reasons travel unchanged under `server`.
enum class ErrorCode {
  system,
  server,
  // settings and tunnel definitions
  noToken,
  tokenMissing,
  noSuchLanguage,
  settingsBroken,
  tunnelNotFound,
  authIncomplete,
  badName,
  domainNotAssigned,
  badHost,
  badPort,
  folderNotFound,
  folderNotAbsolute,
  badPublicPort,
  badKind,
  alreadyRunning,
  // the server and the account
  badToken,
  badTokenStatus,
  badServerAddress,
  serverNotHttps,
  serverNotFound,
  serverUnreachable,
  serverStatus,
  serverStatusText,
  connectionLost,
  stoppedByAdmin,
  replaced,
  // the request list, replay and the control API
  requestNotFound,
  cannotReplay,
  replayHidden,
  bodyNotWhole,
  badMethod,
  methodTooLong,
  badPath,
  pathTooLong,
  badHeaderName,
  badHeaderValue,
  badRequest,
  searchTooLong,
  // the desktop
  cannotOpenAddress,
  typeFolderPath,
  folderDialogFailed,
  // diagnostics in English: decoding, files, addresses and the tools' settings
  jsonSyntax,
  jsonFieldType,
  jsonNotObject,
  jsonNotList,
  jsonNotStrings,
  jsonNotTunnelList,
  pathOp,
  fileClosed,
  endOfFile,
  notDefined,
  badListenAddress,
  dialNoPort,
  dialLookup,
  badPortRange,
  tlsNeedsBoth,
  emptyToken,
  nameOfTwoTokens,
  helloTooLong,
  count,  // not a code: the number of codes
};

}  // namespace zarnik::base

#include <windows.h>

#include <system_error>
#include <thread>

#include "base/win32.hpp"
#include "desktop/child_windows.hpp"
#include "desktop/open_url.hpp"

namespace zarnik::desktop {

namespace {

base::Error startError(const std::string& program, DWORD err) {
  const std::error_code code = base::win::errorCode(err);
  return base::Error::fromCode(code, program + ": " + code.message());
}

}  // namespace

// The child inherits no handle of this process (the loopback listener would stay bound for as
// long as a browser runs). A thread of its own waits for its end and releases it.
base::Error start(const std::string& program, const std::vector<std::string>& args) {
  const std::wstring file = findProgram(base::win::widen(program));
  if (file.empty()) return startError(program, ERROR_FILE_NOT_FOUND);
  std::vector<std::wstring> wide;
  wide.reserve(args.size());
  for (const std::string& a : args) wide.push_back(base::win::widen(a));
  std::wstring line = commandLine(file, wide);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  if (!CreateProcessW(file.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &child)) {
    return startError(program, GetLastError());
  }
  CloseHandle(child.hThread);
  try {
    std::thread([process = child.hProcess] {
      WaitForSingleObject(process, INFINITE);
      CloseHandle(process);
    }).detach();
  } catch (const std::system_error&) {
    CloseHandle(child.hProcess);  // the child runs on; only its end goes unobserved
  }
  return {};
}

}  // namespace zarnik::desktop

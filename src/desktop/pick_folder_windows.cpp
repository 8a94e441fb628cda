#include <windows.h>

#include <array>
#include <memory>
#include <optional>

#include "base/win32.hpp"
#include "desktop/child_windows.hpp"
#include "desktop/pick_folder.hpp"

namespace zarnik::desktop {

namespace {

// The dialog's five steps: UTF-8 output, Windows Forms, an owner above every window (never
// shown itself), the dialog with its description, and the chosen path without a line end.
constexpr const wchar_t* kScript =
    L"[Console]::OutputEncoding = [System.Text.Encoding]::UTF8; "
    L"Add-Type -AssemblyName System.Windows.Forms; "
    L"$owner = New-Object System.Windows.Forms.Form -Property @{TopMost = $true}; "
    L"$dialog = New-Object System.Windows.Forms.FolderBrowserDialog; "
    L"$dialog.Description = 'Ochiladigan papkani tanlang'; "
    L"if ($dialog.ShowDialog($owner) -eq [System.Windows.Forms.DialogResult]::OK) { "
    L"[Console]::Out.Write($dialog.SelectedPath) }";

// A path is far shorter; output beyond this is not a path.
constexpr std::size_t kMaxOutput = 256 * 1024;

struct HandleCloser {
  void operator()(HANDLE h) const { CloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

Handle inheritable(HANDLE h) {
  if (h == INVALID_HANDLE_VALUE || !h) return nullptr;
  SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return Handle(h);
}

// The handles the child inherits: these and no others of this process.
class HandleList {
 public:
  explicit HandleList(std::array<HANDLE, 2> handles) : handles_(handles) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    ok_ = InitializeProcThreadAttributeList(list_, 1, 0, &size) &&
          UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                    sizeof(HANDLE) * handles_.size(), nullptr, nullptr);
  }
  ~HandleList() {
    if (list_) DeleteProcThreadAttributeList(list_);
  }
  HandleList(const HandleList&) = delete;
  HandleList& operator=(const HandleList&) = delete;

  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return ok_ ? list_ : nullptr; }

 private:
  std::array<HANDLE, 2> handles_;
  std::string storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  bool ok_ = false;
};

// Runs the child and gives its output; none when it could not be run or read.
std::optional<std::string> run(const std::wstring& file) {
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, nullptr, 0)) return std::nullopt;
  const Handle reader(readEnd);
  Handle writer = inheritable(writeEnd);
  const Handle nothing = inheritable(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                 OPEN_EXISTING, 0, nullptr));
  if (!nothing) return std::nullopt;
  const HandleList inherited({writer.get(), nothing.get()});
  if (!inherited.get()) return std::nullopt;

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nothing.get();
  startup.StartupInfo.hStdOutput = writer.get();
  startup.StartupInfo.hStdError = nothing.get();
  startup.lpAttributeList = inherited.get();
  std::wstring line = commandLine(file, {L"-NoProfile", L"-STA", L"-Command", kScript});
  PROCESS_INFORMATION child{};
  if (!CreateProcessW(file.c_str(), line.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                      &startup.StartupInfo, &child)) {
    return std::nullopt;
  }
  const Handle process(child.hProcess);
  CloseHandle(child.hThread);
  writer.reset();  // the child's end only: the read ends when the child's output does

  std::array<char, 4096> chunk{};
  std::string out;
  bool whole = true;
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(reader.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &n, nullptr)) {
      whole = GetLastError() == ERROR_BROKEN_PIPE;  // the child closed its output
      break;
    }
    if (n == 0) break;
    if (out.size() + n > kMaxOutput) {
      whole = false;
      break;
    }
    out.append(chunk.data(), n);
  }
  if (!whole) TerminateProcess(process.get(), 1);
  WaitForSingleObject(process.get(), INFINITE);
  if (!whole) return std::nullopt;
  return out;
}

}  // namespace

base::Result<std::string> pickFolderWith(const std::string& program) {
  const std::wstring file = findProgram(base::win::widen(program));
  auto out = file.empty() ? std::nullopt : run(file);
  if (!out) return base::Error::make(base::ErrorCode::folderDialogFailed);
  while (!out->empty() && (out->back() == '\r' || out->back() == '\n')) out->pop_back();
  return std::move(*out);
}

base::Result<std::string> pickFolder() {
  return pickFolderWith("powershell");
}

}  // namespace zarnik::desktop

#include <windows.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "share/folder_root.hpp"
#include "base/format.hpp"
#include "share/system_file.hpp"
#include "base/win32.hpp"

namespace zarnik::share {

namespace {

constexpr std::uint64_t kUnixEpochInFileTime = 116444736000000000;  // 100 ns since 1601

Error codeError(std::errc code, std::string text = {}) {
  return Error::fromCode(std::make_error_code(code), std::move(text));
}

Error lastError() {
  return Error::fromCode(base::win::errorCode(GetLastError()));
}

std::chrono::system_clock::time_point timeOf(FILETIME ft) {
  const std::uint64_t t = (std::uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
  if (t < kUnixEpochInFileTime) return {};
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds((t - kUnixEpochInFileTime) * 100)));
}

base::Result<fs::FileInfo> statHandle(HANDLE h, std::string_view name) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return fs::pathError("stat", name, lastError());
  const bool dir = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  return fs::FileInfo{baseName(name), dir, dir ? 0 : size, timeOf(info.ftLastWriteTime)};
}

// Lists through the open handle, so the listing is of the folder that was checked.
class WindowsDir : public fs::DirFile {
 public:
  WindowsDir(std::string name, HANDLE h) : name_(std::move(name)), h_(h) {}
  ~WindowsDir() override { release(); }
  WindowsDir(const WindowsDir&) = delete;
  WindowsDir& operator=(const WindowsDir&) = delete;

  Error close() override {
    if (h_ == INVALID_HANDLE_VALUE) return fs::pathError("close", name_, fs::errClosed);
    release();
    return {};
  }

  base::Result<std::size_t> read(char*, std::size_t) override {
    return fs::pathError("read", name_, codeError(std::errc::is_a_directory));
  }

  base::Result<fs::FileInfo> stat() override {
    if (h_ == INVALID_HANDLE_VALUE) return fs::pathError("stat", name_, fs::errClosed);
    return statHandle(h_, name_);
  }

  base::Result<std::vector<fs::DirEntry>> readDir(int count) override {
    if (h_ == INVALID_HANDLE_VALUE) return fs::pathError("readdir", name_, fs::errClosed);
    std::vector<fs::DirEntry> out;
    while (count <= 0 || out.size() < static_cast<std::size_t>(count)) {
      if (pending_.empty() && !fill()) {
        if (GetLastError() == ERROR_NO_MORE_FILES) break;
        return fs::pathError("readdir", name_, lastError());
      }
      out.push_back(std::move(pending_.back()));
      pending_.pop_back();
    }
    if (count > 0 && out.empty()) return fs::endOfFile;
    return out;
  }

 private:
  // Reads the next batch of entries into pending_ (last to be given first).
  bool fill() {
    alignas(8) std::array<char, 64 * 1024> buf;
    while (pending_.empty()) {
      if (!GetFileInformationByHandleEx(h_, FileIdBothDirectoryInfo, buf.data(), buf.size())) {
        return false;
      }
      std::vector<fs::DirEntry> batch;
      for (std::size_t at = 0;;) {
        const auto* e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buf.data() + at);
        const std::string n =
            base::win::narrow(std::wstring_view(e->FileName, e->FileNameLength / sizeof(wchar_t)));
        // A link counts as not a directory, whatever it points at.
        const DWORD a = e->FileAttributes;
        const bool dir = (a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT);
        if (n != "." && n != "..") batch.push_back(fs::DirEntry{n, dir});
        if (e->NextEntryOffset == 0) break;
        at += e->NextEntryOffset;
      }
      pending_.assign(batch.rbegin(), batch.rend());
    }
    return true;
  }

  void release() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

  std::string name_;
  HANDLE h_;
  std::vector<fs::DirEntry> pending_;
};

bool upperEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char c = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 'a' + 'A') : a[i];
    if (c != b[i]) return false;
  }
  return true;
}

// Names that Windows gives a device, in any folder: the part before the first dot, without
// trailing spaces, of CON, COM1, LPT1.txt, "nul .tar.gz" and the like.
bool deviceName(std::string_view elem) {
  std::string_view stem = elem.substr(0, elem.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  for (std::string_view dev : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (upperEquals(stem, dev)) return true;
  }
  if (stem.size() < 4 ||
      !(upperEquals(stem.substr(0, 3), "COM") || upperEquals(stem.substr(0, 3), "LPT"))) {
    return false;
  }
  const std::string_view n = stem.substr(3);
  return (n.size() == 1 && n[0] >= '0' && n[0] <= '9') || n == "\xC2\xB9" || n == "\xC2\xB2" ||
         n == "\xC2\xB3";
}

// An element that Windows would read as something else than a plain name: a stream (a.txt:x,
// a.txt::$DATA), a device, a name whose trailing dots or spaces Windows drops, or wildcards.
bool plainName(std::string_view elem) {
  if (elem.back() == '.' || elem.back() == ' ' || deviceName(elem)) return false;
  for (const char c : elem) {
    if (static_cast<unsigned char>(c) < 0x20 ||
        std::string_view(":*?\"<>|").find(c) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

bool plainPath(std::string_view name) {
  if (name == ".") return true;
  while (true) {
    const auto slash = name.find('/');
    if (!plainName(name.substr(0, slash))) return false;
    if (slash == std::string_view::npos) return true;
    name.remove_prefix(slash + 1);
  }
}

std::wstring finalPath(HANDLE h) {
  std::wstring out(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(h, out.data(), static_cast<DWORD>(out.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return {};
    if (n < out.size()) {
      out.resize(n);
      return out;
    }
    out.resize(n);
  }
}

bool sameText(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Where the opened object really lies, relative to the root: empty when it is the root,
// nothing when it lies outside.
std::optional<std::wstring> inside(std::wstring_view root, std::wstring_view path) {
  if (sameText(root, path)) return std::wstring();
  if (path.size() <= root.size() + 1 || path[root.size()] != L'\\' ||
      !sameText(root, path.substr(0, root.size()))) {
    return std::nullopt;
  }
  return std::wstring(path.substr(root.size() + 1));
}

// Whether any element of a relative Windows path begins with a dot.
bool dotElement(std::wstring_view rel) {
  for (std::size_t at = 0; at <= rel.size();) {
    if (at < rel.size() && rel[at] == L'.') return true;
    const auto sep = rel.find(L'\\', at);
    if (sep == std::wstring_view::npos) return false;
    at = sep + 1;
  }
  return false;
}

HANDLE openPath(const std::wstring& path) {
  return CreateFileW(path.c_str(), GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

// Windows resolves a whole path in one call and follows junctions and links on the way, so
// the root checks where each opened object really is instead of walking: the handle's final
// path must lie under the root's. The root is held open without sharing deletion, so it cannot
// be renamed or replaced while shared.
struct FolderRoot::Impl {
  std::mutex mu;
  HANDLE h = INVALID_HANDLE_VALUE;
  std::wstring path;  // the root's final path, "\\?\C:\..." or "\\?\UNC\..."

  ~Impl() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

FolderRoot::FolderRoot(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FolderRoot::~FolderRoot() = default;

base::Result<std::shared_ptr<FolderRoot>> FolderRoot::openRoot(std::string_view path, Walk) {
  if (path.find('\0') != std::string_view::npos) return fs::pathError("open", path, fs::errInvalid);
  auto impl = std::make_unique<Impl>();
  impl->h = CreateFileW(base::win::widen(path).c_str(),
                        FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (impl->h == INVALID_HANDLE_VALUE) return fs::pathError("open", path, lastError());
  const auto info = statHandle(impl->h, path);
  if (!info) return info.error();
  if (!info->dir) return fs::pathError("open", path, codeError(std::errc::not_a_directory));
  impl->path = finalPath(impl->h);
  if (impl->path.empty()) return fs::pathError("open", path, lastError());
  return std::shared_ptr<FolderRoot>(new FolderRoot(std::move(impl)));
}

base::Result<std::unique_ptr<fs::File>> FolderRoot::open(std::string_view name) {
  if (!fs::validPath(name)) return fs::pathError("open", name, fs::errInvalid);
  if (!plainPath(name)) return fs::pathError("open", name, fs::errNotExist);
  std::wstring full;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->h == INVALID_HANDLE_VALUE) return fs::pathError("open", name, fs::errClosed);
    full = impl_->path;
  }
  if (name != ".") {
    std::wstring rel = base::win::widen(name);
    std::replace(rel.begin(), rel.end(), L'/', L'\\');
    full += L'\\' + rel;
  }
  const HANDLE h = openPath(full);
  if (h == INVALID_HANDLE_VALUE) return fs::pathError("open", name, lastError());
  Error refusal;
  BY_HANDLE_FILE_INFORMATION info{};
  const auto rel = inside(impl_->path, finalPath(h));
  if (!rel) {
    refusal = codeError(std::errc::cross_device_link, "path escapes from parent");
  } else if (dotElement(*rel)) {
    // Reached by another name for a hidden entry, such as its short 8.3 name.
    refusal = fs::errNotExist;
  } else if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info)) {
    refusal = codeError(std::errc::permission_denied, "not a regular file");
  }
  if (refusal) {
    CloseHandle(h);
    return fs::pathError("open", name, refusal);
  }
  const std::string n(name);
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::make_unique<WindowsDir>(n, h);
  return std::make_unique<SystemFile>(n, h, statHandle);
}

Error FolderRoot::close() {
  std::lock_guard lock(impl_->mu);
  if (impl_->h != INVALID_HANDLE_VALUE) CloseHandle(impl_->h);
  impl_->h = INVALID_HANDLE_VALUE;
  return {};
}

}  // namespace zarnik::share

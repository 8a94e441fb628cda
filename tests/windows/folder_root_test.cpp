/*
 * Checks that a shared folder gives out only what lies inside it, both through GET requests to the
 * file server's handler and through direct opens on the root behind it. The fixture builds a small
 * tree with dot-names beside a folder outside the share, adds a junction and links where the
 * system allows, and only then opens the root. The handler and the tests use that same root, so
 * closing it in a test affects whatever is opened through either afterwards.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <cstring>
#include <vector>

#include "base/error_text.hpp"
#include "base/http/http.hpp"
#include "base/http/static_files.hpp"
#include "share/folder_root.hpp"
#include "share/folder_share.hpp"
#include "windows_fixture.hpp"

namespace zarnik {
namespace {

namespace fs = base::fs;
namespace http = base::http;
using testing::WinTempDir;

// The status of a GET of `path`, given as the server hands it on: percent-decoded.
int status(const http::Handler& h, std::string_view path) {
  http::Request req;
  req.msg.method(http::bh::verb::get);
  req.msg.target(path);
  req.path = std::string(path);
  // The handler is a coroutine, so it gets an io_context of its own, which runs to the end before
  // the status is read. An exception from the handler comes out of run() and fails the test.
  boost::asio::io_context io;
  int out = 0;
  boost::asio::co_spawn(io, h(req), [&](std::exception_ptr e, http::Response r) {
    if (e) std::rethrow_exception(e);
    out = static_cast<int>(r.status);
  });
  io.run();
  return out;
}

std::wstring wide(const std::string& s) {
  return base::win::widen(s);
}

// A junction (a mount point) at `at` that leads to the folder `to`, as "mklink /J" makes one.
bool makeJunction(const std::string& at, const std::string& to) {
  // A junction is an empty folder that is then given a reparse point, so the folder has to be
  // there first.
  if (!CreateDirectoryW(wide(at).c_str(), nullptr)) return false;
  // Backup semantics let CreateFileW open a folder at all. The reparse-point flag opens the folder
  // itself and not what it leads to.
  const HANDLE h = CreateFileW(wide(at).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // The substitute name must be an NT path, which the prefix makes of a drive path.
  const std::wstring target = L"\\??\\" + wide(to);
  const auto bytes = static_cast<USHORT>(target.size() * sizeof(wchar_t));
  // The mount-point reparse buffer: tag, sizes, then the substitute and print names.
  std::vector<char> buf(8 + 8 + bytes + 2 + 2);
  auto put16 = [&](std::size_t at, USHORT v) { std::memcpy(buf.data() + at, &v, 2); };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buf.data(), &tag, 4);
  // The data length leaves out the 8-byte header. A target of 20 characters makes bytes 40, the
  // buffer 60 and this field 52.
  put16(4, static_cast<USHORT>(buf.size() - 8));
  // Offsets count from the start of the names at byte 16, and lengths leave out the terminators,
  // which the vector has already zeroed. The print name is empty and starts after the first
  // terminator, at bytes + 2.
  put16(8, 0);
  put16(10, bytes);
  put16(12, static_cast<USHORT>(bytes + 2));
  put16(14, 0);
  std::memcpy(buf.data() + 16, target.data(), bytes);
  DWORD got = 0;
  const bool ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buf.data(),
                                  static_cast<DWORD>(buf.size()), nullptr, 0, &got, nullptr);
  CloseHandle(h);
  return ok;
}

// Windows keeps links to files and links to folders apart, so the caller must say which kind the
// target is.
bool makeLink(const std::string& at, const std::string& to, bool dir) {
  const DWORD flags = (dir ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | 0x2;  // unprivileged create
  return CreateSymbolicLinkW(wide(at).c_str(), wide(to).c_str(), flags);
}

// The short 8.3 name Windows gives the last element of `path`, when it has one of its own.
std::string shortName(const std::string& path) {
  wchar_t buf[MAX_PATH];
  const DWORD n = GetShortPathNameW(wide(path).c_str(), buf, MAX_PATH);
  // Zero means failure, and a value of MAX_PATH or more means the buffer was too small. Both count
  // as having no short name.
  if (n == 0 || n >= MAX_PATH) return {};
  std::string s = base::win::narrow(std::wstring_view(buf, n));
  s = s.substr(s.find_last_of('\\') + 1);
  const std::string full = path.substr(path.find_last_of('\\') + 1);
  // A name that is short already, such as "a.txt", comes back unchanged and so gives an empty
  // string.
  return s == full ? std::string() : s;
}

// The junction_ and links_ flags record what this system could make, and the tests choose their
// checks by them.
class WindowsFolderRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    share_ = tmp_.file("share");
    const std::string outside = tmp_.file("outside");
    // CreateDirectoryW makes one level at a time, so "share" must come before the folders in it.
    for (const char* d : {"share", "share\\sub", "share\\.git", "outside"}) {
      ASSERT_TRUE(CreateDirectoryW(wide(tmp_.file(d)).c_str(), nullptr)) << d;
    }
    tmp_.write("share\\a.txt", "inside");
    tmp_.write("share\\sub\\b.txt", "b");
    tmp_.write("share\\longfilename.txt", "long");
    tmp_.write("share\\.secret.txt", "secret");
    tmp_.write("share\\.git\\config", "git");
    tmp_.write("outside\\s.txt", "outside");
    // Made where the system can; a link counts only when it leads where it should.
    junction_ = makeJunction(share_ + "\\junction", outside) &&
                tmp_.read("share\\junction\\s.txt") == "outside";
    // The chain stops at the first failure: links_ is true only when all three links were made and
    // the inner one really leads to b.txt.
    links_ = makeLink(share_ + "\\dirlink", outside, true) &&
             makeLink(share_ + "\\filelink.txt", outside + "\\s.txt", false) &&
             makeLink(share_ + "\\inlink", share_ + "\\sub", true) &&
             tmp_.read("share\\inlink\\b.txt") == "b";
    auto root = share::FolderRoot::openRoot(share_);
    ASSERT_TRUE(root) << root.error();
    root_ = std::move(*root);
    // The handler keeps its own reference to the root through Visible, so resetting root_ alone
    // does not let the root go.
    handler_ = http::fileServer(std::make_shared<share::Visible>(root_));
  }

  // Reads through the root itself and not the handler, so names carry no leading slash. An error
  // becomes part of the returned text, and a failed comparison then prints its reason.
  std::string read(std::string_view name) {
    const auto f = root_->open(name);
    if (!f) return "error: " + base::message(f.error());
    // One read into 64 bytes is enough, as the fixture's files are shorter.
    std::string out(64, '\0');
    const auto got = (*f)->read(out.data(), out.size());
    if (!got) return "error: " + base::message(got.error());
    out.resize(*got);
    return out;
  }

  // Declared first and so destroyed last, after the handler and the root that hold the shared
  // folder open.
  WinTempDir tmp_;
  std::string share_;
  bool junction_ = false;
  bool links_ = false;
  std::shared_ptr<share::FolderRoot> root_;
  http::Handler handler_;
};

TEST_F(WindowsFolderRoot, EveryRequestStaysInsideAndDotNamesStayHidden) {
  // Taken from the file system and not written out, because the system chooses these names.
  const std::string secretShort = shortName(share_ + "\\.secret.txt");
  const std::string gitShort = shortName(share_ + "\\.git");
  const std::string longShort = shortName(share_ + "\\longfilename.txt");
  const struct {
    std::string target;
    int status;        // as on Linux: 200 served, 404 as missing, 500 for a way out
    const char* body;  // served bytes, read through the root; nullptr: not checked
  } cases[] = {
      {"/a.txt", 200, "inside"},
      {"/A.TXT", 200, "inside"},  // names are compared without letter case
      {"/sub/b.txt", 200, "b"},
      {"/", 200, nullptr},
      // streams
      {"/a.txt::$DATA", 404, nullptr},
      {"/a.txt:secret", 404, nullptr},
      {"/a.txt:secret:$DATA", 404, nullptr},
      {"/sub:x/b.txt", 404, nullptr},
      // devices, also with an extension or trailing dots and spaces
      {"/CON", 404, nullptr},
      {"/con", 404, nullptr},
      {"/NUL", 404, nullptr},
      {"/COM1", 404, nullptr},
      {"/LPT1", 404, nullptr},
      {"/con.txt", 404, nullptr},
      {"/NUL.", 404, nullptr},
      {"/COM1 ", 404, nullptr},
      {"/nul .txt", 404, nullptr},
      {"/lpt1.tar.gz", 404, nullptr},
      {"/sub/AUX", 404, nullptr},
      {"/CONIN$", 404, nullptr},
      {"/COM\xC2\xB9", 404, nullptr},
      // names Windows would read as another
      {"/a.txt.", 404, nullptr},
      {"/a.txt ", 404, nullptr},
      {"/a.txt. .", 404, nullptr},
      {"/sub./b.txt", 404, nullptr},
      {"/a*.txt", 404, nullptr},
      {"/a?.txt", 404, nullptr},
      // mixed separators, drives and ways up
      {"/sub\\b.txt", 404, nullptr},
      {"/sub/..\\a.txt", 404, nullptr},
      {"/..\\outside\\s.txt", 404, nullptr},
      {"/C:/Windows/win.ini", 404, nullptr},
      {"/C:\\Windows\\win.ini", 404, nullptr},
      // hidden entries, also by their short names
      {"/.secret.txt", 404, nullptr},
      {"/.git/config", 404, nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(status(handler_, c.target), c.status) << c.target;
    if (c.body != nullptr) {
      // Drops the leading slash: "/sub/b.txt" is read as "sub/b.txt".
      EXPECT_EQ(read(c.target.substr(1)), c.body) << c.target;
    }
  }
  // Without short names the next two checks could not run, so their absence is reported as a
  // failure instead of passing unnoticed.
  if (secretShort.empty() || gitShort.empty()) {
    ADD_FAILURE() << "this system made no short names for dot-names";
  } else {
    // A short name has no leading dot, so looking at the requested spelling alone would let it
    // through. The entry's own long name has to decide.
    EXPECT_EQ(status(handler_, "/" + secretShort), 404) << secretShort;
    EXPECT_EQ(status(handler_, "/" + gitShort + "/config"), 404) << gitShort;
  }
  // The name has 12 characters before its extension, too many for 8.3, so it gets a short name
  // where the volume makes them. An ordinary file must stay reachable by it.
  if (!longShort.empty()) {
    EXPECT_EQ(status(handler_, "/" + longShort), 200) << longShort;
    EXPECT_EQ(read(longShort), "long");
  }
}

TEST_F(WindowsFolderRoot, JunctionsAndLinksLeadNowhereOutside) {
  if (!junction_ && !links_) GTEST_SKIP() << "this system makes neither junctions nor links";
  if (!links_) std::printf("note: this system makes no symbolic links; only a junction is tried\n");
  if (junction_) {
    EXPECT_EQ(status(handler_, "/junction/s.txt"), 500);
    EXPECT_EQ(status(handler_, "/junction/"), 500);
  }
  if (links_) {
    EXPECT_EQ(status(handler_, "/dirlink/s.txt"), 500);
    EXPECT_EQ(status(handler_, "/filelink.txt"), 500);
    EXPECT_EQ(status(handler_, "/inlink/b.txt"), 200);  // a link that stays inside is followed
    EXPECT_EQ(read("inlink/b.txt"), "b");
  }
  // The skip above leaves at least one of the two in place. The error code shows that the open was
  // refused for leading out, not because the file was missing.
  const auto f = root_->open(junction_ ? "junction/s.txt" : "dirlink/s.txt");
  ASSERT_FALSE(f);
  EXPECT_EQ(base::codeOf(f.error()), std::errc::cross_device_link) << f.error();
}

TEST_F(WindowsFolderRoot, ListingsLeaveOutDotNamesAndTheRootClosesForGood) {
  share::Visible view(root_);
  const auto top = view.open(".");
  ASSERT_TRUE(top) << top.error();
  auto* dir = dynamic_cast<fs::DirFile*>(top->get());
  ASSERT_NE(dir, nullptr);
  const auto entries = dir->readDir(0);
  ASSERT_TRUE(entries) << entries.error();
  std::vector<std::string> names;
  for (const auto& e : *entries) {
    // These entries exist only on some systems, so they are left out before the comparison.
    if (e.name == "junction" || e.name.ends_with("link") || e.name == "filelink.txt") continue;
    names.push_back(e.name + (e.dir ? "/" : ""));
  }
  // The order of a listing is not part of the check.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "longfilename.txt", "sub/"}));

  const auto f = root_->open("a.txt");
  ASSERT_TRUE(f) << f.error();
  const auto info = (*f)->stat();
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->name, "a.txt");
  // The six bytes of "inside".
  EXPECT_EQ(info->size, 6u);
  EXPECT_FALSE(info->dir);
  EXPECT_GT(info->modTime.time_since_epoch().count(), 0);

  // Closing must refuse new opens with errClosed, while the file opened above keeps working.
  ASSERT_FALSE(root_->close());
  EXPECT_TRUE(base::is(root_->open("a.txt").error(), fs::errClosed));
  std::string bytes(16, '\0');
  const auto got = (*f)->read(bytes.data(), bytes.size());  // files already open stay usable
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(bytes.substr(0, *got), "inside");
}

TEST_F(WindowsFolderRoot, TheSharedFolderCannotBeRenamedWhileShared) {
  EXPECT_FALSE(MoveFileW(wide(share_).c_str(), wide(tmp_.file("moved")).c_str()));
  ASSERT_FALSE(root_->close());
  // Both references go, the fixture's and the one inside the handler, so that nothing holds the
  // folder any more.
  root_.reset();
  handler_ = nullptr;
  // The same move now succeeds, which shows that the share caused the first refusal and not the
  // paths or rights.
  EXPECT_TRUE(MoveFileW(wide(share_).c_str(), wide(tmp_.file("moved")).c_str()));
}

}  // namespace
}  // namespace zarnik

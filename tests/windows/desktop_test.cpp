// The Windows desktop services: command lines read back by the system's own parser, and the
// folder dialog and the opener with a test program in place of "powershell" and "rundll32".
#include <gtest/gtest.h>
#include <windows.h>
// shellapi.h needs windows.h first
#include <shellapi.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/error_text.hpp"
#include "base/win32.hpp"
#include "desktop/child_windows.hpp"
#include "desktop/open_url.hpp"
#include "windows_fixture.hpp"

namespace zarnik::desktop {
namespace {

// The system returns the pointers and their strings in one block, so they are copied into the
// vector before the single LocalFree.
std::vector<std::wstring> parse(const std::wstring& line) {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(line.c_str(), &argc);
  std::vector<std::wstring> out(argv, argv + argc);
  LocalFree(argv);
  return out;
}

TEST(CommandLine, EveryArgumentReadsBackUnchanged) {
  const std::wstring_view cases[] = {
      L"plain",
      L"two words",
      L"tab\there",
      L"",
      L"say \"hi\"",
      L"\"",
      L"C:\\dir\\",
      L"C:\\my dir\\",
      L"C:\\my dir\\\\",
      L"a\\\"b",
      L"a\\\\\"b c",
      L"tom & jerry",
      L"%PATH%",
      L"100%",
      L"^caret|pipe<in>out",
      L"Папка с файлами",
      L"日本語",
      L"http://127.0.0.1:47040/?key=ABC&next=%2F \"x\"",
  };
  for (const std::wstring_view view : cases) {
    const std::wstring arg(view);
    const auto argv = parse(commandLine(L"C:\\Program Files\\app.exe", {arg, L"after"}));
    // Stops the test on a wrong count, since the checks below index up to argv[2].
    ASSERT_EQ(argv.size(), 3u) << base::win::narrow(arg);
    EXPECT_EQ(argv[0], L"C:\\Program Files\\app.exe");
    EXPECT_EQ(argv[1], arg) << base::win::narrow(arg);
    EXPECT_EQ(argv[2], L"after") << base::win::narrow(arg);
  }
}

TEST(CommandLine, BareNamesComeFromTheSystemFolderOrPath) {
  const std::wstring found = findProgram(L"rundll32");
  std::array<wchar_t, MAX_PATH> system{};
  GetSystemDirectoryW(system.data(), MAX_PATH);
  // Windows paths ignore case, so the comparison does too: the final TRUE asks for that.
  EXPECT_EQ(
      CompareStringOrdinal(found.c_str(), -1,
                           (std::wstring(system.data()) + L"\\rundll32.exe").c_str(), -1, TRUE),
      CSTR_EQUAL)
      << base::win::narrow(found);
  // A full path comes back as given, and a bare name found nowhere gives an empty string.
  EXPECT_EQ(findProgram(L"C:\\somewhere\\tool.exe"), L"C:\\somewhere\\tool.exe");
  EXPECT_EQ(findProgram(L"zarnik-no-such-program"), L"");
}

// The environment of the next child; what a case sets is cleared at its end.
class ChildEnv {
 public:
  ~ChildEnv() {
    // A null value removes the variable. The variables belong to the test process and are
    // inherited when a child is created, so the child must be started while this object lives.
    for (const auto& name : names_) SetEnvironmentVariableW(name.c_str(), nullptr);
  }
  void set(const std::wstring& name, const std::wstring& value) {
    SetEnvironmentVariableW(name.c_str(), value.c_str());
    names_.push_back(name);
  }

 private:
  std::vector<std::wstring> names_;
};

std::string fakeChild() {
  std::array<wchar_t, MAX_PATH> self{};
  const DWORD n = GetModuleFileNameW(nullptr, self.data(), MAX_PATH);
  std::wstring path(self.data(), n);
  path.erase(path.find_last_of(L'\\') + 1);
  return base::win::narrow(path + L"zarnik_fake_child.exe");
}

TEST(PickFolder, GivesTheChildsOutputWithoutItsLineEnd) {
  struct Case {
    const wchar_t* output;
    const wchar_t* exit;
    std::string path;
  };
  // All line ends at the tail go, even the three characters of "\n\r\n", while the space inside a
  // name stays. Empty output is a success with an empty path, which is how a cancelled dialog is
  // told from a failed one.
  const std::vector<Case> cases = {
      {L"C:\\Пользователи\\Документы\r\n", L"0", "C:\\Пользователи\\Документы"},
      {L"D:\\проект 2\n\r\n", L"0", "D:\\проект 2"},
      {L"C:\\Папка", L"3", "C:\\Папка"},  // a failing exit is no error
      {L"", L"0", ""},                    // cancelled
  };
  for (const auto& c : cases) {
    ChildEnv env;
    env.set(L"ZARNIK_CHILD_OUTPUT", c.output);
    env.set(L"ZARNIK_CHILD_EXIT", c.exit);
    const auto path = pickFolderWith(fakeChild());
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, c.path);
  }
}

TEST(PickFolder, RunsTheScriptInPowerShellsWay) {
  testing::WinTempDir dir;
  ChildEnv env;
  env.set(L"ZARNIK_CHILD_ARGS", base::win::widen(dir.file("args.txt")));
  ASSERT_TRUE(pickFolderWith(fakeChild()));
  const std::string args = dir.read("args.txt");
  // The 9 is the length of "-Command" plus its newline, so the comparison ends just before the
  // script. If the switch were absent, npos + 9 would wrap to 8 and the short piece would not
  // match.
  EXPECT_EQ(args.substr(0, args.find("-Command\n") + 9), "-NoProfile\n-STA\n-Command\n");
  for (const char* step : {"[Console]::OutputEncoding = [System.Text.Encoding]::UTF8",
                           "Add-Type -AssemblyName System.Windows.Forms", "TopMost = $true",
                           "FolderBrowserDialog", "'Ochiladigan papkani tanlang'",
                           "ShowDialog($owner)", "[Console]::Out.Write($dialog.SelectedPath)"}) {
    EXPECT_NE(args.find(step), std::string::npos) << step;
  }
}

TEST(PickFolder, AMissingProgramGivesTheUzbekError) {
  // Covers both lookups: a bare name that is found nowhere and a full path that does not exist.
  for (const std::string program : {"zarnik-no-such-program", "C:\\nowhere\\powershell.exe"}) {
    const auto path = pickFolderWith(program);
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().code(), base::ErrorCode::folderDialogFailed);
  }
}

TEST(Start, ReturnsWhileTheChildRunsAndPassesEachArgumentWhole) {
  testing::WinTempDir dir;
  ChildEnv env;
  // The process id keeps the event names apart when several test processes run at once.
  const std::wstring name = L"zarnik-start-" + std::to_wstring(GetCurrentProcessId());
  env.set(L"ZARNIK_CHILD_HOLD", name);
  env.set(L"ZARNIK_CHILD_ARGS", base::win::widen(dir.file("args.txt")));
  // Both events exist before the child starts, so its own CreateEventW calls open these same two.
  // They are manual-reset and begin unsignalled, so a signal stays set even if it comes before the
  // wait.
  const HANDLE started = CreateEventW(nullptr, TRUE, FALSE, (name + L"-started").c_str());
  const HANDLE release = CreateEventW(nullptr, TRUE, FALSE, (name + L"-release").c_str());
  const std::string url = "http://127.0.0.1:47040/?key=AB&x=\"%20\" Ünï";

  ASSERT_FALSE(start(fakeChild(), {"url.dll,FileProtocolHandler", url}));
  // start has returned while the child cannot end before `release`.
  EXPECT_EQ(WaitForSingleObject(started, INFINITE), WAIT_OBJECT_0);
  // The child writes its arguments before it signals that it has started, so the file is complete
  // here. The URL's quotes, space, percent sign, ampersand and non-ASCII letters must arrive as
  // one line.
  EXPECT_EQ(dir.read("args.txt"), "url.dll,FileProtocolHandler\n" + url + "\n");
  // Without this the child would wait forever.
  SetEvent(release);
  CloseHandle(started);
  CloseHandle(release);
}

TEST(Start, AMissingProgramIsAnError) {
  // The message must name the program that could not be started.
  const auto err = start("zarnik-no-such-program", {"x"});
  EXPECT_TRUE(err);
  EXPECT_NE(base::message(err).find("zarnik-no-such-program"), std::string::npos);
}

}  // namespace
}  // namespace zarnik::desktop

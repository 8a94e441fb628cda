/*
 * Exercises the base helpers for paths, files, random bytes and listening sockets, and the choice
 * of the settings folder, against the real Windows file system and network stack. Each test stands
 * alone, with its own temporary folder, environment override or io_context. The helpers that
 * change the disk return an error that is false on success, so ASSERT_FALSE around them means the
 * step worked.
 */
#include <gtest/gtest.h>

#include <boost/asio/detail/socket_option.hpp>
#include <boost/asio/io_context.hpp>
#include <set>

#include "agent/store.hpp"
#include "base/error_text.hpp"
#include "base/files.hpp"
#include "base/http/http.hpp"
#include "base/random.hpp"
#include "windows_fixture.hpp"

namespace zarnik {
namespace {

using testing::WinScopedEnv;
using testing::WinTempDir;

// A drive letter counts only with a separator after it: "C:x" and "C:" depend on that drive's
// current folder, and a single leading separator on the current drive. Either slash will do, also
// one of each before a server name.
TEST(WindowsPaths, AbsoluteMeansADriveWithASeparatorOrANetworkPath) {
  const struct {
    const char* path;
    bool absolute;
  } cases[] = {
      {"C:\\Users\\a", true},
      {"C:/Users/a", true},
      {"c:\\", true},
      {"\\\\server\\share", true},
      {"//server/share", true},
      {"\\/server/share", true},
      {"C:x", false},
      {"C:", false},
      {"\\x", false},
      {"/x", false},
      {"x\\y", false},
      {"1:\\x", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::isAbsolutePath(c.path), c.absolute) << c.path;
  }
}

TEST(WindowsPaths, JoinsWithABackslash) {
  // The separator is added only when the folder does not end in one already, and slashes in the
  // folder are kept as they are.
  EXPECT_EQ(base::joinPath("C:\\Users\\a", ".tunnel"), "C:\\Users\\a\\.tunnel");
  EXPECT_EQ(base::joinPath("C:\\", "x"), "C:\\x");
  EXPECT_EQ(base::joinPath("C:/Users/a/", "x"), "C:/Users/a/x");
}

TEST(WindowsSettings, TheFolderIsInTheUserProfileAndFailsWithoutOne) {
  {
    // The name holds non-ASCII UTF-8, so it must survive the way through the wide environment. The
    // block ends this override before the next one starts.
    WinScopedEnv profile("USERPROFILE", "C:\\Users\\\xC3\xA1li");
    const auto dir = agent::defaultStore();
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, "C:\\Users\\\xC3\xA1li\\.tunnel");
  }
  WinScopedEnv none("USERPROFILE", nullptr);
  EXPECT_FALSE(agent::defaultStore());
}

TEST(WindowsSettings, ReplacingWritesWholeFilesInANewFolderAndOverAnOldOne) {
  WinTempDir tmp;
  const std::string dir = tmp.file("\xD0\xBF\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0\\.tunnel");
  ASSERT_FALSE(base::makeDirs(dir, 0700));
  ASSERT_FALSE(base::makeDirs(dir, 0700));  // an existing folder is fine
  const std::string file = base::joinPath(dir, "config.json");

  ASSERT_FALSE(base::replaceFile(file, "first"));
  // A reader that holds the file open must not make the next replacement fail.
  EXPECT_EQ(base::readFile(file).value(), "first");
  // A leftover at the name the replacement uses for its temporary file must be overwritten, not
  // stop the write.
  tmp.write("\xD0\xBF\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0\\.tunnel\\config.json.tmp", "stale");
  // 3 << 20 is 3,145,728 bytes, so a partial write or read would show as a shorter string.
  const std::string big(3 << 20, 'x');
  ASSERT_FALSE(base::replaceFile(file, big));
  EXPECT_EQ(base::readFile(file).value(), big);
  EXPECT_FALSE(base::isDir(file));
  EXPECT_FALSE(std::filesystem::exists(base::win::widen(file + ".tmp")));

  ASSERT_FALSE(base::removeFile(file));
  const base::Error missing = base::readFile(file).error();
  EXPECT_TRUE(base::isNotFound(missing)) << missing;
  EXPECT_NE(base::message(missing).find(file), std::string::npos) << missing;
}

TEST(WindowsSettings, AFailedReplacementLeavesTheOldFile) {
  WinTempDir tmp;
  const std::string file = tmp.file("ui.json");
  ASSERT_FALSE(base::replaceFile(file, "old"));
  // A folder where the temporary file goes makes the write fail before anything is replaced.
  ASSERT_FALSE(base::makeDirs(file + ".tmp", 0700));
  // True here means an error came back.
  EXPECT_TRUE(base::replaceFile(file, "new"));
  EXPECT_EQ(tmp.read("ui.json"), "old");
  // A folder in the place of the target makes the final step fail.
  const std::string dirTarget = tmp.file("tunnels.json");
  ASSERT_FALSE(base::makeDirs(dirTarget, 0700));
  EXPECT_TRUE(base::replaceFile(dirTarget, "new"));
  EXPECT_TRUE(base::isDir(dirTarget));
}

TEST(WindowsRandom, BytesComeFromTheSystemAndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    const std::string bytes = base::secureRandomBytes(32);
    ASSERT_EQ(bytes.size(), 32u);
    seen.insert(bytes);
  }
  // The set drops duplicates, so eight entries mean that no two draws were equal.
  EXPECT_EQ(seen.size(), 8u);
  const std::string text = base::randomText(26, "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567");
  EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos);
  EXPECT_EQ(base::secureRandomBytes(3 << 20).size(), 3u << 20);
}

TEST(WindowsListener, ASecondBindOfTheSamePortFails) {
  boost::asio::io_context io;
  // Port 0 lets the system pick a free port. The address is then built from the port it chose, and
  // the later binds meet one that is taken as long as this acceptor lives.
  auto first = base::http::listen(io.get_executor(), "127.0.0.1:0").value();
  const std::string address = "127.0.0.1:" + std::to_string(first.local_endpoint().port());
  // Taken exclusively: SO_REUSEADDR on Windows would let another socket share the address.
  boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE> exclusive;
  boost::system::error_code optionError;
  first.get_option(exclusive, optionError);
  EXPECT_FALSE(optionError) << optionError.message();
  EXPECT_TRUE(exclusive.value());
  EXPECT_FALSE(base::http::listen(io.get_executor(), address))
      << "a second listener took " << address;
  // Also a socket that asks to share the address cannot take it.
  base::http::tcp::acceptor sharing(io);
  boost::system::error_code ec;
  sharing.open(boost::asio::ip::tcp::v4(), ec);
  sharing.set_option(boost::asio::socket_base::reuse_address(true), ec);
  sharing.bind(first.local_endpoint(), ec);
  // Each call sets the code anew, so this sees the result of the bind.
  EXPECT_TRUE(ec) << "a sharing socket took " << address;
}

}  // namespace
}  // namespace zarnik

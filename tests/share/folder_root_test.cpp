/*
 * Exercises opening files by name below a shared folder, where no name and no link may lead out of
 * it. The fixture builds a real directory tree with a secret beside the shared folder, and each
 * fixture test runs once per way of walking a path, so both ways must give the same contents and
 * the same error codes. Other tests cover listing, closing while a file is still open, and a race
 * in which a folder keeps turning into a link that leads out.
 */
#include "share/folder_root.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace zarnik::share {

using base::Error;
namespace {

namespace stdfs = std::filesystem;

void writeFile(const stdfs::path& p, std::string_view text) {
  std::ofstream(p, std::ios::binary) << text;
}

// Reads in pieces of up to 256 bytes until a read returns zero, which marks the end. An error
// records a test failure and returns what was read so far, so the loop cannot run forever.
std::string readAll(fs::File& f) {
  std::string out;
  char buf[256];
  for (;;) {
    const auto got = f.read(buf, sizeof buf);
    EXPECT_TRUE(got) << got.error();
    if (!got || *got == 0) return out;
    out.append(buf, *got);
  }
}

// tmp/outside/secret.txt beside the shared folder tmp/root, with links inside root that stay
// inside and links that lead out.
class FolderRootTest : public ::testing::TestWithParam<FolderRoot::Walk> {
 protected:
  // The tree is complete before the root is opened. Links are made with targets relative to the
  // folder holding the link, which is why those in sub need one more ".." to get out.
  void SetUp() override {
    tmp_ = dir_.path();
    const auto root = tmp_ / "root";
    stdfs::create_directories(tmp_ / "outside");
    stdfs::create_directories(root / "sub" / "deeper");
    writeFile(tmp_ / "outside" / "secret.txt", "SECRET");
    writeFile(root / "a.txt", "A");
    writeFile(root / "sub" / "b.txt", "B");
    writeFile(root / "sub" / "deeper" / "c.txt", "C");
    stdfs::create_symlink("../a.txt", root / "sub" / "up-link");
    stdfs::create_symlink("sub", root / "dir-link");
    // Resolves through another link and a "..": dir-link is sub, then deeper, back up to sub, then
    // b.txt, so it reads "B". A ".." is thus allowed in a link's target as long as the walk stays
    // inside.
    stdfs::create_symlink("dir-link/deeper/../b.txt", root / "chain-link");
    stdfs::create_symlink("../outside", root / "out-dir");
    stdfs::create_symlink("../outside/secret.txt", root / "out-file");
    stdfs::create_symlink("../../outside/secret.txt", root / "sub" / "deep-out");
    // Goes down before climbing: sub/deeper, sub, root, and only the third ".." leaves the root.
    // Checking just the start of the target would miss it.
    stdfs::create_symlink("deeper/../../../outside/secret.txt", root / "sub" / "walk-out");
    stdfs::create_symlink(tmp_ / "outside" / "secret.txt", root / "absolute");
    // Points at a file inside the root but by an absolute path, and is still expected to count as
    // escaping.
    stdfs::create_symlink(root / "a.txt", root / "absolute-inside");
    stdfs::create_symlink("loop", root / "loop");
    // Opening a FIFO for reading normally blocks until a writer comes, so an open that did not
    // guard against this would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
    auto opened = FolderRoot::openRoot(root.string(), GetParam());
    ASSERT_TRUE(opened) << opened.error();
    root_ = std::move(*opened);
  }
  void TearDown() override { root_.reset(); }

  zarnik::testing::TempDir dir_;
  stdfs::path tmp_;
  std::shared_ptr<FolderRoot> root_;
};

// The outcomes a caller can tell apart. The switch in the test below ties each one to its error
// code.
enum class Want { content, notFound, invalid, escapes, refused, loop };

TEST_P(FolderRootTest, ConfinesEveryName) {
  const struct {
    // A std::string rather than a C string, so that the case with an embedded null keeps all 10
    // characters and does not shrink to "a.txt", which would open.
    std::string name;
    Want want;
    const char* content;
  } cases[] = {
      {"a.txt", Want::content, "A"},
      {"sub/b.txt", Want::content, "B"},
      {"sub/deeper/c.txt", Want::content, "C"},
      {"sub/up-link", Want::content, "A"},
      {"dir-link/b.txt", Want::content, "B"},
      {"chain-link", Want::content, "B"},
      {"missing", Want::notFound, nullptr},
      {"sub/missing/x", Want::notFound, nullptr},
      {"a.txt/x", Want::notFound, nullptr},
      {"out-dir/secret.txt", Want::escapes, nullptr},
      {"out-dir", Want::escapes, nullptr},
      {"out-file", Want::escapes, nullptr},
      {"sub/deep-out", Want::escapes, nullptr},
      {"sub/walk-out", Want::escapes, nullptr},
      {"absolute", Want::escapes, nullptr},
      {"absolute-inside", Want::escapes, nullptr},
      {"../outside/secret.txt", Want::invalid, nullptr},
      {"sub/../../outside/secret.txt", Want::invalid, nullptr},
      {"sub/../a.txt", Want::invalid, nullptr},
      {"/etc/passwd", Want::invalid, nullptr},
      {"a.txt/", Want::invalid, nullptr},
      {"sub//b.txt", Want::invalid, nullptr},
      {"./a.txt", Want::invalid, nullptr},
      {"..\\outside\\secret.txt", Want::invalid, nullptr},
      {std::string("a.txt\0.png", 10), Want::invalid, nullptr},
      {"", Want::invalid, nullptr},
      {"fifo", Want::refused, nullptr},
      {"loop", Want::loop, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto f = root_->open(c.name);
    // Taken once for all branches: an empty Error on success, so the checks below can inspect and
    // print it without asking a good result for its error.
    const Error err = f ? Error() : f.error();
    switch (c.want) {
      case Want::content:
        ASSERT_TRUE(f) << err;
        EXPECT_EQ(readAll(**f), c.content);
        break;
      // Two codes are accepted because a path can fail in two ways: "missing" does not exist,
      // while "a.txt/x" tries to pass through a file.
      case Want::notFound:
        EXPECT_TRUE(codeOf(err) == std::errc::no_such_file_or_directory ||
                    codeOf(err) == std::errc::not_a_directory)
            << err;
        break;
      // These are refused for their spelling alone, before it matters where they lead:
      // "sub/../a.txt" would end at a file inside and is invalid all the same.
      case Want::invalid:
        EXPECT_TRUE(is(err, fs::errInvalid)) << err;
        break;
      case Want::escapes:
        EXPECT_EQ(codeOf(err), std::errc::cross_device_link) << err;
        break;
      case Want::refused:
        EXPECT_EQ(codeOf(err), std::errc::permission_denied) << err;
        break;
      case Want::loop:
        EXPECT_EQ(codeOf(err), std::errc::too_many_symbolic_link_levels) << err;
        break;
    }
  }
}

TEST_P(FolderRootTest, OpensTheFolderItselfAndListsIt) {
  const auto f = root_->open("sub");
  ASSERT_TRUE(f) << f.error();
  // A folder comes back from the same open call as a file, and only this cast tells them apart.
  auto* dir = dynamic_cast<fs::DirFile*>(f->get());
  ASSERT_NE(dir, nullptr);
  const auto info = dir->stat();
  ASSERT_TRUE(info) << info.error();
  EXPECT_TRUE(info->dir);
  EXPECT_EQ(info->name, "sub");
  EXPECT_EQ(dir->osFile(), nullptr);

  // In batches of one, then the end.
  std::vector<std::pair<std::string, bool>> seen;
  base::Result<std::vector<fs::DirEntry>> batch;
  // The loop ends on the first error, so the check after it is needed to tell the regular end of
  // the listing from a real failure.
  while ((batch = dir->readDir(1))) {
    ASSERT_EQ(batch->size(), 1u);
    seen.emplace_back((*batch)[0].name, (*batch)[0].dir);
  }
  EXPECT_TRUE(is(batch.error(), fs::endOfFile));
  // A directory yields its entries in no particular order. Links that lead out are still listed,
  // although opening them fails.
  std::sort(seen.begin(), seen.end());
  const std::vector<std::pair<std::string, bool>> want = {{"b.txt", false},
                                                          {"deep-out", false},
                                                          {"deeper", true},
                                                          {"up-link", false},
                                                          {"walk-out", false}};
  EXPECT_EQ(seen, want);

  const auto top = root_->open(".");
  ASSERT_TRUE(top) << top.error();
  const auto all = dynamic_cast<fs::DirFile*>(top->get())->readDir(-1);
  ASSERT_TRUE(all) << all.error();
  // The ten are a.txt, sub, dir-link, chain-link, out-dir, out-file, absolute, absolute-inside,
  // loop and fifo. A new entry in SetUp directly below the root changes this number.
  EXPECT_EQ(all->size(), 10u);  // every entry of the root at once
}

TEST_P(FolderRootTest, StatsFilesAndClosesWithoutCuttingOffOpenFiles) {
  const auto opened = root_->open("sub/b.txt");
  ASSERT_TRUE(opened) << opened.error();
  fs::File& f = **opened;
  const auto info = f.stat();
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->name, "b.txt");
  EXPECT_FALSE(info->dir);
  EXPECT_EQ(info->size, 1u);
  EXPECT_NE(info->modTime, std::chrono::system_clock::time_point{});
  ASSERT_NE(f.osFile(), nullptr);

  // False means no error. Closing the root twice is fine, unlike closing a file twice, which the
  // end of this test expects to report errClosed.
  EXPECT_FALSE(root_->close());
  EXPECT_FALSE(root_->close());
  const auto later = root_->open("a.txt");
  ASSERT_FALSE(later);
  EXPECT_TRUE(is(later.error(), fs::errClosed));
  // The file was opened before the root was closed and must remain readable afterwards.
  EXPECT_EQ(readAll(f), "B");
  EXPECT_FALSE(f.close());
  EXPECT_TRUE(is(f.close(), fs::errClosed));
}

// A folder inside is swapped, atomically and over and over, for a link that leads out while
// names below it are opened: every open either reads the inside file or fails.
TEST_P(FolderRootTest, SwappingAFolderForALinkNeverEscapes) {
  const auto root = tmp_ / "root";
  stdfs::create_directories(root / "swap");
  // The file has the same name as the secret outside, so an open that followed the swapped link
  // would succeed and return "SECRET", which the content check below catches.
  writeFile(root / "swap" / "secret.txt", "INSIDE");
  stdfs::create_symlink("../outside", root / "swap-link");
  // This first exchange also finds out whether the file system supports the operation. Where it
  // does not, the race cannot be staged and the test is skipped.
  if (::renameat2(AT_FDCWD, (root / "swap").c_str(), AT_FDCWD, (root / "swap-link").c_str(),
                  RENAME_EXCHANGE) != 0) {
    GTEST_SKIP() << "no atomic exchange of names here";
  }
  std::atomic<bool> stop{false};
  // Paced, so that some lookups finish between two swaps: the kernel's own walk gives up on a
  // lookup that a rename raced with, and an unpaced swapper could make every one of them fail.
  std::thread swapper([&] {
    while (!stop.load()) {
      ::renameat2(AT_FDCWD, (root / "swap").c_str(), AT_FDCWD, (root / "swap-link").c_str(),
                  RENAME_EXCHANGE);
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  });
  int inside = 0;
  for (int i = 0; i < 3000; ++i) {
    const auto f = root_->open("swap/secret.txt");
    // A failed open is an acceptable outcome of the race; only reading the wrong content is not.
    if (!f) continue;
    const std::string text = readAll(**f);
    ASSERT_EQ(text, "INSIDE");
    ++inside;
  }
  stop = true;
  swapper.join();
  // Without this, a run in which every open failed would pass without having checked anything.
  EXPECT_GT(inside, 0);
}

INSTANTIATE_TEST_SUITE_P(Walks, FolderRootTest,
                         ::testing::Values(FolderRoot::Walk::automatic,
                                           FolderRoot::Walk::byElement),
                         [](const auto& info) {
                           return info.param == FolderRoot::Walk::automatic ? "Automatic"
                                                                            : "ByElement";
                         });

TEST(FolderRootOpen, FailsForWhatIsNotAFolder) {
  EXPECT_TRUE(isNotFound(FolderRoot::openRoot("/nonexistent/zarnik/folder").error()));
  zarnik::testing::TempDir dir;
  dir.write("file.txt", "x");
  EXPECT_EQ(codeOf(FolderRoot::openRoot(dir.file("file.txt")).error()), std::errc::not_a_directory);
  // Cut at the null, the path would be "/tmp", an existing folder. It has to be refused as invalid
  // rather than opened in shortened form.
  EXPECT_TRUE(is(FolderRoot::openRoot(std::string("/tmp\0/x", 7)).error(), fs::errInvalid));
}

}  // namespace
}  // namespace zarnik::share

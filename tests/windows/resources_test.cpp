// The program file's resources as Windows reads them: the icon group, the version information,
// the manifest, and the GUI subsystem. ZARNIK_PROGRAM names the program file.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

#include "base/version.hpp"
#include "base/win32.hpp"

namespace {

// An unset variable gives an empty path, which is left to the tests' first assertions to report.
std::wstring programPath() {
  const char* path = std::getenv("ZARNIK_PROGRAM");
  return path ? zarnik::base::win::widen(path) : std::wstring();
}

// Maps the program as data, so none of its code runs. The views that resource() returns point into
// the mapped module and hold only until TearDown frees it.
class Resources : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryExW(programPath().c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << "cannot load ZARNIK_PROGRAM";
  }
  void TearDown() override {
    // TearDown also runs after a failed assertion in SetUp, when there is no module to free.
    if (module_) FreeLibrary(module_);
  }

  // A resource that is not found gives an empty view, so callers check the size before they read.
  // Loaded resources need no release of their own.
  std::string_view resource(int id, LPCWSTR type) const {
    HRSRC found = FindResourceW(module_, MAKEINTRESOURCEW(id), type);
    if (!found) return {};
    HGLOBAL loaded = LoadResource(module_, found);
    return {static_cast<const char*>(LockResource(loaded)), SizeofResource(module_, found)};
  }

  HMODULE module_ = nullptr;
};

#pragma pack(push, 2)
// The stored entry takes 14 bytes. Without the packing the compiler would pad it to 16, and each
// entry after the first would be read from the wrong place.
struct GroupEntry {
  BYTE width;  // 0 for 256
  BYTE height;
  BYTE colours;
  BYTE reserved;
  WORD planes;
  WORD bitCount;
  DWORD bytes;
  // The number of the RT_ICON resource that holds the image.
  WORD id;
};
struct GroupHead {
  WORD reserved;
  WORD type;
  WORD count;
};
#pragma pack(pop)

// PNG stores its numbers with the highest byte first: 00 00 01 00 gives 256. The caller must make
// sure that four bytes follow the offset.
std::uint32_t bigEndian(std::string_view bytes, std::size_t at) {
  const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[at + i]); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

TEST_F(Resources, IconGroupOneHoldsSixSizesIn32BitColour) {
  const auto group = resource(1, RT_GROUP_ICON);
  ASSERT_GE(group.size(), sizeof(GroupHead));
  const auto* head = reinterpret_cast<const GroupHead*>(group.data());
  // The head must be known to fit before its count is used. Six entries make 6 + 6 * 14 = 90
  // bytes.
  ASSERT_EQ(group.size(), sizeof(GroupHead) + head->count * sizeof(GroupEntry));
  const auto* entries = reinterpret_cast<const GroupEntry*>(group.data() + sizeof(GroupHead));
  std::set<int> sizes;
  for (int i = 0; i < head->count; ++i) {
    const GroupEntry& e = entries[i];
    const int size = e.width == 0 ? 256 : e.width;
    sizes.insert(size);
    EXPECT_EQ(e.bitCount, 32) << size;
    // Each image is a PNG of its size with 8-bit RGBA pixels.
    const auto image = resource(e.id, RT_ICON);
    // 26 bytes reach just past the fields read below: the signature at 0, the width at 16, the bit
    // depth at 24 and the colour type at 25, where 6 means RGBA.
    ASSERT_GE(image.size(), 26u) << size;
    EXPECT_EQ(image.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8)) << size;
    EXPECT_EQ(bigEndian(image, 16), static_cast<std::uint32_t>(size));
    EXPECT_EQ(image[24], 8) << size;
    EXPECT_EQ(image[25], 6) << size;
  }
  // Compared as a set, so the order of the images in the group does not matter.
  EXPECT_EQ(sizes, (std::set<int>{256, 64, 48, 32, 24, 16}));
}

// The project's version as the fixed fields hold it: major and minor, then patch and 0.
std::pair<DWORD, DWORD> fixedVersion() {
  unsigned major = 0, minor = 0, patch = 0;
  std::sscanf(std::string(zarnik::base::kVersion).c_str(), "%u.%u.%u", &major, &minor, &patch);
  // Each field holds two 16-bit numbers: 1.2.3 gives 0x00010002 and 0x00030000.
  return {major << 16 | minor, patch << 16};
}

TEST(Version, IsTheProjectsZarnikInUSEnglishUnicode) {
  const std::wstring path = programPath();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  // A size of 0 means the file has no version information or could not be read.
  ASSERT_GT(size, 0u);
  std::string data(size, '\0');
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, data.data()));

  // The queries below set this to places inside data, so nothing is copied or freed and data must
  // outlive its use.
  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", &value, &length));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  const auto [ms, ls] = fixedVersion();
  EXPECT_EQ(fixed->dwFileVersionMS, ms);
  EXPECT_EQ(fixed->dwFileVersionLS, ls);
  EXPECT_EQ(fixed->dwProductVersionMS, ms);
  EXPECT_EQ(fixed->dwProductVersionLS, ls);

  ASSERT_TRUE(VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", &value, &length));
  // Four bytes are one pair of language and code page, so there is exactly one translation.
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(static_cast<const WORD*>(value)[0], 0x0409);
  EXPECT_EQ(static_cast<const WORD*>(value)[1], 0x04B0);

  const std::wstring version = zarnik::base::win::widen(zarnik::base::kVersion);
  const struct {
    const wchar_t* name;
    std::wstring text;
  } strings[] = {{L"ProductName", L"Zarnik"},
                 {L"FileDescription", L"Zarnik"},
                 {L"FileVersion", version},
                 {L"ProductVersion", version}};
  for (const auto& s : strings) {
    // The key repeats that pair in hexadecimal: 0409 for US English, then 04B0 for Unicode.
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + s.name;
    ASSERT_TRUE(VerQueryValueW(data.data(), key.c_str(), &value, &length))
        << zarnik::base::win::narrow(s.name);
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(value)), s.text)
        << zarnik::base::win::narrow(s.name);
  }
}

TEST_F(Resources, TheManifestDeclaresEachRequirement) {
  const std::string manifest(resource(1, RT_MANIFEST));
  ASSERT_FALSE(manifest.empty());
  // A manifest version has four parts, so 1.2.3 is expected as 1.2.3.0.
  const std::string identity = R"(<assemblyIdentity type="win32" name="Zarnik.Desktop" version=")" +
                               std::string(zarnik::base::kVersion) + R"(.0")";
  const std::string requirements[] = {
      identity,
      "<description>Zarnik</description>",
      R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)",
      ">true</dpiAware>",
      ">permonitorv2,system</dpiAwareness>",
      R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)",
      R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")",
  };
  // Plain substring searches, so each text must match the manifest to the letter, spacing
  // included.
  for (const std::string& r : requirements) EXPECT_NE(manifest.find(r), std::string::npos) << r;
}

TEST(Program, IsAWindowsGuiProgram) {
  std::ifstream file(std::filesystem::path(programPath()), std::ios::binary);
  IMAGE_DOS_HEADER dos{};
  ASSERT_TRUE(file.read(reinterpret_cast<char*>(&dos), sizeof dos));
  ASSERT_EQ(dos.e_magic, IMAGE_DOS_SIGNATURE);
  IMAGE_NT_HEADERS64 nt{};
  // The DOS header gives the file offset of the NT headers. Its signature is checked first, so
  // that the offset means something.
  file.seekg(dos.e_lfanew);
  ASSERT_TRUE(file.read(reinterpret_cast<char*>(&nt), sizeof nt));
  ASSERT_EQ(nt.Signature, IMAGE_NT_SIGNATURE);
  EXPECT_EQ(nt.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

}  // namespace

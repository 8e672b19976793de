// What wrenfold.exe carries, read back from the built program as Windows reads it:
// the icon group with the 16-colour 32 by 32 image and the sizes Windows draws it
// at, the one Windows picks for the tray, the version resource that Task Manager
// and the firewall prompt show, and the manifest.
//
// The program is named by WRENFOLD_EXE, a Windows path or a Linux one (Wine's
// drive Z: is the root).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace {

std::string program_path;

// The icon directory as resources hold it: GRPICONDIR, then one 14-byte entry
// per image, naming the RT_ICON resource that holds it.
#pragma pack(push, 2)
struct group_entry {
  BYTE width, height, colours, reserved;
  WORD planes, bits;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)
static_assert(sizeof(group_entry) == 14);

class ProgramResources : public testing::Test {
 protected:
  void SetUp() override {
    module = LoadLibraryExA(program_path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << program_path << ": error " << GetLastError();
  }
  void TearDown() override {
    if (module != nullptr) FreeLibrary(module);
  }

  std::string_view resource(LPCSTR name, LPCSTR type) const {
    HRSRC found = FindResourceA(module, name, type);
    if (found == nullptr) return {};
    HGLOBAL loaded = LoadResource(module, found);
    return {static_cast<const char*>(LockResource(loaded)), SizeofResource(module, found)};
  }

  HMODULE module = nullptr;
};

TEST_F(ProgramResources, IconOneHoldsTheSixteenColourImageAndEverySizeWindowsDraws) {
  std::string_view group = resource(MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(14) /* RT_GROUP_ICON */);
  ASSERT_GE(group.size(), 6u);
  const auto* header = reinterpret_cast<const WORD*>(group.data());
  ASSERT_EQ(header[1], 1) << "not an icon group";
  const WORD count = header[2];
  ASSERT_EQ(group.size(), 6u + count * sizeof(group_entry));
  const auto* entries = reinterpret_cast<const group_entry*>(group.data() + 6);

  // (side, bits per pixel, palette colours) of every image.
  std::vector<std::tuple<int, int, int>> images;
  for (WORD i = 0; i < count; ++i) images.emplace_back(entries[i].width, entries[i].bits, entries[i].colours);
  std::sort(images.begin(), images.end());
  const std::vector<std::tuple<int, int, int>> expected = {
      {16, 32, 0}, {20, 32, 0}, {24, 32, 0}, {32, 4, 16}, {32, 32, 0}, {48, 32, 0}};
  EXPECT_EQ(images, expected);
}

// The image Windows takes for each size is the one drawn at that size: it never
// scales the picture itself.
TEST_F(ProgramResources, WindowsPicksTheImageDrawnAtTheSizeItAsksFor) {
  std::string_view group = resource(MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(14));
  ASSERT_FALSE(group.empty());
  for (int side : {16, 20, 24, 32, 48}) {
    SCOPED_TRACE(side);
    int id = LookupIconIdFromDirectoryEx(reinterpret_cast<BYTE*>(const_cast<char*>(group.data())), TRUE, side, side,
                                         LR_DEFAULTCOLOR);
    ASSERT_NE(id, 0);
    std::string_view image = resource(MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(3) /* RT_ICON */);
    ASSERT_GE(image.size(), sizeof(BITMAPINFOHEADER));
    const auto* bitmap = reinterpret_cast<const BITMAPINFOHEADER*>(image.data());
    EXPECT_EQ(bitmap->biWidth, side);
    EXPECT_EQ(bitmap->biHeight, 2 * side);
    EXPECT_EQ(bitmap->biBitCount, 32);
  }
}

std::string version_string(const std::vector<char>& info, const char* name) {
  char* value = nullptr;
  UINT length = 0;
  std::string path = std::string("\\StringFileInfo\\040904B0\\") + name;
  if (!VerQueryValueA(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) || length == 0) return "";
  return std::string(value, length - 1);  // the length counts the terminator
}

TEST_F(ProgramResources, TheVersionResourceNamesTheProgramAndItsVersion) {
  DWORD unused = 0;
  DWORD size = GetFileVersionInfoSizeA(program_path.c_str(), &unused);
  ASSERT_NE(size, 0u) << "no version resource";
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoA(program_path.c_str(), 0, size, info.data()));

  EXPECT_EQ(version_string(info, "FileDescription"), "Wrenfold ident server");
  EXPECT_EQ(version_string(info, "ProductName"), "Wrenfold");
  EXPECT_EQ(version_string(info, "FileVersion"), WRENFOLD_VERSION);
  EXPECT_EQ(version_string(info, "ProductVersion"), WRENFOLD_VERSION);
  EXPECT_EQ(version_string(info, "OriginalFilename"), "wrenfold.exe");
  EXPECT_EQ(version_string(info, "LegalCopyright"), WRENFOLD_COPYRIGHT);

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(WRENFOLD_VERSION_MINOR, WRENFOLD_VERSION_MAJOR));
  EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(WRENFOLD_VERSION_MINOR, WRENFOLD_VERSION_MAJOR));
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

TEST_F(ProgramResources, TheManifestRunsAsTheUserAwareOfEachMonitorsScaling) {
  std::string_view manifest = resource(MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24) /* RT_MANIFEST */);
  ASSERT_FALSE(manifest.empty()) << "no manifest";
  for (std::string_view part : {
           std::string_view(R"(level="asInvoker")"),
           std::string_view("PerMonitorV2"),
           std::string_view("{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"),  // Windows 7
           std::string_view("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"),  // Windows 10 and 11
           std::string_view(R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")"),
       }) {
    EXPECT_NE(manifest.find(part), std::string_view::npos) << part;
  }
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const char* named = std::getenv("WRENFOLD_EXE");
  if (named == nullptr || *named == '\0') {
    std::fputs("wrenfold_resources_tests: WRENFOLD_EXE names no program\n", stderr);
    return 2;
  }
  program_path = named;
  if (program_path.starts_with('/')) {
    std::replace(program_path.begin(), program_path.end(), '/', '\\');
    program_path = "Z:" + program_path;
  }
  return RUN_ALL_TESTS();
}

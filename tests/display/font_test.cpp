// The system font provider: which installed face the Windows face names
// resolve to, and real glyphs from one fixed font file. Skipped where the
// free Japanese fonts of scripts/setup.sh are not installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "display/glyph.h"
#include "display/text_test_support.h"
#include "platform/font.h"
#include "platform/text.h"
#include "support/test_support.h"

namespace orv {
namespace {

using test::Sjis;

const char* const IPA_GOTHIC = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";

bool HaveIpaFonts() {
  return std::filesystem::exists(IPA_GOTHIC) &&
         std::filesystem::exists("/usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf") &&
         std::filesystem::exists("/usr/share/fonts/opentype/ipafont-mincho/ipam.ttf") &&
         std::filesystem::exists("/usr/share/fonts/opentype/ipafont-mincho/ipamp.ttf");
}

TEST(FontProviderTest, WindowsFaceNamesResolveToJapaneseFacesOfTheSameKind) {
  if (!HaveIpaFonts()) GTEST_SKIP() << "the IPA fonts are not installed";
  struct Case {
    const char* mName;
    const char* mFamily;
  };
  const Case cases[] = {
      {"ＭＳ ゴシック", "IPAGothic"},   {"ＭＳ 明朝", "IPAMincho"},         {"ＭＳ Ｐゴシック", "IPAPGothic"},
      {"ＭＳ Ｐ明朝", "IPAPMincho"},    {"ＭＳ ＵＩ Gothic", "IPAPGothic"}, {"MS Gothic", "IPAGothic"},
      {"ms mincho", "IPAMincho"},       {"MS PGothic", "IPAPGothic"},      {"MS PMincho", "IPAPMincho"},
      {"MS UI Gothic", "IPAPGothic"},   {"IPA明朝", "IPAMincho"},           {"IPAPGothic", "IPAPGothic"},
      {"No Such Face", "IPAGothic"},    {"", "IPAGothic"},
  };
  for (const Case& c : cases) EXPECT_EQ(PlatformResolveFontFamily(Sjis(c.mName).c_str()), c.mFamily) << c.mName;

  // The list names the families (the Japanese name first) and the Windows
  // faces, so that the default faces and scripts' names are found.
  const std::vector<FontFaceEntry> faces = PlatformListFontFaces();
  auto find = [&](const char* utf8, bool japanese) -> const FontFaceEntry* {
    for (const FontFaceEntry& f : faces) {
      if (f.mName == Sjis(utf8) && f.mJapanese == japanese) return &f;
    }
    return nullptr;
  };
  ASSERT_NE(find("IPAゴシック", true), nullptr);
  EXPECT_EQ(find("IPAゴシック", true)->mPitch, FONT_PITCH_FIXED);
  ASSERT_NE(find("IPA Pゴシック", true), nullptr);
  EXPECT_EQ(find("IPA Pゴシック", true)->mPitch, FONT_PITCH_VARIABLE);
  EXPECT_NE(find("IPAゴシック", false), nullptr);
  ASSERT_NE(find("ＭＳ ゴシック", true), nullptr);
  EXPECT_EQ(find("ＭＳ Ｐ明朝", true)->mPitch, FONT_PITCH_VARIABLE);

  // Every slot starts on the first default face.
  InitFontList();
  SelectFontSlot(4);
  EXPECT_EQ(std::string(GetSlotFaceName()), Sjis("ＭＳ ゴシック"));
  EXPECT_EQ(GetSlotFontPitch(), PITCH_CLASS_FIXED);
  SelectFontSlot(0);
}

TEST(FontProviderTest, GlyphsFromOneFontFile) {
  if (!std::filesystem::exists(IPA_GOTHIC)) GTEST_SKIP() << "the IPA Gothic font is not installed";
  const FontBackend* backend = PlatformFontFileBackend(IPA_GOTHIC);
  ASSERT_NE(backend, nullptr);
  PlatformSetFontBackend(backend);
  InitFontList();
  ASSERT_EQ(GetInstalledFontCount(), 2);
  EXPECT_EQ(GetInstalledFontScriptFlag(0), 0);
  EXPECT_EQ(GetSlotFontPitch(), PITCH_CLASS_FIXED);

  // A fixed face: half a cell for "A", a whole one for "あ".
  const std::string a = Sjis("あ");
  EXPECT_EQ(RasterizeGlyph("A", 24, 24, 0, 1).mAdvance, 12);
  EXPECT_EQ(RasterizeGlyph(a.c_str(), 24, 24, 0, 1).mAdvance, 24);

  // Ink of a smooth "あ" lies inside its 24 x 24 cell, most of the cell has
  // some, and the same glyph comes out the same after the font is remade.
  test::TextLayer layer(48, 48);
  DrawGlyph(a.c_str(), 0xFFFFFF, -1, 0, 0, 24, 24, 0, 1, 0, 12, 12, 1, layer.node());
  int32_t inked = 0;
  std::vector<uint32_t> first;
  for (int32_t y = 0; y < 48; ++y) {
    for (int32_t x = 0; x < 48; ++x) {
      const uint32_t p = layer.At(x, y);
      first.push_back(p);
      if ((p >> 24) == 0) continue;
      EXPECT_TRUE(x >= 12 && x < 36 && y >= 12 && y < 36) << x << "," << y;
      ++inked;
    }
  }
  EXPECT_GT(inked, 60);
  EXPECT_LT(inked, 400);
  RasterizeGlyph(a.c_str(), 20, 20, 0, 1);
  layer.Fill(0);
  DrawGlyph(a.c_str(), 0xFFFFFF, -1, 0, 0, 24, 24, 0, 1, 0, 12, 12, 1, layer.node());
  for (int32_t y = 0, i = 0; y < 48; ++y)
    for (int32_t x = 0; x < 48; ++x, ++i) ASSERT_EQ(layer.At(x, y), first[static_cast<size_t>(i)]);

  // Bold strokes carry more ink.
  layer.Fill(0);
  DrawGlyph(a.c_str(), 0xFFFFFF, -1, 0, 0, 24, 24, 1, 1, 0, 12, 12, 1, layer.node());
  uint32_t alphaNormal = 0;
  uint32_t alphaBold = 0;
  for (int32_t i = 0; i < 48 * 48; ++i) {
    alphaNormal += first[static_cast<size_t>(i)] >> 24;
    alphaBold += layer.At(i % 48, i / 48) >> 24;
  }
  EXPECT_GT(alphaBold, alphaNormal + alphaNormal / 10);
}

// At start-up the list waits for its first use; it then comes out as an
// eager one would, and the slot a script chose meanwhile stays chosen.
TEST(FontProviderTest, TheListMadeOnFirstUseMatchesTheEagerOne) {
  if (!std::filesystem::exists(IPA_GOTHIC)) GTEST_SKIP() << "the IPA Gothic font is not installed";
  PlatformSetFontBackend(PlatformFontFileBackend(IPA_GOTHIC));
  InitFontList();
  const std::string eagerFace = GetSlotFaceName();
  ASSERT_FALSE(eagerFace.empty());

  InitFontListOnFirstUse();
  EXPECT_TRUE(g_InstalledFonts.empty());
  SelectFontSlot(5);
  EXPECT_EQ(GetInstalledFontCount(), 2);
  EXPECT_EQ(g_CurrentFontSlot, 5);
  EXPECT_EQ(GetSlotFaceName(), eagerFace);
  SelectFontSlot(0);
  EXPECT_EQ(GetSlotFaceName(), eagerFace);
}

TEST(FontProviderTest, FilesThatAreNoFontsAreRefused) {
  test::TempDir dir;
  const std::string bad = (dir.Path() / "bad.ttf").string();
  std::ofstream(bad) << "not a font at all";
  EXPECT_EQ(PlatformFontFileBackend(bad), nullptr);
  EXPECT_EQ(PlatformFontFileBackend((dir.Path() / "missing.ttf").string()), nullptr);
}

}  // namespace
}  // namespace orv

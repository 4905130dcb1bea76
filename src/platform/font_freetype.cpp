// The system's fonts through fontconfig (which faces exist, and which one a
// name stands for) and FreeType (the glyphs). The only file that includes
// their headers.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SIZES_H

#include <algorithm>
#include <cstring>
#include <map>
#include <new>

#include "common/engine_state.h"
#include "common/sjis.h"
#include "platform/font.h"
#include "platform/text.h"

namespace orv {

// The handle the engine holds keeps the backend that opened the face. Closing and rendering
// therefore reach that backend even after PlatformSetFontBackend changes the current one.
struct PlatformFont {
  const FontBackend* mBackend = nullptr;
  void* mHandle = nullptr;
};

namespace {

// The handle both FreeType backends give out. mAscent is the scaled ascender in whole pixels,
// which places the baseline below the mask's top row.
struct FtFont {
  FT_Face mFace = nullptr;
  int32_t mCellHeight = 0;
  int32_t mAscent = 0;
  // Set when bold was asked for but a regular file was opened, so RenderFace widens the outlines
  // itself.
  bool mEmbolden = false;
};

FT_Library s_library = nullptr;
const FontBackend* s_backend = nullptr;

void ResetFontBackend() { s_backend = nullptr; }
EngineResetRegistrar s_reset(&ResetFontBackend);

// Made on first need and never released. While FT_Init_FreeType keeps failing, s_library stays
// null and every call tries again.
bool EnsureLibrary() {
  if (s_library) return true;
  return FT_Init_FreeType(&s_library) == 0;
}

// ---- installed families ----

struct FamilyInfo {
  // Starts as the first fontconfig family name and is replaced by the name whose family language
  // is "ja".
  std::string mName;       // UTF-8, the Japanese name when the family has one
  std::vector<std::string> mAllNames;
  bool mJapanese = false;  // covers the Japanese script
  bool mWestern = false;   // covers English
  bool mFixed = false;
  bool mMincho = false;
  std::string mFile;       // the regular style
  int mIndex = 0;
  // Starts above any distance from regular, so the first upright file found is taken.
  int mFileWeight = 1000;  // distance of mFile's weight from regular
  std::string mBoldFile;   // a bold style, when the family has one
  int mBoldIndex = 0;
};

// Sorted by mName after loading. Pointers that BestJapaneseFamily and ResolveFamily hand out point
// into this vector, and SystemListFaces rebuilds it.
std::vector<FamilyInfo> s_families;
bool s_familiesLoaded = false;

// The n-th value of a string property, empty when absent. That empty value is what ends the loop
// over family names.
std::string PatternString(FcPattern* p, const char* object, int n) {
  FcChar8* v = nullptr;
  if (FcPatternGetString(p, object, n, &v) != FcResultMatch || !v) return {};
  return reinterpret_cast<const char*>(v);
}

bool ContainsAny(const std::string& s, std::initializer_list<const char*> words) {
  for (const char* w : words) {
    if (s.find(w) != std::string::npos) return true;
  }
  return false;
}

// Builds one entry per family key, the first family name of each pattern, and merges every style
// file fontconfig lists under it. Languages and fixed spacing are OR-ed across styles, and only
// upright styles can become the regular or bold file.
void LoadFamilies() {
  if (s_familiesLoaded) return;
  s_familiesLoaded = true;
  s_families.clear();
  // On failure s_familiesLoaded stays true, so the list stays empty until SystemListFaces forces a
  // reload.
  if (!FcInit()) return;
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddBool(pattern, FC_OUTLINE, FcTrue);
  FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, FC_FAMILYLANG, FC_LANG, FC_SPACING, FC_FILE, FC_INDEX, FC_WEIGHT,
                                     FC_SLANT, nullptr);
  FcFontSet* set = FcFontList(nullptr, pattern, os);
  FcObjectSetDestroy(os);
  FcPatternDestroy(pattern);
  if (!set) return;
  std::map<std::string, size_t> byKey;
  for (int f = 0; f < set->nfont; ++f) {
    FcPattern* p = set->fonts[f];
    const std::string key = PatternString(p, FC_FAMILY, 0);
    if (key.empty()) continue;
    auto it = byKey.find(key);
    if (it == byKey.end()) {
      it = byKey.emplace(key, s_families.size()).first;
      FamilyInfo info;
      info.mName = key;
      for (int n = 0;; ++n) {
        std::string name = PatternString(p, FC_FAMILY, n);
        if (name.empty()) break;
        info.mAllNames.push_back(name);
        // A family listed under both a Latin name and a "ja" name is shown by the Japanese one.
        // mAllNames keeps every name, so any of them resolves.
        if (PatternString(p, FC_FAMILYLANG, n) == "ja") info.mName = name;
      }
      // Judged from the key alone.
      info.mMincho = ContainsAny(key, {"Mincho", "mincho", "Serif", "serif", "Ming"});
      s_families.push_back(std::move(info));
    }
    FamilyInfo& info = s_families[it->second];
    FcLangSet* langs = nullptr;
    if (FcPatternGetLangSet(p, FC_LANG, 0, &langs) == FcResultMatch && langs) {
      if (FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>("ja")) == FcLangEqual) info.mJapanese = true;
      if (FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>("en")) == FcLangEqual) info.mWestern = true;
    }
    int spacing = FC_PROPORTIONAL;
    // Any spacing other than proportional counts as fixed.
    if (FcPatternGetInteger(p, FC_SPACING, 0, &spacing) == FcResultMatch && spacing != FC_PROPORTIONAL) {
      info.mFixed = true;
    }
    int weight = FC_WEIGHT_REGULAR;
    FcPatternGetInteger(p, FC_WEIGHT, 0, &weight);
    int slant = FC_SLANT_ROMAN;
    FcPatternGetInteger(p, FC_SLANT, 0, &slant);
    int index = 0;
    FcPatternGetInteger(p, FC_INDEX, 0, &index);
    const std::string file = PatternString(p, FC_FILE, 0);
    // Slanted styles still add languages and spacing above, but never become a file.
    if (slant != FC_SLANT_ROMAN || file.empty()) continue;
    // For example, a medium weight of 100 is 20 from regular (80), so a regular file at distance 0
    // replaces it.
    const int distance = std::abs(weight - FC_WEIGHT_REGULAR);
    // Ties go to the smaller path, so that the choice does not depend on
    // the order fontconfig lists the files in.
    if (distance < info.mFileWeight || (distance == info.mFileWeight && file < info.mFile)) {
      info.mFile = file;
      info.mIndex = index;
      info.mFileWeight = distance;
    }
    // Among upright files of bold weight or heavier, the smallest path wins, whatever its exact
    // weight.
    if (weight >= FC_WEIGHT_BOLD && (info.mBoldFile.empty() || file < info.mBoldFile)) {
      info.mBoldFile = file;
      info.mBoldIndex = index;
    }
  }
  FcFontSetDestroy(set);
  // Families without an upright file cannot be opened, so they are dropped before sorting.
  std::erase_if(s_families, [](const FamilyInfo& f) { return f.mFile.empty(); });
  std::sort(s_families.begin(), s_families.end(),
            [](const FamilyInfo& a, const FamilyInfo& b) { return a.mName < b.mName; });
}

// Families preferred as stand-ins, best first within each kind.
const char* const PREFERRED[] = {"IPAGothic",        "IPAPGothic",       "IPAMincho",         "IPAPMincho",
                                 "IPAexGothic",      "IPAexMincho",      "Noto Sans CJK JP",  "Noto Serif CJK JP",
                                 "Noto Sans Mono CJK JP", "VL Gothic",   "TakaoGothic",       "TakaoMincho"};

// Index in PREFERRED of the earliest entry that any of the family's names matches; the list's
// length when none matches.
int PreferenceRank(const FamilyInfo& f) {
  for (size_t i = 0; i < std::size(PREFERRED); ++i) {
    for (const std::string& n : f.mAllNames) {
      if (n == PREFERRED[i]) return static_cast<int>(i);
    }
  }
  return static_cast<int>(std::size(PREFERRED));
}

// The best installed Japanese family of a kind: the pitch matters most,
// then gothic against mincho, then the preference list.
const FamilyInfo* BestJapaneseFamily(bool proportional, bool mincho) {
  LoadFamilies();
  const FamilyInfo* best = nullptr;
  int bestScore = -1;
  for (const FamilyInfo& f : s_families) {
    if (!f.mJapanese) continue;
    int score = 0;
    // Pitch outweighs everything else, since gothic/mincho and rank together add at most 100 + 12.
    // For a fixed gothic request: VL Gothic scores 1000 + 100 + 3 = 1103, a fixed IPAMincho scores
    // 1000 + 0 + 10 = 1010, and a proportional IPAPGothic scores 0 + 100 + 11 = 111.
    if (f.mFixed != proportional) score += 1000;
    if (f.mMincho == mincho) score += 100;
    score += static_cast<int>(std::size(PREFERRED)) - PreferenceRank(f);
    // The strict comparison keeps the first of equally scored families, which is the one with the
    // smaller mName because s_families is sorted.
    if (score > bestScore) {
      best = &f;
      bestScore = score;
    }
  }
  return best;
}

const std::vector<FontAlias> ALIASES = {
    {"ＭＳ ゴシック", true, false, false}, {"ＭＳ 明朝", true, false, true},
    {"ＭＳ Ｐゴシック", true, true, false}, {"ＭＳ Ｐ明朝", true, true, true},
    {"ＭＳ ＵＩ Gothic", true, true, false},   {"MS Gothic", false, false, false},
    {"MS Mincho", false, false, true},         {"MS PGothic", false, true, false},
    {"MS PMincho", false, true, true},         {"MS UI Gothic", false, true, false},
};

const FontAlias* FindAlias(const std::string& utf8) {
  for (const FontAlias& a : ALIASES) {
    // Japanese names must match byte for byte. Latin names ignore ASCII case, so "ms gothic" finds
    // "MS Gothic".
    if (a.mJapaneseName ? utf8 == a.mName
                        : SjisEqualsIgnoreAsciiCase(utf8.data(), utf8.size(), a.mName, std::strlen(a.mName))) {
      return &a;
    }
  }
  return nullptr;
}

const FamilyInfo* ResolveFamily(const std::string& utf8) {
  LoadFamilies();
  for (const FamilyInfo& f : s_families) {
    for (const std::string& n : f.mAllNames) {
      if (n == utf8) return &f;
    }
  }
  if (const FontAlias* a = FindAlias(utf8)) return BestJapaneseFamily(a->mProportional, a->mMincho);
  // A name nothing matches gets the face most Japanese games expect.
  const FamilyInfo* f = BestJapaneseFamily(false, false);
  if (f) return f;
  return s_families.empty() ? nullptr : &s_families.front();
}

// ---- FreeType faces ----

void* OpenFontFile(const std::string& file, int index, int32_t cellHeight, bool embolden) {
  // Shared by both backends. The returned FtFont owns the face, and CloseFontFace releases both.
  if (file.empty() || !EnsureLibrary()) return nullptr;
  FT_Face face = nullptr;
  if (FT_New_Face(s_library, file.c_str(), index, &face) != 0) return nullptr;
  if (!FT_IS_SCALABLE(face)) {
    FT_Done_Face(face);
    return nullptr;
  }
  // Its result is ignored. Without a Unicode charmap, FT_Get_Char_Index finds nothing and no glyph
  // is drawn.
  FT_Select_Charmap(face, FT_ENCODING_UNICODE);
  // A cell-height request matches a positive font height: ascent and descent
  // together fill it.
  FT_Size_RequestRec req = {};
  req.type = FT_SIZE_REQUEST_TYPE_CELL;
  req.width = 0;
  // The height is in 26.6 fixed point, so a 16-pixel cell becomes 1024. Heights below 1 are raised
  // to 1.
  req.height = static_cast<FT_Long>(std::max(1, cellHeight)) * 64;
  if (FT_Request_Size(face, &req) != 0) {
    FT_Done_Face(face);
    return nullptr;
  }
  auto* font = new (std::nothrow) FtFont();
  if (!font) {
    FT_Done_Face(face);
    return nullptr;
  }
  font->mFace = face;
  font->mCellHeight = std::max(1, cellHeight);
  // Rounds 26.6 to the nearest pixel. For example, an ascender of 928 (14.5 px) gives (928 + 32)
  // >> 6 = 15.
  font->mAscent = static_cast<int32_t>((face->size->metrics.ascender + 32) >> 6);
  font->mEmbolden = embolden;
  return font;
}

void CloseFontFace(void* handle) {
  auto* font = static_cast<FtFont*>(handle);
  if (!font) return;
  if (font->mFace) FT_Done_Face(font->mFace);
  delete font;
}

void RenderFace(void* handle, const char* text, size_t length, uint8_t* mask, int32_t side) {
  auto* font = static_cast<FtFont*>(handle);
  // A null mask, a side of zero or less, or empty text leaves the mask as it was.
  if (!font || !font->mFace || !mask || side <= 0 || length == 0) return;
  const std::u16string u = Cp932ToUtf16(std::string_view(text, length));
  // A byte sequence that is no character comes back as '?': nothing drawn.
  if (u.size() != 1 || (u[0] == u'?' && !(length == 1 && text[0] == '?'))) return;
  FT_Face face = font->mFace;
  const FT_UInt index = FT_Get_Char_Index(face, u[0]);
  if (index == 0) return;
  // Embedded bitmaps are skipped so an outline is always there to embolden and render in mono.
  if (FT_Load_Glyph(face, index, FT_LOAD_TARGET_MONO | FT_LOAD_NO_BITMAP) != 0) return;
  FT_GlyphSlot slot = face->glyph;
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return;
  if (font->mEmbolden) {
    // About one pixel in twenty-four, sideways only, as synthetic bold
    // widens strokes.
    const FT_Pos strength = std::max<FT_Pos>(32, static_cast<FT_Pos>(font->mCellHeight) * 64 / 24);
    // The strength is in 26.6 units. A 48-pixel cell gives 48 * 64 / 24 = 128, which is two
    // pixels; small cells still get 32, half a pixel.
    FT_Outline_EmboldenXY(&slot->outline, strength, 0);
  }
  if (FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) != 0) return;
  const FT_Bitmap& bm = slot->bitmap;
  if (bm.pixel_mode != FT_PIXEL_MODE_MONO || !bm.buffer) return;
  const int32_t x0 = slot->bitmap_left;
  // bitmap_top counts up from the baseline, and the baseline sits mAscent rows below row 0 of the
  // mask.
  const int32_t y0 = font->mAscent - slot->bitmap_top;
  const size_t rowBytes = static_cast<size_t>(side) / 8;
  for (int32_t r = 0; r < static_cast<int32_t>(bm.rows); ++r) {
    const int32_t y = y0 + r;
    if (y < 0 || y >= side) continue;
    // A negative pitch means the buffer stores rows bottom-up, so row r is read from the other
    // end.
    const uint8_t* src = bm.pitch >= 0 ? bm.buffer + static_cast<ptrdiff_t>(r) * bm.pitch
                                       : bm.buffer + static_cast<ptrdiff_t>(bm.rows - 1 - r) * -bm.pitch;
    uint8_t* dst = mask + static_cast<size_t>(y) * rowBytes;
    for (int32_t c = 0; c < static_cast<int32_t>(bm.width); ++c) {
      if ((src[c >> 3] & (0x80 >> (c & 7))) == 0) continue;
      const int32_t x = x0 + c;
      if (x < 0 || x >= side) continue;
      // Only ink bits are cleared, and ink is 0 on paper that is 1, so drawing one glyph over
      // another only adds ink.
      dst[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
    }
  }
}

// ---- the system backend ----

std::string ToCp932(const std::string& utf8) {
  std::string s = Utf8ToCp932(utf8);
  // A name that does not convert cleanly could never be asked for again.
  if (s.find('?') != std::string::npos && utf8.find('?') == std::string::npos) return {};
  return s;
}

std::vector<FontFaceEntry> SystemListFaces() {
  // Clearing the flag rebuilds the family list on every listing, which picks up fonts installed
  // since the last one.
  s_familiesLoaded = false;
  LoadFamilies();
  std::vector<FontFaceEntry> list;
  for (const FamilyInfo& f : s_families) {
    const std::string name = ToCp932(f.mName);
    if (name.empty()) continue;
    const uint8_t pitch = f.mFixed ? FONT_PITCH_FIXED : FONT_PITCH_VARIABLE;
    // A family can appear twice, once as a Japanese entry and once as a Western one. A family that
    // covers neither script is still listed as Western.
    if (f.mJapanese) list.push_back({name, true, pitch});
    if (f.mWestern || !f.mJapanese) list.push_back({name, false, pitch});
  }
  // The Windows faces that games name, when a Japanese face can stand in.
  for (const FontAlias& a : ALIASES) {
    // BestJapaneseFamily returns null for every alias exactly when no Japanese family is loaded,
    // so the first miss ends the loop.
    if (!BestJapaneseFamily(a.mProportional, a.mMincho)) break;
    list.push_back({ToCp932(a.mName), a.mJapaneseName,
                    a.mProportional ? FONT_PITCH_VARIABLE : FONT_PITCH_FIXED});
  }
  return list;
}

void* SystemOpen(const char* faceName, int32_t cellHeight, bool bold) {
  const FamilyInfo* f = ResolveFamily(Cp932ToUtf8(faceName ? faceName : ""));
  if (!f) return nullptr;
  // A real bold file is opened as it is. Otherwise the regular file is opened with synthetic
  // emboldening.
  if (bold && !f->mBoldFile.empty()) return OpenFontFile(f->mBoldFile, f->mBoldIndex, cellHeight, false);
  return OpenFontFile(f->mFile, f->mIndex, cellHeight, bold);
}

const FontBackend SYSTEM_BACKEND = {&SystemListFaces, &SystemOpen, &CloseFontFace, &RenderFace};

// ---- the one-file backend ----

std::string s_filePath;
std::string s_fileFamily;
bool s_fileFixed = false;

// Both entries carry the same family name, so whichever one the engine picks opens the same file.
std::vector<FontFaceEntry> FileListFaces() {
  const uint8_t pitch = s_fileFixed ? FONT_PITCH_FIXED : FONT_PITCH_VARIABLE;
  return {{s_fileFamily, true, pitch}, {s_fileFamily, false, pitch}};
}

// The face name is ignored: every request opens face 0 of the chosen file.
void* FileOpen(const char*, int32_t cellHeight, bool bold) {
  return OpenFontFile(s_filePath, 0, cellHeight, bold);
}

const FontBackend FILE_BACKEND = {&FileListFaces, &FileOpen, &CloseFontFace, &RenderFace};

}  // namespace

void PlatformSetFontBackend(const FontBackend* backend) { s_backend = backend; }

// Opens the file only to read its family and pitch, then closes it, and each FileOpen opens it
// again. There is one file backend, so a later call changes the file that an earlier returned
// pointer opens.
const FontBackend* PlatformFontFileBackend(const std::string& path) {
  if (!EnsureLibrary()) return nullptr;
  FT_Face face = nullptr;
  if (FT_New_Face(s_library, path.c_str(), 0, &face) != 0) return nullptr;
  const bool scalable = FT_IS_SCALABLE(face);
  std::string family = face->family_name ? face->family_name : "";
  // Fixed pitch as fontconfig judges it: narrow and wide letters advance
  // alike.
  bool fixed = FT_IS_FIXED_WIDTH(face);
  // A 64-pixel size makes the two advances comparable. The starting values -1 and -2 never compare
  // equal, so a letter that fails to load leaves the face proportional.
  if (!fixed && FT_Set_Pixel_Sizes(face, 0, 64) == 0) {
    FT_Pos advances[2] = {-1, -2};
    const FT_ULong letters[2] = {'i', 'M'};
    for (int i = 0; i < 2; ++i) {
      if (FT_Load_Char(face, letters[i], FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0) {
        advances[i] = face->glyph->advance.x;
      }
    }
    fixed = advances[0] == advances[1];
  }
  FT_Done_Face(face);
  // Checked after FT_Done_Face, so the face is released on every path.
  if (!scalable || family.empty()) return nullptr;
  s_filePath = path;
  s_fileFamily = family;
  s_fileFixed = fixed;
  return &FILE_BACKEND;
}

// A null s_backend, the start value and the value after each engine reset, selects the system
// backend.
static const FontBackend& Backend() { return s_backend ? *s_backend : SYSTEM_BACKEND; }

std::vector<FontFaceEntry> PlatformListFontFaces() { return Backend().mListFaces(); }
PlatformFont* PlatformOpenFont(const char* faceName, int32_t cellHeight, bool bold) {
  const FontBackend& backend = Backend();
  void* handle = backend.mOpen(faceName, cellHeight, bold);
  if (!handle) return nullptr;
  auto* font = new (std::nothrow) PlatformFont{&backend, handle};
  // When the wrapper cannot be allocated, the freshly opened face is closed and the caller gets
  // null.
  if (!font) backend.mClose(handle);
  return font;
}
void PlatformCloseFont(PlatformFont* font) {
  if (!font) return;
  font->mBackend->mClose(font->mHandle);
  delete font;
}
void PlatformRenderGlyph(PlatformFont* font, const char* text, size_t length, uint8_t* mask, int32_t side) {
  if (font) font->mBackend->mRender(font->mHandle, text, length, mask, side);
}

const std::vector<FontAlias>& PlatformFontAliases() { return ALIASES; }

// True as soon as any family covers Japanese, since BestJapaneseFamily skips only families without
// Japanese coverage.
bool PlatformHasJapaneseFont() { return BestJapaneseFamily(false, false) != nullptr; }

std::string PlatformResolveFontFamily(const char* faceName, std::string* file) {
  const FamilyInfo* f = ResolveFamily(Cp932ToUtf8(faceName ? faceName : ""));
  if (!f) return {};
  if (file) *file = f->mFile;
  // Reports the first fontconfig name rather than the Japanese display name kept in mName.
  return f->mAllNames.empty() ? f->mName : f->mAllNames.front();
}

}  // namespace orv

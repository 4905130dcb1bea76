#pragma once
// Glyphs drawn character by character into a layer's pixels, from eight font
// slots that each hold a text style, an open font and the masks of the
// glyphs drawn so far.
//
// The slots and the font list belong to the thread that runs frames, whose
// text commands draw with them; the list's build at first use takes a lock of
// its own.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orv {

struct NamedNode;
struct PlatformFont;

constexpr int FONT_SLOT_COUNT = 8;
constexpr int32_t MAX_GLYPH_SIZE = 256;
constexpr int32_t MAX_TEXT_COLOR = 0xFFFFFF;
constexpr int32_t MAX_GRADIENT_KIND = 8;
constexpr int32_t MAX_ORIENTATION = 8;
// A slot's creation values before its font is made.
constexpr int32_t FONT_NOT_MADE = -1;

// Pitch classes of the font list: 0 fixed, 1 proportional, 255 other.
constexpr uint8_t PITCH_CLASS_FIXED = 0;
constexpr uint8_t PITCH_CLASS_PROPORTIONAL = 1;
constexpr uint8_t PITCH_CLASS_OTHER = 255;

// One installed face for one script.
struct InstalledFont {
  std::string mName;        // Shift-JIS
  uint8_t mScriptFlag = 1;  // 0 Japanese, 1 any other script
  uint8_t mPitchClass = PITCH_CLASS_PROPORTIONAL;
};

struct FontSlot {
  int32_t mFontIndex = 0;
  int32_t mGlyphWidth = 20;
  int32_t mGlyphHeight = 20;
  int32_t mBold = 0;
  int32_t mColor = 0xFFFFFF;
  int32_t mSecondColor = 0xFFFFFF;
  uint8_t mGradientKind = 1;
  uint8_t mOrientation = 0;
  uint8_t mSmooth = 1;
  uint8_t mBackground = 0;
  // The open font and the working mask (side x side bits, top-down rows).
  PlatformFont* mFont = nullptr;
  std::vector<uint8_t> mMask;
  int32_t mMaskSide = 0;
  // The values of the last CreateSlotFont; FONT_NOT_MADE before the first.
  int32_t mMadeWidth = FONT_NOT_MADE;
  int32_t mMadeHeight = FONT_NOT_MADE;
  int32_t mMadeFontHeight = FONT_NOT_MADE;
  int32_t mMadeBold = FONT_NOT_MADE;
  int32_t mMadeFontIndex = FONT_NOT_MADE;
  // What RasterizeGlyph kept of the last character.
  char mLastChar[3] = {};
  int32_t mLastAdvance = 0;
  int32_t mLastSecond = 0;
  // The mask the blits read: the working mask or a cached one.
  const uint8_t* mCurrentMask = nullptr;
  // Glyph cache of the current font and size, by character code (one byte,
  // or lead byte x 256 + trail byte): masks and metrics, emptied whenever the
  // font is made again or the cache is full.
  std::vector<int16_t> mCacheIndex;
  std::vector<uint8_t> mCacheMasks;
  std::vector<uint16_t> mCacheCodes;
  std::vector<int32_t> mCacheAdvance;
  std::vector<int32_t> mCacheSecond;
  int32_t mCacheCapacity = 0;
  int32_t mCacheUsed = 0;
};

// The slots, the current slot and the font list are fields of one record in
// glyph.cpp, whose member defaults are the start values and the reset's.
extern FontSlot (&g_FontSlots)[FONT_SLOT_COUNT];
extern int32_t& g_CurrentFontSlot;
extern std::vector<InstalledFont>& g_InstalledFonts;

struct GlyphMetrics {
  int32_t mAdvance = 0;
  int32_t mSecond = 0;
};

// Counts of glyph-cache lookups since the last reset (for the benchmark).
struct GlyphCacheStats {
  uint64_t mHits = 0;
  uint64_t mMisses = 0;
};
GlyphCacheStats GetGlyphCacheStats();
void ResetGlyphCacheStats();

// Start-up: the font list, each slot's default face, then InitFontSlots.
void InitFontList();
// The same, with the list and the default faces made at their first use.
void InitFontListOnFirstUse();
// Appends one face of the enumeration.
void AddInstalledFont(const std::string& name, bool japanese, uint8_t pitchBits);
// The tables and every slot's default style.
void InitFontSlots();
// Shutdown: each slot's font, masks and cache.
void FreeFontSlotObjects();

// false (nothing changed) for n outside 0..7.
bool SelectFontSlot(int32_t n);
int32_t SetSlotFontIndex(int32_t index);
int32_t SetSlotFontByName(const char* name);
const char* GetSlotFaceName();
int32_t GetSlotFontIndex();
uint8_t GetSlotFontPitch();
const char* GetInstalledFontName(int32_t index);
uint8_t GetInstalledFontScriptFlag(int32_t index);
int32_t GetInstalledFontCount();

// Mask side for a glyph width: (1 + w / 8) x 32 + 32.
int32_t GlyphMaskSide(int32_t width);

int32_t CreateSlotFont(int32_t width, int32_t height, int32_t bold, int32_t fontHeight, int32_t side);
// text: one character (one or two bytes; a lead byte followed by the zero
// byte is one byte).
GlyphMetrics RasterizeGlyph(const char* text, int32_t width, int32_t height, int32_t bold, uint8_t smooth);
int32_t DrawGlyph(const char* text, int32_t color, int32_t secondColor, int32_t gradientKind, int32_t orientation,
                  int32_t width, int32_t height, int32_t bold, uint8_t smooth, int32_t edge, int32_t x, int32_t y,
                  uint8_t background, NamedNode* layer);
void BlitGlyphInt(const char* text, int32_t color, int32_t secondColor, int32_t gradientKind, int32_t orientation,
                  int32_t width, int32_t height, int32_t bold, int32_t x, int32_t y, uint8_t background,
                  NamedNode* layer);
void BlitGlyphFloat(const char* text, int32_t color, int32_t secondColor, int32_t gradientKind,
                    int32_t orientation, int32_t width, int32_t height, int32_t bold, int32_t x, int32_t y,
                    uint8_t background, NamedNode* layer);
// Corner colours 0x00RRGGBB: top-left, top-right, bottom-left, bottom-right.
void ComputeGradientCorners(int32_t gradientKind, int32_t orientation, int32_t color, int32_t secondColor,
                            int32_t corners[4]);

int32_t CmdTextStyleSet();
int32_t CmdTextStyleInfo();
void BindTextStyleCommands();

}  // namespace orv

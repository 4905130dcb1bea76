// Glyph drawing: font slots, masks rendered once per character and size, the
// plain and the 4x4-supersampled copy into a layer with four-corner
// gradients, orientations and outline or shadow passes; commands 27 and 28.
#include "display/glyph.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>

#include "common/assign_op.h"
#include "common/bytes.h"
#include "common/engine_state.h"
#include "common/sjis.h"
#include "display/message_text.h"
#include "layers/compositor.h"
#include "layers/layer_record.h"
#include "platform/font.h"
#include "platform/text.h"
#include "runtime/args.h"
#include "runtime/command_table.h"
#include "runtime/errors.h"
#include "runtime/tree.h"
#include "runtime/variables.h"

namespace orv {

namespace {

// Every piece of font state that ResetFonts replaces in one assignment: the slots with their fonts
// and caches, the current slot number, the installed-face list and the cache counters.
struct GlyphState {
  FontSlot mFontSlots[FONT_SLOT_COUNT];
  int32_t mCurrentFontSlot = 0;
  std::vector<InstalledFont> mInstalledFonts;
  GlyphCacheStats mCacheStats;
};
GlyphState s_glyphs;

}  // namespace

// These references are bound once to members of s_glyphs. ResetFonts assigns the whole record in
// place, so the references stay valid across a reset and see the fresh values.
FontSlot (&g_FontSlots)[FONT_SLOT_COUNT] = s_glyphs.mFontSlots;
int32_t& g_CurrentFontSlot = s_glyphs.mCurrentFontSlot;
std::vector<InstalledFont>& g_InstalledFonts = s_glyphs.mInstalledFonts;

namespace {

constexpr uint32_t ERR_MEMORY = 100010;
constexpr uint32_t ERR_FONT = 102040;
constexpr uint32_t ERR_BELOW_MINIMUM = 101010;
constexpr uint32_t ERR_ABOVE_MAXIMUM = 101240;

// Masks kept per slot, at most this many bytes (and at most
// GLYPH_CACHE_MAX_ENTRIES glyphs).
constexpr size_t GLYPH_CACHE_BYTES = 2u << 20;
constexpr int32_t GLYPH_CACHE_MAX_ENTRIES = 1024;
// One index entry for every 16-bit code, so any code GlyphCode can form has its own entry in
// mCacheIndex.
constexpr size_t GLYPH_CODES = 65536;

// Ink samples of the left and right four pixels of a mask byte (ink bits
// are 0), and the alpha of 0..16 samples.
constexpr std::array<uint8_t, 256> NIBBLE_HIGH = [] {
  std::array<uint8_t, 256> t{};
  // Ink bits are 0, so four minus the set bits counts ink samples. For example, 0x3F has high
  // nibble 3 (two set bits), which gives 2 ink samples on the left.
  for (int b = 0; b < 256; ++b) t[b] = static_cast<uint8_t>(4 - std::popcount(static_cast<unsigned>(b >> 4)));
  return t;
}();
constexpr std::array<uint8_t, 256> NIBBLE_LOW = [] {
  std::array<uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) t[b] = static_cast<uint8_t>(4 - std::popcount(static_cast<unsigned>(b & 15)));
  return t;
}();
constexpr std::array<uint8_t, 32> COVERAGE_ALPHA = [] {
  std::array<uint8_t, 32> t{};
  // Each of the 16 samples adds 18 to alpha. Full coverage gives 288, which is held at 255; 8
  // samples give 144.
  for (int c = 0; c < 32; ++c) t[c] = static_cast<uint8_t>(std::min(18 * c, 255));
  return t;
}();

// The side is always a multiple of 32, so rows split into whole bytes. For example, width 24 gives
// (1 + 3) x 32 + 32 = 160, a mask of 160 x 160 bits, or 3200 bytes.
constexpr int32_t MaskSideOf(int32_t width) { return (1 + width / 8) * 32 + 32; }

GlyphCacheStats& s_cacheStats = s_glyphs.mCacheStats;

// At start-up the font list (the system's font enumeration, which costs
// milliseconds) waits for its first use: the first font query, face choice
// or glyph. Building it may pick faces by name, which comes back here.
std::recursive_mutex s_listLock;
// Set by the deferred start and cleared once the list is built. s_listBuilding is true only while
// BuildFontList runs, so re-entry through its face lookups returns at once.
std::atomic<bool> s_listPending{false};
bool s_listBuilding = false;

// The slot number stays within 0..FONT_SLOT_COUNT-1 because SelectFontSlot refuses anything else
// and the reset sets it back to 0.
FontSlot& CurrentSlot() { return g_FontSlots[g_CurrentFontSlot]; }

// The creation values as before the first CreateSlotFont: the next glyph
// makes the font again.
void ForgetMadeFont(FontSlot& slot) {
  slot.mMadeWidth = slot.mMadeHeight = slot.mMadeFontHeight = slot.mMadeBold = slot.mMadeFontIndex = FONT_NOT_MADE;
}

void ClearSlotCache(FontSlot& slot) {
  // Only the codes actually stored are set back to -1. The cost follows mCacheUsed rather than the
  // 65536-entry index, and the index must already exist.
  for (int32_t e = 0; e < slot.mCacheUsed; ++e) slot.mCacheIndex[slot.mCacheCodes[static_cast<size_t>(e)]] = -1;
  slot.mCacheUsed = 0;
}

void ReleaseSlot(FontSlot& slot) {
  // The font handle and every buffer are dropped. The style fields and mFontIndex are kept, so a
  // later glyph builds everything again from them.
  PlatformCloseFont(slot.mFont);
  slot.mFont = nullptr;
  slot.mMask = {};
  slot.mMaskSide = 0;
  slot.mCurrentMask = nullptr;
  slot.mCacheIndex = {};
  slot.mCacheMasks = {};
  slot.mCacheCodes = {};
  slot.mCacheAdvance = {};
  slot.mCacheSecond = {};
  slot.mCacheCapacity = 0;
  slot.mCacheUsed = 0;
  ForgetMadeFont(slot);
}

// The style a slot starts with; its face stays.
void SetDefaultStyle(FontSlot& slot) {
  // A default-constructed slot is the source of the start values. The face index, the font and the
  // buffers are left as they are.
  const FontSlot fresh;
  slot.mGlyphWidth = fresh.mGlyphWidth;
  slot.mGlyphHeight = fresh.mGlyphHeight;
  slot.mBold = fresh.mBold;
  slot.mColor = fresh.mColor;
  slot.mSecondColor = fresh.mSecondColor;
  slot.mGradientKind = fresh.mGradientKind;
  slot.mOrientation = fresh.mOrientation;
  slot.mSmooth = fresh.mSmooth;
  slot.mBackground = fresh.mBackground;
}

void ResetFonts() {
  // Open fonts are closed before the record is wiped. The assignment alone would lose their
  // handles without closing them.
  FreeFontSlotObjects();
  s_glyphs = {};
  // Atomic, read before its lock is taken: kept apart from the record.
  s_listPending = false;
}
EngineResetRegistrar s_reset(&ResetFonts);

// Character code of a one- or two-byte character for the glyph cache.
uint16_t GlyphCode(const char* text, size_t length) {
  const auto* b = reinterpret_cast<const uint8_t*>(text);
  // A two-byte character is lead byte first. For example, bytes 0x82 0xA0 give 0x82A0, and a
  // single byte 0x41 gives 0x0041.
  return length == 2 ? static_cast<uint16_t>((b[0] << 8) | b[1]) : b[0];
}

// side x side bits packed eight to a byte. This is exact because the side is a multiple of 32.
size_t MaskBytes(int32_t side) { return static_cast<size_t>(side) * static_cast<size_t>(side) / 8; }

// The Part's channel interpolation a + (b - a) x n / d, per channel of two
// 0x00RRGGBB colours (d > 0).
inline int32_t Lerp(int32_t a, int32_t b, int32_t n, int32_t d) {
  int32_t out = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const int32_t ca = (a >> shift) & 255;
    const int32_t cb = (b >> shift) & 255;
    // Channels are taken one at a time, so no carry crosses between them. For example, a =
    // 0x000000, b = 0x0000FF, n = 1, d = 2 gives 0x00007F.
    out |= (ca + (cb - ca) * n / d) << shift;
  }
  return out;
}

LayerRecord* RecordOfNode(NamedNode* node) { return node ? static_cast<LayerRecord*>(node->mPayload) : nullptr; }

// Where mask pixel (j, i) of a cell at (x, y) lands.
inline void PlacePixel(int32_t orientation, int32_t x, int32_t y, int32_t w, int32_t h, int32_t j, int32_t i,
                       int32_t* px, int32_t* py) {
  switch (orientation) {
    // A quarter turn swaps the cell's extent. A 24 x 12 cell at orientation 1 covers 12 columns
    // and 24 rows of the layer; orientation 2 is the half turn.
    case 1: *px = x + h - 1 - i; *py = y + j; break;
    case 2: *px = x + w - 1 - j; *py = y + h - 1 - i; break;
    case 3: *px = x + i; *py = y + w - 1 - j; break;
    default: *px = x + j; *py = y + i; break;
  }
}

// The cell lies wholly inside the layer; for the quarter turns the turned
// cell must fit as well, so that nothing is written outside.
bool CellInside(const LayerRecord* r, int32_t orientation, int32_t x, int32_t y, int32_t w, int32_t h) {
  const int64_t lw = r->mWidth;
  const int64_t lh = r->mHeight;
  // The sums are done in 64 bits, so a position near the 32-bit limit cannot wrap into the layer.
  auto fits = [&](int64_t cw, int64_t ch) { return x >= 0 && y >= 0 && x + cw - 1 < lw && y + ch - 1 < lh; };
  if (!fits(w, h)) return false;
  if (orientation == 1 || orientation == 3) return fits(h, w);
  return true;
}

enum class BlitKind { INT, FLOAT };

// The one copy of the current mask into a layer, for both blits.
template <BlitKind KIND>
void BlitGlyph(int32_t color, int32_t secondColor, int32_t gradientKind, int32_t orientation, int32_t w, int32_t h,
               int32_t x, int32_t y, uint8_t background, NamedNode* layer) {
  LayerRecord* record = RecordOfNode(layer);
  const FontSlot& slot = CurrentSlot();
  const uint8_t* mask = slot.mCurrentMask;
  // Cells below 2 x 2 have no gradient to interpolate over: nothing is drawn.
  if (!record || !record->mPixels || !mask || w < 2 || h < 2) return;
  if (!CellInside(record, orientation, x, y, w, h)) return;
  const int32_t side = slot.mMaskSide;
  const size_t rowBytes = static_cast<size_t>(side) / 8;
  int32_t corners[4];
  // The corner colours are ordered top-left, top-right, bottom-left, bottom-right in the cell's
  // own unturned coordinates. The left edge runs from corners[0] to corners[2], the right edge
  // from corners[1] to corners[3].
  ComputeGradientCorners(gradientKind, orientation, color, secondColor, corners);
  // Mask row of output row i; the divisor is held at 1 so that a flat wide
  // cell cannot divide by zero.
  const int32_t divisor = std::max(1, (100 * h) / w);
  const int32_t orient = (orientation >= 1 && orientation <= 3) ? orientation : 0;
  uint8_t* pixels = record->mPixels;
  const size_t pitch = static_cast<size_t>(record->mWidth);
  auto pixelAt = [&](int32_t j, int32_t i) -> uint8_t* {
    int32_t px = 0;
    int32_t py = 0;
    PlacePixel(orient, x, y, w, h, j, i, &px, &py);
    return pixels + (static_cast<size_t>(py) * pitch + static_cast<size_t>(px)) * 4;
  };
  for (int32_t i = 0; i < h; ++i) {
    // The mask is stretched or squeezed vertically to fit h rows. For w = 24, h = 12 the divisor
    // is 50, so k = 2i and every second mask row is used.
    const int32_t k = (100 * i) / divisor;
    // The supersampled kind reads four mask rows per output row, 4k to 4k+3. Rows that would pass
    // the mask's end are skipped.
    const int32_t maskRows = KIND == BlitKind::FLOAT ? 4 * k + 3 : k;
    if (maskRows >= side) continue;
    // h - 1 is at least 1 because of the size check above, so the interpolation never divides by
    // zero; the same holds for w - 1.
    const int32_t left = Lerp(corners[0], corners[2], i, h - 1);
    const int32_t right = Lerp(corners[1], corners[3], i, h - 1);
    const bool flat = left == right;
    // Unturned rows are contiguous in the layer and are written through a row pointer. Turned
    // cells place every pixel through PlacePixel.
    uint8_t* rowOut = orient == 0 ? pixels + (static_cast<size_t>(y + i) * pitch + static_cast<size_t>(x)) * 4
                                  : nullptr;
    if constexpr (KIND == BlitKind::INT) {
      const uint8_t* m = mask + static_cast<size_t>(k) * rowBytes;
      for (int32_t j = 0; j < w; ++j) {
        // Bit 7 of each mask byte is the leftmost pixel.
        const bool ink = (m[j >> 3] & (0x80 >> (j & 7))) == 0;
        // With a background set, pixels without ink keep what the layer already holds. Without
        // one, they are painted opaque black.
        if (!ink && background != 0) continue;
        uint8_t* out = rowOut ? rowOut + static_cast<size_t>(j) * 4 : pixelAt(j, i);
        const uint32_t c = flat ? static_cast<uint32_t>(left) : static_cast<uint32_t>(Lerp(left, right, j, w - 1));
        StoreU32(out, ink ? (0xFF000000u | c) : 0xFF000000u);
      }
    } else {
      const uint8_t* m0 = mask + static_cast<size_t>(4 * k) * rowBytes;
      const uint8_t* m1 = m0 + rowBytes;
      const uint8_t* m2 = m1 + rowBytes;
      const uint8_t* m3 = m2 + rowBytes;
      for (int32_t j = 0; j < w; ++j) {
        // Each mask byte covers eight supersampled columns, which is two output pixels. Even j
        // takes the high nibble and odd j the low one; over four rows this gives 0..16 samples.
        const size_t b = static_cast<size_t>(j) >> 1;
        const uint8_t* nib = (j & 1) ? NIBBLE_LOW.data() : NIBBLE_HIGH.data();
        const int32_t coverage = nib[m0[b]] + nib[m1[b]] + nib[m2[b]] + nib[m3[b]];
        const uint32_t alpha = COVERAGE_ALPHA[static_cast<size_t>(coverage)];
        uint8_t* out = rowOut ? rowOut + static_cast<size_t>(j) * 4 : pixelAt(j, i);
        const uint32_t c = flat ? static_cast<uint32_t>(left) : static_cast<uint32_t>(Lerp(left, right, j, w - 1));
        if (background == 0) {
          StoreU32(out, (alpha << 24) | c);
          continue;
        }
        // Blended over what is there.
        const int32_t a = static_cast<int32_t>(alpha) + 1;
        const int32_t dstA = out[3];
        // a runs 1..256 so that a shift by 8 stands in for dividing by 256. For example, dstA 0
        // and alpha 255 give newA 255 with the source colour copied; dstA 255 and alpha 0 leave
        // the pixel almost unchanged.
        const int32_t newA = dstA + a - 1 - ((dstA * a) >> 8);
        const int32_t src[3] = {static_cast<int32_t>(c & 255), static_cast<int32_t>((c >> 8) & 255),
                                static_cast<int32_t>((c >> 16) & 255)};
        for (int ch = 0; ch < 3; ++ch) {
          const int32_t d = out[ch];
          out[ch] = static_cast<uint8_t>(d + (src[ch] - d) * a / (newA + 1));
        }
        out[3] = static_cast<uint8_t>(newA);
      }
    }
  }
  // The flag is set by both kinds, since each writes an alpha byte.
  record->mHasAlpha = 1;
  PropagateDirtyRect(layer);
}

// The length of the character at text: 2 for a lead byte with its trail.
size_t CharLength(const char* text) { return text && text[0] ? SjisCharLengthZ(text) : 0; }

}  // namespace

// ---- font list and slots ----

void AddInstalledFont(const std::string& name, bool japanese, uint8_t pitchBits) {
  InstalledFont f;
  f.mName = name;
  f.mScriptFlag = japanese ? 0 : 1;
  // Only the low two bits decide the class. FONT_PITCH_FIXED maps to fixed, 3 maps to other, and
  // the remaining values map to proportional.
  switch (pitchBits & 3) {
    case FONT_PITCH_FIXED: f.mPitchClass = PITCH_CLASS_FIXED; break;
    case 3: f.mPitchClass = PITCH_CLASS_OTHER; break;
    default: f.mPitchClass = PITCH_CLASS_PROPORTIONAL; break;
  }
  g_InstalledFonts.push_back(std::move(f));
}

namespace {

// The installed faces and each slot's default face; the current slot stays.
void BuildFontList() {
  // The caller's slot is remembered because SetSlotFontByName writes to the current slot, which
  // the loop below changes.
  const int32_t current = g_CurrentFontSlot;
  g_InstalledFonts.clear();
  for (const FontFaceEntry& e : PlatformListFontFaces()) AddInstalledFont(e.mName, e.mJapanese, e.mPitch);
  static constexpr const char* DEFAULT_FACES[] = {"ＭＳ ゴシック", "標準ゴシック", "ＭＳ Ｐゴシック",
                                                  "ＭＳ 明朝", "標準明朝"};
  for (int32_t n = 0; n < FONT_SLOT_COUNT; ++n) {
    SelectFontSlot(n);
    // Index 0 is the fallback when none of the default faces is installed. The first default face
    // found wins.
    g_FontSlots[n].mFontIndex = 0;
    for (const char* face : DEFAULT_FACES) {
      if (SetSlotFontByName(SjisText(face).c_str())) break;
    }
  }
  SelectFontSlot(current);
}

void EnsureFontList() {
  // The fast path is an acquire load without the lock. After the lock is taken the flag is read
  // again, since another thread may have finished the build in between.
  if (!s_listPending.load(std::memory_order_acquire)) return;
  std::lock_guard<std::recursive_mutex> guard(s_listLock);
  if (!s_listPending.load(std::memory_order_relaxed) || s_listBuilding) return;
  s_listBuilding = true;
  // BuildFontList reaches SetSlotFontByName and so comes back here on the same thread. The
  // recursive mutex allows that, and s_listBuilding turns the inner call into a return.
  BuildFontList();
  s_listBuilding = false;
  // The release store publishes the finished list to threads that take the fast path.
  s_listPending.store(false, std::memory_order_release);
}

}  // namespace

// Eager start: the list is built now, then every slot's style and creation values are reset.
void InitFontList() {
  s_listPending = false;
  SelectFontSlot(0);
  BuildFontList();
  InitFontSlots();
}

void InitFontListOnFirstUse() {
  g_InstalledFonts.clear();
  SelectFontSlot(0);
  InitFontSlots();
  // Set last, so the first font query, face choice or glyph builds the list and the default faces.
  s_listPending = true;
}

void InitFontSlots() {
  for (FontSlot& slot : g_FontSlots) {
    SetDefaultStyle(slot);
    ForgetMadeFont(slot);
  }
}

void FreeFontSlotObjects() {
  for (FontSlot& slot : g_FontSlots) ReleaseSlot(slot);
}

bool SelectFontSlot(int32_t n) {
  if (n < 0 || n >= FONT_SLOT_COUNT) return false;
  g_CurrentFontSlot = n;
  return true;
}

// An out-of-range index returns 0 and leaves the slot's face unchanged.
int32_t SetSlotFontIndex(int32_t index) {
  EnsureFontList();
  if (index < 0 || index >= GetInstalledFontCount()) return 0;
  CurrentSlot().mFontIndex = index;
  return 1;
}

int32_t SetSlotFontByName(const char* name) {
  EnsureFontList();
  if (!name) return 0;
  for (size_t i = 0; i < g_InstalledFonts.size(); ++i) {
    // The comparison is exact, and the first matching face in list order is chosen.
    if (g_InstalledFonts[i].mName == name) {
      CurrentSlot().mFontIndex = static_cast<int32_t>(i);
      return 1;
    }
  }
  return 0;
}

const char* GetSlotFaceName() {
  EnsureFontList();
  return GetInstalledFontName(CurrentSlot().mFontIndex);
}
int32_t GetSlotFontIndex() {
  EnsureFontList();
  return CurrentSlot().mFontIndex;
}
uint8_t GetSlotFontPitch() {
  EnsureFontList();
  const int32_t i = CurrentSlot().mFontIndex;
  // With no font installed the slot draws nothing and advances as a fixed
  // face would.
  return (i >= 0 && i < GetInstalledFontCount()) ? g_InstalledFonts[static_cast<size_t>(i)].mPitchClass
                                                 : PITCH_CLASS_FIXED;
}
const char* GetInstalledFontName(int32_t index) {
  EnsureFontList();
  return (index >= 0 && index < GetInstalledFontCount()) ? g_InstalledFonts[static_cast<size_t>(index)].mName.c_str()
                                                         : "";
}
uint8_t GetInstalledFontScriptFlag(int32_t index) {
  EnsureFontList();
  // An unknown index answers 1, the same flag AddInstalledFont gives a face that is not Japanese.
  return (index >= 0 && index < GetInstalledFontCount()) ? g_InstalledFonts[static_cast<size_t>(index)].mScriptFlag
                                                         : 1;
}
int32_t GetInstalledFontCount() {
  EnsureFontList();
  return static_cast<int32_t>(g_InstalledFonts.size());
}

int32_t GlyphMaskSide(int32_t width) {
  // Negative widths are measured as 0, which gives a 64-pixel side.
  return MaskSideOf(std::max(width, 0));
}

GlyphCacheStats GetGlyphCacheStats() { return s_cacheStats; }
void ResetGlyphCacheStats() { s_cacheStats = {}; }

int32_t CreateSlotFont(int32_t width, int32_t height, int32_t bold, int32_t fontHeight, int32_t side) {
  EnsureFontList();
  FontSlot& slot = CurrentSlot();
  // With the same sizes, weight and face, and a font still open, the font and its cached masks are
  // reused and 0 is returned.
  if (slot.mMadeWidth == width && slot.mMadeHeight == height && slot.mMadeFontHeight == fontHeight &&
      slot.mMadeBold == bold && slot.mMadeFontIndex == slot.mFontIndex && slot.mFont) {
    return 0;
  }
  PlatformCloseFont(slot.mFont);
  slot.mFont = nullptr;
  slot.mCurrentMask = nullptr;
  // The cache is emptied because its masks belong to the font being closed. Entries in the cache
  // therefore always match the current creation values.
  if (!slot.mCacheIndex.empty()) ClearSlotCache(slot);
  // A failure leaves the creation values unset, so the next glyph tries again.
  ForgetMadeFont(slot);
  const size_t bytes = MaskBytes(side);
  // As many masks as fit in 2 MiB, at most 1024, so any entry number fits the int16 index. Width
  // 24 gives 3200-byte masks and min(1024, 655) = 655 entries.
  const int32_t capacity =
      static_cast<int32_t>(std::min<size_t>(GLYPH_CACHE_MAX_ENTRIES, bytes ? GLYPH_CACHE_BYTES / bytes : 0));
  try {
    // 0xFF is a mask without ink.
    slot.mMask.assign(bytes, 0xFF);
    if (slot.mCacheIndex.empty()) slot.mCacheIndex.assign(GLYPH_CODES, -1);
    // The large cache arrays are reallocated only when the side or the capacity changes. A new
    // face or weight at the same size keeps them.
    if (capacity != slot.mCacheCapacity || slot.mMaskSide != side) {
      slot.mCacheMasks.assign(static_cast<size_t>(capacity) * bytes, 0);
      slot.mCacheCodes.assign(static_cast<size_t>(capacity), 0);
      slot.mCacheAdvance.assign(static_cast<size_t>(capacity), 0);
      slot.mCacheSecond.assign(static_cast<size_t>(capacity), 0);
      slot.mCacheCapacity = capacity;
    }
  } catch (const std::bad_alloc&) {
    // After a failed allocation the whole slot is released, so it does not keep buffers of mixed
    // sizes.
    ReleaseSlot(slot);
    ReportError(ERR_MEMORY, 1);
    return -1;
  }
  slot.mMaskSide = side;
  // The side is recorded before the font opens, so the cache arrays already match it if the font
  // fails to open.
  slot.mFont = PlatformOpenFont(GetSlotFaceName(), fontHeight, bold != 0);
  if (!slot.mFont) {
    ReportError(ERR_FONT, 1);
    return -1;
  }
  slot.mMadeWidth = width;
  slot.mMadeHeight = height;
  slot.mMadeFontHeight = fontHeight;
  slot.mMadeBold = bold;
  slot.mMadeFontIndex = slot.mFontIndex;
  return 1;
}

GlyphMetrics RasterizeGlyph(const char* text, int32_t width, int32_t height, int32_t bold, uint8_t smooth) {
  FontSlot& slot = CurrentSlot();
  GlyphMetrics metrics;
  // Every early return leaves no current mask. DrawGlyph relies on that to draw nothing.
  slot.mCurrentMask = nullptr;
  const size_t length = CharLength(text);
  // Sizes outside the styles' range would make masks of any size.
  if (length == 0 || width < 0 || width > MAX_GLYPH_SIZE || height < 0 || height > MAX_GLYPH_SIZE) return metrics;
  const int32_t side = GlyphMaskSide(width);
  // Smooth glyphs are rendered at four times the size, filling the 4 x 4 samples that the
  // supersampled blit averages.
  const int32_t fontHeight = smooth == 1 ? 4 * width : width;
  if (CreateSlotFont(width, height, bold, fontHeight, side) < 0) return metrics;
  // mLastChar holds the character and a terminating zero, at most three bytes.
  std::memcpy(slot.mLastChar, text, length);
  slot.mLastChar[length] = 0;
  const uint16_t code = GlyphCode(text, length);
  // The cache is keyed by code alone. That is enough because CreateSlotFont empties it whenever
  // the font changes.
  const int16_t cached = slot.mCacheIndex[code];
  const size_t bytes = MaskBytes(side);
  if (cached >= 0) {
    ++s_cacheStats.mHits;
    slot.mCurrentMask = slot.mCacheMasks.data() + static_cast<size_t>(cached) * bytes;
    slot.mLastAdvance = slot.mCacheAdvance[static_cast<size_t>(cached)];
    slot.mLastSecond = slot.mCacheSecond[static_cast<size_t>(cached)];
    return {slot.mLastAdvance, slot.mLastSecond};
  }
  ++s_cacheStats.mMisses;
  uint8_t* mask = slot.mMask.data();
  if (slot.mCacheCapacity > 0) {
    // The cache has no per-entry eviction: when it is full it is emptied and filled again from
    // entry 0. Without a cache, the slot's scratch mask is used.
    if (slot.mCacheUsed >= slot.mCacheCapacity) ClearSlotCache(slot);
    mask = slot.mCacheMasks.data() + static_cast<size_t>(slot.mCacheUsed) * bytes;
  }
  std::memset(mask, 0xFF, bytes);
  PlatformRenderGlyph(slot.mFont, text, length, mask, side);
  slot.mCurrentMask = mask;

  switch (GetSlotFontPitch()) {
    case PITCH_CLASS_PROPORTIONAL: {
      // Rightmost ink column and topmost ink row; an inkless glyph counts
      // both as 0, so it advances 4 pixels.
      int32_t right = 0;
      int32_t top = side;
      const size_t rowBytes = static_cast<size_t>(side) / 8;
      for (int32_t r = 0; r < side; ++r) {
        const uint8_t* row = mask + static_cast<size_t>(r) * rowBytes;
        for (size_t b = 0; b < rowBytes; ++b) {
          const uint8_t ink = static_cast<uint8_t>(~row[b]);
          if (!ink) continue;
          if (top == side) top = r;
          // The lowest set bit of the inverted byte is its rightmost ink pixel. For example, b = 2
          // and ink 0x18 give column 16 + 7 - 3 = 20.
          const int32_t col = static_cast<int32_t>(b) * 8 + 7 - std::countr_zero(static_cast<unsigned>(ink));
          right = std::max(right, col);
        }
      }
      const int32_t s = smooth == 1 ? 4 : 1;
      // The scan is in rendered pixels, so the smooth kind divides by 4. With smooth, width 24,
      // right 71 and top 40, the advance is min(24, 17 + 4) = 21 and the second is min(height, 30
      // + 4).
      metrics.mAdvance = std::min(width, right / s + 4);
      metrics.mSecond = std::min(height, (side - top) / s + 4);
      break;
    }
    case PITCH_CLASS_FIXED:
      // A one-byte character in a fixed face takes half the width.
      metrics.mAdvance = length == 1 ? width / 2 : width;
      metrics.mSecond = height;
      break;
    default:
      metrics.mAdvance = std::min(width, 4);
      metrics.mSecond = std::min(height, 4);
      break;
  }
  slot.mLastAdvance = metrics.mAdvance;
  slot.mLastSecond = metrics.mSecond;
  // The metrics are stored with the mask, so a later hit returns them without scanning again.
  if (slot.mCacheCapacity > 0) {
    const size_t e = static_cast<size_t>(slot.mCacheUsed);
    slot.mCacheCodes[e] = code;
    slot.mCacheAdvance[e] = metrics.mAdvance;
    slot.mCacheSecond[e] = metrics.mSecond;
    slot.mCacheIndex[code] = static_cast<int16_t>(slot.mCacheUsed);
    ++slot.mCacheUsed;
  }
  return metrics;
}

void ComputeGradientCorners(int32_t gradientKind, int32_t orientation, int32_t color, int32_t secondColor,
                            int32_t corners[4]) {
  const int32_t c1 = color & 0xFFFFFF;
  // -1 as the second colour means a single colour.
  const int32_t c2 = secondColor == -1 ? c1 : (secondColor & 0xFFFFFF);
  int32_t mid = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const int32_t a = (c1 >> shift) & 255;
    const int32_t b = (c2 >> shift) & 255;
    // The midpoint used by the diagonal kinds 5..8, per channel, rounded toward the first colour.
    mid |= (a + (b - a) / 2) << shift;
  }
  // Kinds 1..8 turned with the glyph so that the gradient keeps its
  // direction on screen.
  static constexpr uint8_t REMAP[3][8] = {{3, 4, 2, 1, 8, 5, 6, 7}, {2, 1, 4, 3, 7, 8, 5, 6}, {4, 3, 1, 2, 6, 7, 8, 5}};
  // Kinds outside 0..MAX_GRADIENT_KIND fall back to the single colour.
  int32_t kind = (gradientKind >= 0 && gradientKind <= MAX_GRADIENT_KIND) ? gradientKind : 0;
  // For example, kind 1 (first colour on top) at orientation 1 becomes kind 3, which puts the
  // first colour on the left of the unturned cell.
  if (kind >= 1 && orientation >= 1 && orientation <= 3) kind = REMAP[orientation - 1][kind - 1];
  const int32_t table[9][4] = {{c1, c1, c1, c1},   {c1, c1, c2, c2},   {c2, c2, c1, c1},
                               {c1, c2, c1, c2},   {c2, c1, c2, c1},   {c1, mid, mid, c2},
                               {mid, c1, c2, mid}, {c2, mid, mid, c1}, {mid, c2, c1, mid}};
  std::memcpy(corners, table[kind], sizeof(int32_t) * 4);
}

// The text and the weight are unused. The parameter list matches BlitGlyphFloat so that DrawGlyph
// can pick either one through a single pointer.
void BlitGlyphInt(const char*, int32_t color, int32_t secondColor, int32_t gradientKind, int32_t orientation,
                  int32_t width, int32_t height, int32_t, int32_t x, int32_t y, uint8_t background,
                  NamedNode* layer) {
  BlitGlyph<BlitKind::INT>(color, secondColor, gradientKind, orientation, width, height, x, y, background, layer);
}

void BlitGlyphFloat(const char*, int32_t color, int32_t secondColor, int32_t gradientKind, int32_t orientation,
                    int32_t width, int32_t height, int32_t, int32_t x, int32_t y, uint8_t background,
                    NamedNode* layer) {
  BlitGlyph<BlitKind::FLOAT>(color, secondColor, gradientKind, orientation, width, height, x, y, background,
                             layer);
}

int32_t DrawGlyph(const char* text, int32_t color, int32_t secondColor, int32_t gradientKind, int32_t orientation,
                  int32_t width, int32_t height, int32_t bold, uint8_t smooth, int32_t edge, int32_t x, int32_t y,
                  uint8_t background, NamedNode* layer) {
  const GlyphMetrics metrics = RasterizeGlyph(text, width, height, bold, smooth);
  // The advance is returned even when nothing is drawn, so text layout keeps moving.
  if (!CurrentSlot().mCurrentMask) return metrics.mAdvance;
  auto blit = smooth == 1 ? &BlitGlyphFloat : &BlitGlyphInt;
  // A script may place text anywhere in the 32-bit range: an edge pass past
  // its end is far outside every layer, so it is kept at the range's end.
  auto pass = [&](int64_t px, int64_t py) {
    const auto fit = [](int64_t v) {
      // The position is held to the 32-bit range and not wrapped, so CellInside rejects it instead
      // of drawing it somewhere else.
      return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    };
    blit(text, color, secondColor, gradientKind, orientation, width, height, bold, fit(px), fit(py), background,
         layer);
  };
  // Edges 1..10 draw nine copies at offsets of e in every direction, the centre included. For edge
  // 3 these span x-3..x+3.
  if (edge >= 1 && edge <= 10) {
    const int32_t e = edge;
    const int32_t offsets[9][2] = {{e, -e}, {e, 0},  {e, e},   {0, -e}, {0, 0},
                                   {0, e},  {-e, -e}, {-e, 0}, {-e, e}};
    for (const auto& o : offsets) pass(int64_t{x} + o[0], int64_t{y} + o[1]);
  } else if (edge >= 11) {
    // Edges from 11 up draw three passes shifted right, down and diagonally by edge - 10; for
    // example, 12 shifts them by 2.
    const int32_t d = edge - 10;
    pass(int64_t{x} + d, y);
    pass(x, int64_t{y} + d);
    pass(int64_t{x} + d, int64_t{y} + d);
  } else {
    pass(x, y);
  }
  return metrics.mAdvance;
}

// ---- commands 27 and 28 ----

namespace {

// Font number n of argument id within 1..count, else reported.
bool CheckFontNumber(int cmd, int id, int64_t n) {
  // Font numbers are one-based in scripts. The error names the command, the argument, the value
  // and the bound it broke.
  if (n < 1) {
    ReportErrorAtLineF(ERR_BELOW_MINIMUM, 1, CommandName(cmd), ArgName(cmd, id), n, 1);
    return false;
  }
  if (n > GetInstalledFontCount()) {
    ReportErrorAtLineF(ERR_ABOVE_MAXIMUM, 1, CommandName(cmd), ArgName(cmd, id), n, GetInstalledFontCount());
    return false;
  }
  return true;
}

int64_t ApplyStyleOp(int id, int64_t current, int64_t maximum) {
  // The argument's own assignment operator is applied to the current value, and the result is held
  // to 0..maximum.
  return ApplyAssignOpClamped(g_ArgOperator[g_ArgSlotById[id]], current, ArgInt(id), 0, maximum);
}

}  // namespace

int32_t CmdTextStyleSet() {
  // The list is built before any font number is checked against its count.
  EnsureFontList();
  if (EvalCommandArgs(CMD_TEXT_STYLE_SET) != 0) return -1;
  // Slots outside 0..7 are refused like any other out-of-range argument.
  if (ArgPresent(0)) {
    const int64_t n = ArgInt(0);
    if (n < 0) {
      ReportErrorAtLineF(ERR_BELOW_MINIMUM, 1, CommandName(CMD_TEXT_STYLE_SET), ArgName(CMD_TEXT_STYLE_SET, 0), n, 0);
      return -1;
    }
    if (n >= FONT_SLOT_COUNT) {
      ReportErrorAtLineF(ERR_ABOVE_MAXIMUM, 1, CommandName(CMD_TEXT_STYLE_SET), ArgName(CMD_TEXT_STYLE_SET, 0), n,
                         FONT_SLOT_COUNT - 1);
      return -1;
    }
    // The chosen slot lasts only for this command, because the command ends by selecting slot 0.
    SelectFontSlot(static_cast<int32_t>(n));
  }
  FontSlot& slot = CurrentSlot();
  if (ArgPresent(1)) {
    const int64_t n = ArgInt(1);
    if (!CheckFontNumber(CMD_TEXT_STYLE_SET, 1, n)) return -1;
    // Font numbers are one-based, and the slot stores a zero-based index.
    slot.mFontIndex = static_cast<int32_t>(n - 1);
  }
  // A name that no installed face has leaves the face unchanged.
  if (ArgPresent(2)) SetSlotFontByName(ArgText(2));
  if (ArgPresent(3)) slot.mSmooth = static_cast<uint8_t>(ArgInt(3));
  // Only slot 0's changes are copied to the message text state, and only when that state exists.
  const bool mirror = g_CurrentFontSlot == 0 && g_MessageText;
  auto set32 = [&](int id, int32_t& field, int64_t maximum) {
    if (!ArgPresent(id)) return;
    field = static_cast<int32_t>(ApplyStyleOp(id, field, maximum));
  };
  auto set8 = [&](int id, uint8_t& field, int64_t maximum) {
    if (!ArgPresent(id)) return;
    field = static_cast<uint8_t>(ApplyStyleOp(id, field, maximum));
  };
  set32(4, slot.mColor, MAX_TEXT_COLOR);
  set32(5, slot.mSecondColor, MAX_TEXT_COLOR);
  set8(6, slot.mGradientKind, MAX_GRADIENT_KIND);
  set8(7, slot.mOrientation, MAX_ORIENTATION);
  set8(8, slot.mBackground, 1);
  set32(9, slot.mGlyphWidth, MAX_GLYPH_SIZE);
  set32(10, slot.mGlyphHeight, MAX_GLYPH_SIZE);
  set32(11, slot.mBold, 1);
  if (mirror) {
    MessageTextState& m = *g_MessageText;
    if (ArgPresent(3)) m.mSmooth = slot.mSmooth;
    if (ArgPresent(4)) m.mColor = slot.mColor;
    if (ArgPresent(5)) m.mSecondColor = slot.mSecondColor;
    if (ArgPresent(6)) m.mGradientKind = slot.mGradientKind;
    if (ArgPresent(7)) m.mOrientation = slot.mOrientation;
    if (ArgPresent(8)) m.mBackground = slot.mBackground;
    if (ArgPresent(9)) m.mGlyphWidth = slot.mGlyphWidth;
    if (ArgPresent(10)) m.mGlyphHeight = slot.mGlyphHeight;
    if (ArgPresent(11)) m.mBold = static_cast<uint8_t>(slot.mBold);
  }
  // Slot 0 is current again for all other drawing.
  SelectFontSlot(0);
  return 0;
}

int32_t CmdTextStyleInfo() {
  if (EvalCommandArgs(CMD_TEXT_STYLE_INFO) != 0) return -1;
  // Id 18 is where the answer goes; without it the command does nothing.
  if (!ArgPresent(18)) return 0;
  const uint8_t resultSlot = g_ArgSlotById[18];
  const int32_t var = g_ArgVarIndex[resultSlot];
  const int32_t element = g_ArgElementIndex[resultSlot];
  static constexpr MessageTextState DEFAULTS{};
  // Style answers come from the message text state, not from a slot. Without that state the
  // defaults are reported.
  const MessageTextState& m = g_MessageText ? *g_MessageText : DEFAULTS;
  // Without an explicit number, the current slot's face is used, counted from 1.
  auto fontNumber = [&]() -> int64_t { return ArgPresent(0) ? ArgInt(0) : GetSlotFontIndex() + 1; };
  int64_t value = 0;
  // The first argument present decides the answer, in the order below.
  if (ArgPresent(2)) {
    value = m.mSmooth;
  } else if (ArgPresent(3)) {
    value = m.mColor;
  } else if (ArgPresent(4)) {
    value = m.mSecondColor;
  } else if (ArgPresent(5)) {
    value = m.mGradientKind;
  } else if (ArgPresent(6)) {
    value = m.mOrientation;
  } else if (ArgPresent(7)) {
    value = m.mBackground;
  } else if (ArgPresent(8)) {
    value = m.mGlyphWidth;
  } else if (ArgPresent(9)) {
    value = m.mGlyphHeight;
  } else if (ArgPresent(10)) {
    value = m.mBold;
  } else if (ArgPresent(11) && ArgInt(11) == 1) {
    value = GetInstalledFontCount();
  } else if (ArgPresent(12)) {
    value = 0;
  } else if (ArgPresent(14) || ArgPresent(15)) {
    // Without a text there is no character to measure: 0.
    const char* text = ArgText(17);
    if (text && text[0]) {
      const GlyphMetrics g = RasterizeGlyph(text, m.mGlyphWidth, m.mGlyphHeight, m.mBold, m.mSmooth);
      value = ArgPresent(14) ? g.mAdvance : g.mSecond;
    }
  } else if (ArgPresent(1) && ArgInt(1) == 1) {
    const int64_t n = fontNumber();
    if (!CheckFontNumber(CMD_TEXT_STYLE_INFO, 0, n)) return -1;
    // The face name is a string answer, written here in place of the integer below.
    SetStringElement(var, element, GetInstalledFontName(static_cast<int32_t>(n - 1)));
    return 0;
  } else if (ArgPresent(13) && ArgInt(13) == 1) {
    const int64_t n = fontNumber();
    if (!CheckFontNumber(CMD_TEXT_STYLE_INFO, 0, n)) return -1;
    value = GetInstalledFontScriptFlag(static_cast<int32_t>(n - 1));
  }
  SetIntElement(var, element, value);
  return 0;
}

void BindTextStyleCommands() {
  BindCommandHandler(CMD_TEXT_STYLE_SET, &CmdTextStyleSet);
  BindCommandHandler(CMD_TEXT_STYLE_INFO, &CmdTextStyleInfo);
}

}  // namespace orv

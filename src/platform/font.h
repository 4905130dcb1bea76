#pragma once
// Fonts at the platform edge: the list of installed faces and one-bit glyph
// masks rendered the way a text-out call onto a white bitmap would leave them
// (ink bits 0, paper bits 1). The engine keeps one open font per font slot and
// size; nothing here runs per glyph except the rendering itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orv {

// Pitch bits of a face (the low two bits of a pitch-and-family byte).
constexpr uint8_t FONT_PITCH_DEFAULT = 0;
constexpr uint8_t FONT_PITCH_FIXED = 1;
constexpr uint8_t FONT_PITCH_VARIABLE = 2;

// One listed face for one script it supports.
struct FontFaceEntry {
  std::string mName;       // Shift-JIS bytes
  bool mJapanese = false;  // the face's Japanese-script entry
  uint8_t mPitch = FONT_PITCH_DEFAULT;
};

// An open face at one cell height; it remembers the backend that opened it.
struct PlatformFont;

// A font backend; the default one goes through fontconfig and FreeType.
// Faces are the backend's own handles.
struct FontBackend {
  // Every face, once per script it supports.
  std::vector<FontFaceEntry> (*mListFaces)();
  // The face named (Shift-JIS) at a cell height (ascent + descent) in pixels;
  // null when no face can be opened.
  void* (*mOpen)(const char* faceName, int32_t cellHeight, bool bold);
  void (*mClose)(void* face);
  // Draws the character (one or two Shift-JIS bytes) with its cell's
  // top-left corner at (0, 0) into a side x side one-bit mask of rows of
  // side / 8 bytes, most significant bit first, clearing the bits that get
  // ink. Ink outside the mask is dropped.
  void (*mRender)(void* face, const char* text, size_t length, uint8_t* mask, int32_t side);
};

// Selects the backend that lists and opens faces from now on; null goes back
// to the system's fonts. Faces already open stay with their own backend.
void PlatformSetFontBackend(const FontBackend* backend);
// A backend over one font file: it lists the file's family (a Japanese entry
// and a Western one) and opens the file for every face name. For tests that
// need masks that do not depend on what the machine has installed. Null when
// the file cannot be read as a font.
const FontBackend* PlatformFontFileBackend(const std::string& path);

std::vector<FontFaceEntry> PlatformListFontFaces();
PlatformFont* PlatformOpenFont(const char* faceName, int32_t cellHeight, bool bold);
void PlatformCloseFont(PlatformFont* font);
void PlatformRenderGlyph(PlatformFont* font, const char* text, size_t length, uint8_t* mask, int32_t side);

// Windows face names that games ask for, and the installed face of the same
// kind (fixed or proportional pitch, gothic or mincho) that stands in for
// each; empty when no Japanese face is installed. For the font list and the
// README's table.
struct FontAlias {
  const char* mName;       // UTF-8
  bool mJapaneseName = false;
  bool mProportional = false;
  bool mMincho = false;
};
const std::vector<FontAlias>& PlatformFontAliases();
// Whether the system has a face for Japanese text installed.
bool PlatformHasJapaneseFont();
// The installed family (UTF-8) and file that a face name (Shift-JIS) opens
// with the system backend; empty when none.
std::string PlatformResolveFontFamily(const char* faceName, std::string* file = nullptr);

}  // namespace orv

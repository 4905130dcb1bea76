#pragma once
// The figure model read from a PSB file (PSB_FORMAT.md), and the reader that
// checks every count, offset and size before it believes them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvemote {

constexpr uint32_t PSB_VERSION = 1;
constexpr size_t PSB_HEADER_SIZE = 16;
constexpr uint32_t PSB_MAX_NAME = 1023;
constexpr uint32_t PSB_MAX_PARTS = 1024;
constexpr uint32_t PSB_MAX_MOTIONS = 1024;
constexpr uint32_t PSB_MAX_TRACKS = 4096;
constexpr uint32_t PSB_MAX_KEYS = 65536;
constexpr uint32_t PSB_MAX_TIMELINES = 1024;
constexpr uint32_t PSB_MAX_ENTRIES = 1024;
constexpr uint32_t PSB_MAX_VARIABLES = 1024;
constexpr uint32_t PSB_MAX_BINDINGS = 1024;
constexpr uint32_t PSB_MAX_POINTS = 256;
constexpr uint32_t PSB_MAX_TEXTURE_SIDE = 4096;

enum Property : uint8_t { PROP_X = 0, PROP_Y, PROP_ROTATION, PROP_SCALE, PROP_OPACITY, PROP_COUNT };

constexpr uint8_t FLAG_LOOP = 1;
constexpr uint8_t FLAG_TRIGGER = 2;  // timelines only
constexpr uint8_t FLAG_AUTO = 4;

// A key of a track, or a point of a binding (mAt is then the variable value).
struct Key {
  float mAt = 0;
  float mValue = 0;
};

struct Part {
  std::string mName;
  int32_t mParent = -1;
  float mPivotX = 0, mPivotY = 0;
  float mRest[PROP_COUNT] = {0, 0, 0, 1, 1};
  uint32_t mWidth = 0, mHeight = 0;
  uint32_t mTextureOffset = 0;   // in the file
  std::vector<uint8_t> mPixels;  // RGBA, a copy (the player keeps no pointer into the file)
};

struct Track {
  uint32_t mPart = 0;
  uint8_t mProperty = 0;
  std::vector<Key> mKeys;
};

struct Motion {
  std::string mName;
  float mLength = 1;
  uint8_t mFlags = 0;
  std::vector<Track> mTracks;
};

struct TimelineEntry {
  uint32_t mMotion = 0;
  float mWeight = 1;
};

struct Timeline {
  std::string mName;
  float mLength = 1;
  uint8_t mFlags = 0;
  std::vector<TimelineEntry> mEntries;
};

struct Binding {
  uint32_t mPart = 0;
  uint8_t mProperty = 0;
  std::vector<Key> mPoints;
};

struct Variable {
  std::string mName;
  float mMin = 0, mMax = 1, mDefault = 0;
  uint8_t mSource = 0;
  std::vector<Binding> mBindings;
};

struct Model {
  std::vector<Part> mParts;
  std::vector<Motion> mMotions;
  std::vector<Timeline> mTimelines;
  std::vector<Variable> mVariables;
};

// Reads and checks a whole file; false (and *out unspecified) for any fault.
// With copyPixels false the textures' pixels are not copied (their offsets
// and sizes are still checked).
bool ReadPsb(const uint8_t* bytes, size_t size, Model* out, bool copyPixels);

// Runs filter over every texture of a well-formed file, in place; leaves a
// malformed file alone. Gives whether the file was well formed.
bool FilterPsbTextures(uint8_t* bytes, size_t size, void (*filter)(uint8_t* pixels, uint32_t byteCount));

// The value of a track or binding at `at` (linear, ends held). keys not empty.
float SampleKeys(const std::vector<Key>& keys, float at);

}  // namespace orvemote

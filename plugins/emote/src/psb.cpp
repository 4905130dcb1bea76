/*
 * Parses and checks a PSB figure from a memory buffer. ReadPsb checks a fixed header (magic,
 * version, recorded size, start of the pixel area). It then reads parts, motions, timelines and
 * variables in that order from the region before the pixel area, through a Cursor that fails for
 * good on any overrun, non-finite float or oversized count. Each reader checks references against
 * records read earlier, so the player can index model vectors without further checks. Any failure
 * leaves the Model empty. FilterPsbTextures runs the same checks and then passes each part's pixel
 * range to a callback in place.
 */
#include "psb.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace orvemote {

namespace {

// A bounded little-endian reader: any read past `end` fails it for good,
// and every value is put together from single bytes (no unaligned access).
struct Cursor {
  const uint8_t* mData;
  size_t mPos;
  size_t mEnd;
  bool mOk = true;

  // Returns 0 after a failure, so Count then rejects any nonzero count.
  size_t Left() const { return mOk ? mEnd - mPos : 0; }
  // Compares n with mEnd - mPos instead of adding to mPos, so a huge n cannot wrap past the end.
  bool Take(size_t n) {
    if (!mOk || n > mEnd - mPos) {
      mOk = false;
      return false;
    }
    mPos += n;
    return true;
  }
  // Reads return 0 after a failure; callers check mOk once after a group of reads instead of after
  // each one.
  uint8_t U8() {
    if (!Take(1)) return 0;
    return mData[mPos - 1];
  }
  uint16_t U16() {
    if (!Take(2)) return 0;
    const uint8_t* p = mData + mPos - 2;
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
  }
  uint32_t U32() {
    if (!Take(4)) return 0;
    const uint8_t* p = mData + mPos - 4;
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
  }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  // A finite float; anything else fails the cursor.
  float F32() {
    const uint32_t bits = U32();
    float value;
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value)) {
      mOk = false;
      return 0;
    }
    return value;
  }
  // A name containing a zero byte is refused because names are later compared with strcmp on
  // c_str(), which would cut such a name short. `return mOk = false` both fails the cursor and
  // returns false.
  bool String(std::string* out) {
    const uint16_t length = U16();
    if (length > PSB_MAX_NAME || !Take(length)) return mOk = false;
    const char* text = reinterpret_cast<const char*>(mData + mPos - length);
    if (std::memchr(text, 0, length) != nullptr) return mOk = false;
    out->assign(text, length);
    return true;
  }
  // A count no larger than `limit` whose records, at least `minRecord`
  // bytes each, fit in what is left: nothing is reserved for a lying count.
  uint32_t Count(uint32_t limit, size_t minRecord) {
    const uint32_t count = U32();
    if (!mOk || count > limit || static_cast<uint64_t>(count) * minRecord > Left()) {
      mOk = false;
      return 0;
    }
    return count;
  }
  void Fail() { mOk = false; }
};

// Lower bounds for Count: the bytes a record takes with an empty name and before its lists. A
// track, for example, is a 4-byte part, a 1-byte property and a 4-byte key count.
constexpr size_t MIN_PART = 2 + 4 + 8 + 20 + 12;
constexpr size_t MIN_MOTION = 2 + 4 + 1 + 4;
constexpr size_t MIN_TRACK = 4 + 1 + 4;
constexpr size_t MIN_TIMELINE = 2 + 4 + 1 + 4;
constexpr size_t MIN_VARIABLE = 2 + 12 + 1 + 4;
constexpr size_t MIN_BINDING = 4 + 1 + 4;
constexpr size_t KEY_SIZE = 8;
constexpr size_t ENTRY_SIZE = 8;

// An empty key list is refused so SampleKeys can always use front() and back(). Times must not
// decrease, though equal times are allowed.
bool ReadKeys(Cursor& in, uint32_t limit, std::vector<Key>* keys) {
  const uint32_t count = in.Count(limit, KEY_SIZE);
  if (!in.mOk || count == 0) return false;
  keys->resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    (*keys)[i].mAt = in.F32();
    (*keys)[i].mValue = in.F32();
    if (i > 0 && (*keys)[i].mAt < (*keys)[i - 1].mAt) return false;
  }
  return in.mOk;
}

// Checking the part index and property here lets pose arrays be indexed directly later.
bool ReadTarget(Cursor& in, size_t partCount, uint32_t* part, uint8_t* property) {
  *part = in.U32();
  *property = in.U8();
  return in.mOk && *part < partCount && *property < PROP_COUNT;
}

// A parent must be -1 or an earlier part, which rules out cycles and gives the parents-first order
// ComputePose relies on. Width and height are both zero (no texture) or both nonzero. A texture
// must lie between the pixel-area start and the file end, checked as bytes > fileSize - offset
// only after offset <= fileSize, so nothing overflows. With a file of 10000, an offset of 9000 and
// a 16x16 texture, 1024 bytes exceed the 1000 left, and the file is refused.
bool ReadParts(Cursor& in, uint32_t pixelArea, size_t fileSize, Model* model) {
  const uint32_t count = in.Count(PSB_MAX_PARTS, MIN_PART);
  if (!in.mOk) return false;
  model->mParts.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    Part& part = model->mParts[i];
    if (!in.String(&part.mName)) return false;
    part.mParent = in.I32();
    if (part.mParent < -1 || part.mParent >= static_cast<int32_t>(i)) return false;
    part.mPivotX = in.F32();
    part.mPivotY = in.F32();
    for (float& rest : part.mRest) rest = in.F32();
    part.mWidth = in.U32();
    part.mHeight = in.U32();
    part.mTextureOffset = in.U32();
    if (!in.mOk) return false;
    if ((part.mWidth == 0) != (part.mHeight == 0)) return false;
    if (part.mWidth > PSB_MAX_TEXTURE_SIDE || part.mHeight > PSB_MAX_TEXTURE_SIDE) return false;
    if (part.mWidth == 0) continue;
    const uint64_t bytes = static_cast<uint64_t>(part.mWidth) * part.mHeight * 4;
    if (part.mTextureOffset < pixelArea || part.mTextureOffset > fileSize ||
        bytes > fileSize - part.mTextureOffset)
      return false;
  }
  // Textures never share pixels, so a filter runs over each pixel once.
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  for (const Part& part : model->mParts) {
    if (part.mWidth == 0) continue;
    ranges.emplace_back(part.mTextureOffset,
                        part.mTextureOffset + static_cast<uint64_t>(part.mWidth) * part.mHeight * 4);
  }
  // After sorting by start, checking neighbours is enough: any overlap with an earlier range also
  // overlaps the range just before. Touching ranges such as [100,200) and [200,300) pass.
  std::sort(ranges.begin(), ranges.end());
  for (size_t i = 1; i < ranges.size(); ++i)
    if (ranges[i].first < ranges[i - 1].second) return false;
  return true;
}

// A positive length keeps MotionTime's fmod and the clocks from dividing by zero. Unknown flag
// bits are refused.
bool ReadMotions(Cursor& in, Model* model) {
  const uint32_t count = in.Count(PSB_MAX_MOTIONS, MIN_MOTION);
  if (!in.mOk) return false;
  model->mMotions.resize(count);
  for (Motion& motion : model->mMotions) {
    if (!in.String(&motion.mName)) return false;
    motion.mLength = in.F32();
    motion.mFlags = in.U8();
    if (!in.mOk || !(motion.mLength > 0) || (motion.mFlags & ~(FLAG_LOOP | FLAG_AUTO)) != 0) return false;
    const uint32_t tracks = in.Count(PSB_MAX_TRACKS, MIN_TRACK);
    if (!in.mOk) return false;
    motion.mTracks.resize(tracks);
    for (Track& track : motion.mTracks) {
      if (!ReadTarget(in, model->mParts.size(), &track.mPart, &track.mProperty)) return false;
      if (!ReadKeys(in, PSB_MAX_KEYS, &track.mKeys)) return false;
    }
  }
  return true;
}

// Entries must name motions that were already read, which is why motions are read first.
bool ReadTimelines(Cursor& in, Model* model) {
  const uint32_t count = in.Count(PSB_MAX_TIMELINES, MIN_TIMELINE);
  if (!in.mOk) return false;
  model->mTimelines.resize(count);
  for (Timeline& timeline : model->mTimelines) {
    if (!in.String(&timeline.mName)) return false;
    timeline.mLength = in.F32();
    timeline.mFlags = in.U8();
    if (!in.mOk || !(timeline.mLength > 0) || (timeline.mFlags & ~(FLAG_LOOP | FLAG_TRIGGER | FLAG_AUTO)) != 0)
      return false;
    const uint32_t entries = in.Count(PSB_MAX_ENTRIES, ENTRY_SIZE);
    if (!in.mOk) return false;
    timeline.mEntries.resize(entries);
    for (TimelineEntry& entry : timeline.mEntries) {
      entry.mMotion = in.U32();
      entry.mWeight = in.F32();
      if (!in.mOk || entry.mMotion >= model->mMotions.size()) return false;
    }
  }
  return true;
}

// Requires min <= default <= max. The source must be 0..3: SetPlayerValue drives sources 1..3, and
// no value reaches source 0.
bool ReadVariables(Cursor& in, Model* model) {
  const uint32_t count = in.Count(PSB_MAX_VARIABLES, MIN_VARIABLE);
  if (!in.mOk) return false;
  model->mVariables.resize(count);
  for (Variable& variable : model->mVariables) {
    if (!in.String(&variable.mName)) return false;
    variable.mMin = in.F32();
    variable.mMax = in.F32();
    variable.mDefault = in.F32();
    variable.mSource = in.U8();
    if (!in.mOk || variable.mMin > variable.mMax || variable.mDefault < variable.mMin ||
        variable.mDefault > variable.mMax || variable.mSource > 3)
      return false;
    const uint32_t bindings = in.Count(PSB_MAX_BINDINGS, MIN_BINDING);
    if (!in.mOk) return false;
    variable.mBindings.resize(bindings);
    for (Binding& binding : variable.mBindings) {
      if (!ReadTarget(in, model->mParts.size(), &binding.mPart, &binding.mProperty)) return false;
      if (!ReadKeys(in, PSB_MAX_POINTS, &binding.mPoints)) return false;
    }
  }
  return true;
}

}  // namespace

// The output is cleared first, so a failure always leaves an empty model. Sizes above UINT32_MAX
// are refused because the header's size fields are 32-bit.
bool ReadPsb(const uint8_t* bytes, size_t size, Model* out, bool copyPixels) {
  *out = Model();
  if (bytes == nullptr || size < PSB_HEADER_SIZE || size > UINT32_MAX) return false;
  if (std::memcmp(bytes, "OPSB", 4) != 0) return false;
  Cursor header{bytes, 4, PSB_HEADER_SIZE};
  const uint32_t version = header.U32();
  const uint32_t fileSize = header.U32();
  const uint32_t pixelArea = header.U32();
  if (version != PSB_VERSION || fileSize != size || pixelArea < PSB_HEADER_SIZE || pixelArea > size) return false;

  // The records lie before the pixel area, so filtering pixels never changes them.
  Cursor in{bytes, PSB_HEADER_SIZE, pixelArea};
  // Readers run in file order, each relying on the ones before it, and the final mOk check catches
  // a failure left in the cursor. A partly filled model is cleared on failure.
  if (!ReadParts(in, pixelArea, size, out) || !ReadMotions(in, out) || !ReadTimelines(in, out) ||
      !ReadVariables(in, out) || !in.mOk) {
    *out = Model();
    return false;
  }
  // Each part gets its own copy of its pixels. FilterPsbTextures passes false because it works on
  // the buffer in place.
  if (copyPixels) {
    for (Part& part : out->mParts) {
      if (part.mWidth == 0) continue;
      const size_t count = static_cast<size_t>(part.mWidth) * part.mHeight * 4;
      part.mPixels.assign(bytes + part.mTextureOffset, bytes + part.mTextureOffset + count);
    }
  }
  return true;
}

// The same checks run first, so the filter only sees ranges that are in bounds and never overlap.
// A null filter only checks the file.
bool FilterPsbTextures(uint8_t* bytes, size_t size, void (*filter)(uint8_t* pixels, uint32_t byteCount)) {
  Model model;
  if (!ReadPsb(bytes, size, &model, false)) return false;
  if (filter == nullptr) return true;
  for (const Part& part : model.mParts) {
    if (part.mWidth == 0) continue;
    // At most 4096 x 4096 x 4 bytes: fits the callback's 32-bit count.
    filter(bytes + part.mTextureOffset, part.mWidth * part.mHeight * 4);
  }
  return true;
}

// Values before the first key or after the last are held at the end values. upper_bound finds the
// first key later than `at`, so the key before it is the last one at or before `at`; where several
// keys share that time, the last of them is used. Keys (0,0) and (10,20) at 2.5 give 5.
float SampleKeys(const std::vector<Key>& keys, float at) {
  if (at <= keys.front().mAt) return keys.front().mValue;
  if (at >= keys.back().mAt) return keys.back().mValue;
  const auto next = std::upper_bound(keys.begin(), keys.end(), at, [](float t, const Key& k) { return t < k.mAt; });
  const Key& b = *next;
  const Key& a = *(next - 1);
  const float span = b.mAt - a.mAt;
  if (!(span > 0)) return b.mValue;
  return a.mValue + (b.mValue - a.mValue) * ((at - a.mAt) / span);
}

}  // namespace orvemote

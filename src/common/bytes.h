/*
 * Little-endian integer and double conversions over raw bytes, plus a reading cursor and an
 * appending writer built on them. ByteReader keeps a span, a position and a failure flag. Once any
 * read, skip or seek fails, the flag stays set, so a parser can read a whole record and check Ok()
 * once at the end. Failed reads return zero or an empty view. ByteWriter only appends to its
 * vector, apart from PatchU32, which overwrites bytes already written.
 */
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

// Little-endian loads from raw bytes (caller has checked the bounds).
inline uint16_t LoadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened to 32 bits before it is shifted, so the shift by 24 never reaches the sign
// bit of an int. For example, bytes 01 02 03 04 give 0x04030201.
inline uint32_t LoadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t LoadU64(const uint8_t* p) {
  // The low word comes from p and the high word from p + 4, which keeps the whole value
  // little-endian.
  return static_cast<uint64_t>(LoadU32(p)) | (static_cast<uint64_t>(LoadU32(p + 4)) << 32);
}
inline int32_t LoadI32(const uint8_t* p) { return static_cast<int32_t>(LoadU32(p)); }
inline int64_t LoadI64(const uint8_t* p) { return static_cast<int64_t>(LoadU64(p)); }
// memcpy moves the bit pattern into the double without breaking aliasing rules.
inline double LoadF64(const uint8_t* p) {
  uint64_t u = LoadU64(p);
  double d;
  std::memcpy(&d, &u, 8);
  return d;
}
inline void StoreU16(uint8_t* p, uint16_t v) { p[0] = static_cast<uint8_t>(v); p[1] = static_cast<uint8_t>(v >> 8); }
inline void StoreU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void StoreU64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A cursor over untrusted bytes. Every read checks the span; a read past the
// end sets the failure flag, returns zero and never touches memory outside.
class ByteReader {
 public:
  ByteReader() = default;
  explicit ByteReader(std::span<const uint8_t> data) : mData(data) {}
  ByteReader(const void* data, size_t size) : mData(static_cast<const uint8_t*>(data), size) {}

  size_t Position() const { return mPos; }
  size_t Size() const { return mData.size(); }
  // Returns 0 rather than wrapping if the position is ever past the end.
  size_t Remaining() const { return mPos <= mData.size() ? mData.size() - mPos : 0; }
  bool Failed() const { return mFailed; }
  bool Ok() const { return !mFailed; }
  const uint8_t* Data() const { return mData.data(); }
  const uint8_t* Here() const { return mData.data() + mPos; }

  // A position equal to Size() is allowed and means the reader is at the end. On failure the
  // position is left unchanged.
  bool Seek(size_t pos) {
    if (pos > mData.size()) { mFailed = true; return false; }
    mPos = pos;
    return true;
  }
  bool Skip(size_t n) {
    // On failure the cursor moves to the end and the flag is set, so every later read fails too.
    if (n > Remaining()) { mFailed = true; mPos = mData.size(); return false; }
    mPos += n;
    return true;
  }
  uint8_t U8() { return Need(1) ? mData[mPos++] : 0; }
  // Here() is evaluated as Advance's argument, so the value is loaded before mPos moves.
  uint16_t U16() { return Need(2) ? Advance(2, LoadU16(Here())) : 0; }
  uint32_t U32() { return Need(4) ? Advance(4, LoadU32(Here())) : 0; }
  uint64_t U64() { return Need(8) ? Advance(8, LoadU64(Here())) : 0; }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  int64_t I64() { return static_cast<int64_t>(U64()); }
  double F64() { return Need(8) ? Advance(8, LoadF64(Here())) : 0.0; }
  // Copies n bytes; false (and nothing copied) when they are not there.
  bool Bytes(void* out, size_t n) {
    if (!Need(n)) return false;
    std::memcpy(out, Here(), n);
    mPos += n;
    return true;
  }
  // A text ended by a zero byte inside the span; the view excludes the zero.
  // Without a zero byte before the end the reader fails.
  std::string_view ZText() {
    // memchr searches only the Remaining() bytes. For example, "ab\0c" at position 0 returns "ab"
    // and leaves the position at 3, just past the zero.
    if (mFailed) return {};
    const uint8_t* start = Here();
    const void* z = std::memchr(start, 0, Remaining());
    if (!z) { mFailed = true; mPos = mData.size(); return {}; }
    size_t len = static_cast<size_t>(static_cast<const uint8_t*>(z) - start);
    mPos += len + 1;
    return {reinterpret_cast<const char*>(start), len};
  }

 private:
  // The failure is sticky: once mFailed is set, every later read fails even if enough bytes
  // remain.
  bool Need(size_t n) {
    if (mFailed || n > Remaining()) { mFailed = true; return false; }
    return true;
  }
  template <typename T>
  T Advance(size_t n, T v) { mPos += n; return v; }

  std::span<const uint8_t> mData;
  size_t mPos = 0;
  bool mFailed = false;
};

// Appends little-endian fields to a growing byte vector.
class ByteWriter {
 public:
  std::vector<uint8_t>& Buffer() { return mBuf; }
  const std::vector<uint8_t>& Buffer() const { return mBuf; }
  size_t Size() const { return mBuf.size(); }
  void U8(uint8_t v) { mBuf.push_back(v); }
  void U16(uint16_t v) { uint8_t b[2]; StoreU16(b, v); Put(b, 2); }
  void U32(uint32_t v) { uint8_t b[4]; StoreU32(b, v); Put(b, 4); }
  void U64(uint64_t v) { uint8_t b[8]; StoreU64(b, v); Put(b, 8); }
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void I64(int64_t v) { U64(static_cast<uint64_t>(v)); }
  void F64(double d) { uint64_t u; std::memcpy(&u, &d, 8); U64(u); }
  void Put(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    mBuf.insert(mBuf.end(), b, b + n);
  }
  void Put(std::string_view s) { Put(s.data(), s.size()); }
  void ZText(std::string_view s) { Put(s); U8(0); }
  void Zeros(size_t n) { mBuf.insert(mBuf.end(), n, 0); }
  // Overwrites four bytes that are already in the buffer, such as a length placeholder. The caller
  // must ensure at + 4 <= Size().
  void PatchU32(size_t at, uint32_t v) { StoreU32(mBuf.data() + at, v); }

 private:
  std::vector<uint8_t> mBuf;
};

}  // namespace orv

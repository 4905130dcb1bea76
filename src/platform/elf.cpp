/*
 * Reads an ELF file's header and its section and program header tables into ElfHeaders, converting
 * each field from the file's own byte order. The 52-byte 32-bit header is read first, and the
 * class byte decides whether the rest of a 64-bit header is read. A table is followed only when
 * its offset, entry size and count fit the file length. A section table that claims too much fails
 * the whole read, while such a program table is simply left out.
 */
#include "platform/elf.h"

#include <cstring>

namespace orv {

namespace {

// ELF fields in the file's own byte order.
uint64_t LoadElf(const uint8_t* p, int size, bool bigEndian) {
  uint64_t v = 0;
  for (int i = 0; i < size; ++i) {
    // Big-endian puts the first byte highest: a 4-byte field's byte 0 shifts by 24, byte 3 by 0;
    // little-endian is the reverse.
    int shift = bigEndian ? 8 * (size - 1 - i) : 8 * i;
    v |= static_cast<uint64_t>(p[i]) << shift;
  }
  return v;
}

}  // namespace

bool ReadElfHeaders(const PlatformFile& file, ElfHeaders& out) {
  // Clears the output first, so no tables from an earlier call remain.
  out = {};
  uint64_t length = 0;
  if (!file.IsOpen() || !PlatformFileLength(file, length)) return false;
  uint8_t h[64] = {};
  // Only 52 bytes at first, so a short 32-bit file that holds fewer than 64 bytes still parses.
  if (!PlatformReadAt(file, 0, h, 52)) return false;
  if (std::memcmp(h, ELFMAG, SELFMAG) != 0) return false;
  if (h[EI_CLASS] != ELFCLASS32 && h[EI_CLASS] != ELFCLASS64) return false;
  if (h[EI_DATA] != ELFDATA2LSB && h[EI_DATA] != ELFDATA2MSB) return false;
  const bool is64 = h[EI_CLASS] == ELFCLASS64;
  const bool be = h[EI_DATA] == ELFDATA2MSB;
  if (is64 && !PlatformReadAt(file, 0, h, 64)) return false;
  auto field = [&](const uint8_t* p, int size) { return LoadElf(p, size, be); };
  out.mLength = length;
  out.mIs64 = is64;
  out.mBigEndian = be;
  out.mType = static_cast<uint16_t>(field(h + 16, 2));
  out.mHeaderSize = is64 ? 64 : 52;

  const int word = is64 ? 8 : 4;
  const uint64_t phoff = field(h + (is64 ? 32 : 28), word);
  const uint64_t shoff = field(h + (is64 ? 40 : 32), word);
  const uint64_t phentsize = field(h + (is64 ? 54 : 42), 2);
  const uint64_t phnum = field(h + (is64 ? 56 : 44), 2);
  const uint64_t shentsize = field(h + (is64 ? 58 : 46), 2);
  uint64_t shnum = field(h + (is64 ? 60 : 48), 2);
  const uint64_t minPh = is64 ? 56 : 32;
  const uint64_t minSh = is64 ? 64 : 40;
  out.mProgramEntrySize = phentsize;

  // Headers claiming more than the file holds are not followed.
  auto within = [&](uint64_t off, uint64_t size) { return ElfWithin(off, size, length); };

  if (shoff != 0 && shentsize >= minSh && within(shoff, shentsize)) {
    uint8_t sh[64];
    if (shnum == 0) {
      // More than 0xff00 sections: the count is in the first section's size.
      if (!PlatformReadAt(file, shoff, sh, minSh)) return false;
      shnum = field(sh + (is64 ? 32 : 20), word);
    }
    // The count is bounded first so the product cannot overflow: a 1000-byte file with 64-byte
    // entries allows at most 15.
    if (shnum > length / shentsize || !within(shoff, shnum * shentsize)) return false;
    out.mHasSectionTable = true;
    out.mSectionTable = {0, shoff, shnum * shentsize};
    out.mSections.reserve(shnum);
    for (uint64_t i = 0; i < shnum; ++i) {
      // Entries step by shentsize, but only the first minSh bytes of each are read, since larger
      // entries carry extra bytes.
      if (!PlatformReadAt(file, shoff + i * shentsize, sh, minSh)) return false;
      out.mSections.push_back({static_cast<uint32_t>(field(sh + 4, 4)), field(sh + (is64 ? 24 : 16), word),
                               field(sh + (is64 ? 32 : 20), word)});
    }
  }
  if (phoff != 0 && phentsize >= minPh && phnum <= length / phentsize && within(phoff, phnum * phentsize)) {
    out.mHasProgramTable = true;
    out.mProgramTable = {0, phoff, phnum * phentsize};
    out.mSegments.reserve(phnum);
    uint8_t ph[56];
    for (uint64_t i = 0; i < phnum; ++i) {
      if (!PlatformReadAt(file, phoff + i * phentsize, ph, minPh)) return false;
      out.mSegments.push_back({static_cast<uint32_t>(field(ph, 4)), field(ph + (is64 ? 8 : 4), word),
                               field(ph + (is64 ? 32 : 16), word)});
    }
  }
  return true;
}

}  // namespace orv

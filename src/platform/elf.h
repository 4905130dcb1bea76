#pragma once
// The headers of an ELF file, read with every offset checked against the
// file's length: the built size of an executable is worked out from them,
// and a plugin is checked with them before the loader maps it (a segment
// that lies past the end of a cut file is mapped, and touching it kills the
// process with SIGBUS).
#include <elf.h>

#include <cstdint>
#include <vector>

#include "platform/fs.h"

namespace orv {

// A part of the file one header describes.
struct ElfRange {
  uint32_t mType = 0;    // p_type or sh_type
  uint64_t mOffset = 0;  // in the file
  uint64_t mSize = 0;    // bytes in the file (p_filesz, sh_size)
};

// Whether size bytes at offset lie within a file of length bytes (without
// overflowing on any values a header may claim).
inline bool ElfWithin(uint64_t offset, uint64_t size, uint64_t length) {
  return offset <= length && size <= length - offset;
}
inline bool ElfWithin(const ElfRange& part, uint64_t length) { return ElfWithin(part.mOffset, part.mSize, length); }

struct ElfHeaders {
  uint64_t mLength = 0;  // of the file
  bool mIs64 = false;
  bool mBigEndian = false;
  uint16_t mType = 0;       // e_type
  uint64_t mHeaderSize = 0;  // of the file header: 52 or 64 bytes
  // A header table is read only when it lies within the file and its entries
  // are at least as large as this class's; its headers are then listed.
  bool mHasProgramTable = false;
  uint64_t mProgramEntrySize = 0;  // e_phentsize
  ElfRange mProgramTable;
  std::vector<ElfRange> mSegments;
  bool mHasSectionTable = false;
  ElfRange mSectionTable;
  std::vector<ElfRange> mSections;
};

// False when the file cannot be read, is no ELF file of either class and
// byte order, or its section table claims more than the file holds.
bool ReadElfHeaders(const PlatformFile& file, ElfHeaders& out);

// The identification bytes EI_CLASS and EI_DATA of this build's own objects,
// and the size of its program headers.
constexpr uint8_t ELF_BUILD_CLASS = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr uint8_t ELF_BUILD_DATA = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? ELFDATA2MSB : ELFDATA2LSB;
constexpr uint64_t ELF_BUILD_PROGRAM_HEADER_SIZE = sizeof(void*) == 8 ? sizeof(Elf64_Phdr) : sizeof(Elf32_Phdr);

}  // namespace orv

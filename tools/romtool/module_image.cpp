#include "module_image.h"

#include <cstring>

namespace romtool {

namespace {

constexpr uint16_t DOS_SIGNATURE = 0x5A4D;     // "MZ"
constexpr uint32_t PE_SIGNATURE = 0x00004550;  // "PE\0\0"
constexpr uint16_t MACHINE_I386 = 0x014C;
constexpr uint16_t OPTIONAL_MAGIC_PE32 = 0x010B;
constexpr uint32_t DIRECTORY_BASERELOC = 5;
constexpr uint16_t REL_BASED_ABSOLUTE = 0, REL_BASED_HIGHLOW = 3;
// Offsets in the 32-bit optional header.
constexpr uint32_t OPT_ENTRY = 16, OPT_IMAGE_BASE = 28, OPT_SIZE_OF_IMAGE = 56, OPT_SIZE_OF_HEADERS = 60,
                   OPT_NUMBER_OF_RVA_AND_SIZES = 92, OPT_DATA_DIRECTORIES = 96;
constexpr uint32_t PE_SECTION_HEADER_SIZE = 40;
constexpr uint32_t MAX_MODULE_SIZE = 0x100000;

uint16_t U16(std::span<const uint8_t> b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
uint32_t U32(std::span<const uint8_t> b, size_t at) { return U16(b, at) | uint32_t(U16(b, at + 2)) << 16; }

struct PeView {
  uint32_t optional = 0;  // offset of the optional header
  uint32_t imageBase = 0;
  uint32_t relocRva = 0, relocSize = 0;
};

bool ParsePe(std::span<const uint8_t> image, PeView& pe, std::string& error) {
  if (image.size() < 0x40) return error = "PE image too short", false;
  uint32_t nt = U32(image, 0x3C);
  if (uint64_t(nt) + 24 + OPT_DATA_DIRECTORIES > image.size() || U32(image, nt) != PE_SIGNATURE)
    return error = "no PE header", false;
  if (U16(image, nt + 4) != MACHINE_I386) return error = "not a 32-bit x86 PE image", false;
  pe.optional = nt + 24;
  if (U16(image, pe.optional) != OPTIONAL_MAGIC_PE32) return error = "not a PE32 optional header", false;
  pe.imageBase = U32(image, pe.optional + OPT_IMAGE_BASE);
  if (U32(image, pe.optional + OPT_NUMBER_OF_RVA_AND_SIZES) > DIRECTORY_BASERELOC) {
    uint32_t dir = pe.optional + OPT_DATA_DIRECTORIES + DIRECTORY_BASERELOC * 8;
    if (dir + 8 > image.size()) return error = "PE data directories cut short", false;
    pe.relocRva = U32(image, dir);
    pe.relocSize = U32(image, dir + 4);
  }
  return true;
}

}  // namespace

bool LoadModule(std::span<const uint8_t> file, Module& out, std::string& error) {
  out = {};
  if (file.size() < 2 || U16(file, 0) != DOS_SIGNATURE) {
    if (file.empty()) return error = "the module file is empty", false;
    out.bytes.assign(file.begin(), file.end());
    return true;
  }
  PeView pe;
  if (!ParsePe(file, pe, error)) return false;
  uint32_t sizeOfImage = U32(file, pe.optional + OPT_SIZE_OF_IMAGE);
  uint32_t sizeOfHeaders = U32(file, pe.optional + OPT_SIZE_OF_HEADERS);
  if (sizeOfImage == 0 || sizeOfImage > MAX_MODULE_SIZE || sizeOfHeaders > sizeOfImage || sizeOfHeaders > file.size())
    return error = "PE image size out of range", false;
  out.bytes.assign(sizeOfImage, 0);
  std::memcpy(out.bytes.data(), file.data(), sizeOfHeaders);
  uint32_t nt = U32(file, 0x3C);
  uint16_t sections = U16(file, nt + 6);
  uint32_t table = pe.optional + U16(file, nt + 20);
  for (uint16_t i = 0; i < sections; i++) {
    uint32_t s = table + i * PE_SECTION_HEADER_SIZE;
    if (s + PE_SECTION_HEADER_SIZE > file.size()) return error = "PE section table cut short", false;
    uint32_t rva = U32(file, s + 12), rawSize = U32(file, s + 16), rawOffset = U32(file, s + 20);
    uint32_t virtualSize = U32(file, s + 8);
    uint32_t take = virtualSize && virtualSize < rawSize ? virtualSize : rawSize;
    if (uint64_t(rawOffset) + take > file.size() || uint64_t(rva) + take > sizeOfImage)
      return error = "PE section " + std::to_string(i) + " lies outside the file or the image", false;
    std::memcpy(out.bytes.data() + rva, file.data() + rawOffset, take);
  }
  out.entry = U32(file, pe.optional + OPT_ENTRY);
  if (out.entry >= sizeOfImage) return error = "PE entry point outside the image", false;
  if (pe.relocSize && uint64_t(pe.relocRva) + pe.relocSize > sizeOfImage)
    return error = "PE relocations outside the image", false;
  out.relocatable = true;
  return true;
}

bool PlaceModule(const Module& module, uint32_t base, std::vector<uint8_t>& placed, std::string& error) {
  placed = module.bytes;
  if (!module.relocatable) return true;
  // The headers are read again from the laid-out image, where a section may have replaced them.
  PeView pe;
  if (!ParsePe(placed, pe, error)) return false;
  if (uint64_t(pe.relocRva) + pe.relocSize > placed.size()) return error = "PE relocations outside the image", false;
  uint32_t delta = base - pe.imageBase;
  std::span<const uint8_t> image(placed);
  for (uint32_t block = pe.relocRva; block + 8 <= pe.relocRva + pe.relocSize;) {
    uint32_t page = U32(image, block), blockSize = U32(image, block + 4);
    if (blockSize < 8 || block + blockSize > pe.relocRva + pe.relocSize) return error = "bad relocation block", false;
    for (uint32_t e = block + 8; e + 2 <= block + blockSize; e += 2) {
      uint16_t entry = U16(image, e);
      uint32_t at = page + (entry & 0xFFF);
      switch (entry >> 12) {
        case REL_BASED_ABSOLUTE: break;
        case REL_BASED_HIGHLOW: {
          if (uint64_t(at) + 4 > placed.size()) return error = "relocation outside the image", false;
          uint32_t v = U32(image, at) + delta;
          std::memcpy(placed.data() + at, &v, 4);
          break;
        }
        default: return error = "unsupported relocation type " + std::to_string(entry >> 12), false;
      }
    }
    block += blockSize;
  }
  std::memcpy(placed.data() + pe.optional + OPT_IMAGE_BASE, &base, 4);
  return true;
}

}  // namespace romtool

#include "flash_image.h"

#include <algorithm>
#include <cstring>

#include "formats/board_data.h"
#include "formats/capsule_header.h"
#include "formats/firmware_volume.h"
#include "formats/identity_scan.h"
#include "identity_block.h"

namespace update_tool {

using board_identity::FLASH_REGION_ENTRY;
using board_identity::FLASH_REGIONS;
using board_identity::IDENTITY_BLOCK;

namespace {

std::string Text(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

}  // namespace

std::optional<Firmware> ReadFirmware(Bytes image) {
  formats::IdentityPlace at = formats::FindIdentityBlock(image.data(), uint32_t(image.size()));
  if (!at.found()) return std::nullopt;
  IDENTITY_BLOCK b;
  std::memcpy(&b, image.data() + at.offset, sizeof b);
  return Firmware{.model = Text(b.modelName, sizeof b.modelName),
                  .modelString = Text(b.modelString, sizeof b.modelString),
                  .customer = Text(b.customer, sizeof b.customer),
                  .project = Text(b.projectTag, sizeof b.projectTag),
                  .version = Text(b.majorVersion, 2) + "." + Text(b.minorVersion, 2),
                  .date = Text(b.date, sizeof b.date),
                  .level = b.level};
}

int CompareVersions(const std::string& a, const std::string& b) {
  // Two-digit fields compare as numbers; anything else compares as text.
  auto key = [](const std::string& v) {
    std::vector<long> parts;
    size_t at = 0;
    while (at <= v.size()) {
      size_t dot = std::min(v.find('.', at), v.size());
      parts.push_back(std::strtol(v.substr(at, dot - at).c_str(), nullptr, 10));
      at = dot + 1;
    }
    return parts;
  };
  auto ka = key(a), kb = key(b);
  return ka < kb ? -1 : kb < ka ? 1 : a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

std::optional<size_t> RomOffsetOfCapsule(Bytes capsule) {
  formats::CapsuleHeaderView header;
  (void)formats::ReadCapsuleHeader(capsule.data(), capsule.size(), header);
  if (!header.romInside) return std::nullopt;
  return header.fields.romImageOffset;
}

std::optional<Firmware> FirmwareOfCapsule(Bytes capsule) {
  std::optional<size_t> at = RomOffsetOfCapsule(capsule);
  if (!at) return std::nullopt;
  return ReadFirmware(capsule.subspan(*at, IMAGE_SIZE));
}

const FLASH_REGION_ENTRY* FindRegion(const char* name) {
  for (const FLASH_REGION_ENTRY& r : FLASH_REGIONS)
    if (!std::strcmp(r.name, name)) return &r;
  return nullptr;
}

bool VolumeSigned(Bytes image, const char* region) {
  const FLASH_REGION_ENTRY* r = FindRegion(region);
  return r && image.size() > r->offset &&
         formats::HasVolumeSignature(image.data() + r->offset, uint32_t(image.size() - r->offset));
}

std::optional<BsaBlock> FindBsa(Bytes image, const char* region) {
  const FLASH_REGION_ENTRY* r = FindRegion(region);
  if (!r || image.size() < r->offset + r->size) return std::nullopt;
  uint32_t length = 0, data = 0;
  if (!board_identity::find_bsa(image.data() + r->offset, r->size, length, data)) return std::nullopt;
  return BsaBlock{r->offset + data, length};
}

std::optional<std::vector<Record>> ReadRecords(Bytes block) {
  if (block.size() < 8 || std::all_of(block.begin(), block.begin() + 8, [](uint8_t b) { return b == 0xFF; }))
    return std::nullopt;
  std::vector<Record> records;
  const uint32_t blockSize = uint32_t(block.size());
  for (uint32_t at = board_identity::NVRAM_BLOCK_HEADER, size;
       (size = board_identity::nvram_record_size(block.data(), blockSize, at)) != 0; at += size)
    records.push_back({board_identity::le32_at(block.data() + at), at, size});
  return records;
}

namespace {

// Why the differences an update makes on purpose in a region are there; nullptr for a region
// the update writes as the image has it.
const char* PlannedDifference(const char* region) {
  static const struct {
    const char* region;
    const char* reason;
  } PLANNED[] = {
      {"ME", "never written by an update"},
      {"FV_EVENT_LOG", "never written by an update"},
      {"IGD", "never written by an update"},
      {"FV_BACKUP", "the board's NVRAM records merged in; the rest never written"},
      {"FV_US_MAIN", "the board's BSA_ data carried over"},
  };
  for (const auto& p : PLANNED)
    if (!std::strcmp(p.region, region)) return p.reason;
  return nullptr;
}

// The ranges of a region in which an update's differences are on purpose, worked out once per region.
struct Planned {
  uint32_t from = 0, to = 0;  // [from, to) differs on purpose
  bool rest = false;          // so does everything outside it
  bool Contains(uint32_t offset) const { return rest != (offset >= from && offset < to); }
};

// The merged record block must be whole: readable, and ending with the image's SICF record.
bool MergedBlockWhole(Bytes now, Bytes fresh) {
  auto mine = ReadRecords(now), theirs = ReadRecords(fresh);
  if (!mine || !theirs || mine->empty()) return false;
  auto sicf = std::find_if(theirs->begin(), theirs->end(), [](const Record& x) { return x.tag == TAG_SICF; });
  const Record& last = mine->back();
  return sicf != theirs->end() && last.tag == TAG_SICF && last.size == sicf->size &&
         std::equal(now.begin() + last.at, now.begin() + last.at + last.size, fresh.begin() + sicf->at);
}

Planned PlannedRanges(Bytes flash, Bytes image, const FLASH_REGION_ENTRY& r) {
  std::string name = r.name;
  if (name == "FV_US_MAIN") {
    auto a = FindBsa(flash, r.name), b = FindBsa(image, r.name);
    if (a && b && a->data == b->data && a->length == b->length) return {a->data, a->data + a->length};
    return {};
  }
  if (name == "FV_BACKUP") {
    using board_identity::NVRAM_RECORD_BLOCK;
    using board_identity::NVRAM_RECORD_BLOCK_SIZE;
    Planned p{NVRAM_RECORD_BLOCK, NVRAM_RECORD_BLOCK + NVRAM_RECORD_BLOCK_SIZE, true};
    // A whole merged block differs on purpose too; a damaged one does not.
    if (MergedBlockWhole(flash.subspan(p.from, NVRAM_RECORD_BLOCK_SIZE),
                         image.subspan(p.from, NVRAM_RECORD_BLOCK_SIZE)))
      p = {0, 0, true};
    return p;
  }
  return {0, 0, PlannedDifference(r.name) != nullptr};
}

}  // namespace

std::vector<RegionDifference> CompareRegions(Bytes flash, Bytes image, uint32_t readFrom) {
  std::vector<RegionDifference> out;
  for (const FLASH_REGION_ENTRY& r : FLASH_REGIONS) {
    if (r.offset + r.size <= readFrom) {
      out.push_back({r.name, r.offset, true, "not read back; never written by an update"});
      continue;
    }
    Planned plan = PlannedRanges(flash, image, r);
    std::optional<uint32_t> first, unplanned;
    for (uint32_t at = std::max(r.offset, readFrom); at < r.offset + r.size && !unplanned; ++at) {
      if (flash[at] == image[at]) continue;
      if (!first) first = at;
      if (!plan.Contains(at)) unplanned = at;
    }
    if (unplanned)
      out.push_back({r.name, *unplanned, false, "differs from the image"});
    else if (first)
      out.push_back({r.name, *first, true, PlannedDifference(r.name)});
  }
  return out;
}

}  // namespace update_tool

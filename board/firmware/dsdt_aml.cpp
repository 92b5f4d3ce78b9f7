// The DSDT variants, compiled by iasl at build time from dsdt.asl.
#include <cstdint>

#include "board/firmware/acpi_tables.h"

namespace board {

namespace {
const uint8_t kPlain[] = {
#include "dsdt_plain.inc"
};
const uint8_t kKpfb[] = {
#include "dsdt_kpfb.inc"
};
const uint8_t kAnvm[] = {
#include "dsdt_anvm.inc"
};
const uint8_t kBoth[] = {
#include "dsdt_kpfb_anvm.inc"
};
}  // namespace

std::span<const uint8_t> dsdtAml(bool publishKpfb, bool publishAnvm) {
  if (publishKpfb && publishAnvm) return kBoth;
  if (publishKpfb) return kKpfb;
  if (publishAnvm) return kAnvm;
  return kPlain;
}

}  // namespace board

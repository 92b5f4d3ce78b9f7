#pragma once
/* The two records an item exchanges with the registrar and its host, with their codes. Both
 * cross a binary boundary: the layouts are fixed, little-endian, at the 32-bit width the
 * library ships with. A host that reads them includes this header. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Group (bits 31-24), type code (23-16), index (15-0). */
typedef uint32_t ItemId;

#define ITEM_ID_GROUP(id) ((uint32_t)(id) >> 24)
#define ITEM_ID_TYPE(id) (((uint32_t)(id) >> 16) & 0xFF)
#define ITEM_ID_INDEX(id) ((uint32_t)(id)&0xFFFF)
/* Every group but 0x13 starts with a head item 0xGG0600A0. */
#define ITEM_GROUP_HEAD(group) (((uint32_t)(group) << 24) | 0x000600A0u)

typedef struct ITEM_INFO {
  ItemId id;
  const char* name; /* null on head items and internal items */
  uint32_t flags;
  int32_t defaultValue;
  uint32_t minimum; /* bits 0-23 the smallest value, bits 24-31 a signed scale code */
  uint32_t step;
  uint32_t count;
  const char* const* options; /* count option names, or null */
  int32_t lowLimit;
  int32_t highLimit;
} ITEM_INFO;

#define ITEM_FLAG_READ_ONLY 0x40000000u
#define ITEM_FLAG_READOUT 0x20000000u
#define ITEM_FLAG_B27 0x08000000u
#define ITEM_FLAG_INTERNAL 0x04000000u

#define ITEM_MINIMUM_VALUE(minimum) ((minimum)&0x00FFFFFFu)
#define ITEM_MINIMUM_SCALE(minimum) ((int8_t)((uint32_t)(minimum) >> 24))

typedef struct ITEM_STATUS {
  int32_t status;
  uint32_t reserved0;
  int32_t value;
  uint32_t operation;
  uint32_t reserved1;
  uint32_t reserved2;
  uint32_t bufferSize;
  void* buffer;
} ITEM_STATUS;

#define ITEM_STATUS_FAILED 0
#define ITEM_STATUS_DONE 1
#define ITEM_STATUS_UNSUPPORTED 2
#define ITEM_STATUS_AT_DEFAULT 0x20
#define ITEM_STATUS_BUFFER_TOO_SMALL 0x40
#define ITEM_STATUS_INVALID (-1)

#define ITEM_OP_SAVE 0x1u
#define ITEM_OP_APPLY 0x2u

/* One setting of an item whose value is a list (the CPU voltages): the list a read copies to
 * `buffer` is a run of these records ended by a word SUB_ITEM_END; a write sends (subId, value)
 * pairs of 32-bit words ended by SUB_ITEM_END. The other fields mean what they mean in ITEM_INFO;
 * `minimum` holds a signed 24-bit number. */
typedef struct SUB_ITEM_INFO {
  uint32_t subId;
  int32_t value;
  uint32_t flags;
  int32_t defaultValue;
  uint32_t minimum;
  uint32_t step;
  uint32_t count;
} SUB_ITEM_INFO;

#define SUB_ITEM_END 0xFFFFFFFFu
#define SUB_ITEM_MINIMUM_VALUE(minimum) ((int32_t)((uint32_t)(minimum) << 8) >> 8)

#ifdef __cplusplus
}
#endif

#if defined(__cplusplus) && UINTPTR_MAX == 0xFFFFFFFFu
#include <stddef.h>
static_assert(sizeof(ITEM_INFO) == 40, "ITEM_INFO is a 40-byte record");
static_assert(offsetof(ITEM_INFO, options) == 28 && offsetof(ITEM_INFO, highLimit) == 36, "ITEM_INFO layout");
static_assert(sizeof(ITEM_STATUS) == 32, "ITEM_STATUS is a 32-byte record");
static_assert(sizeof(SUB_ITEM_INFO) == 28, "SUB_ITEM_INFO is seven words");
static_assert(offsetof(ITEM_STATUS, value) == 8 && offsetof(ITEM_STATUS, operation) == 12 &&
                  offsetof(ITEM_STATUS, bufferSize) == 24 && offsetof(ITEM_STATUS, buffer) == 28,
              "ITEM_STATUS layout");
#endif

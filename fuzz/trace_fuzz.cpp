// The trace formatter over arbitrary formats and arguments: 16 argument words, then the format
// and the texts its %s conversions print, each ended by a zero byte.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "kestrel/hw/trace.h"

namespace {

constexpr size_t ARGUMENTS = 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  uint32_t numbers[ARGUMENTS];
  for (uint32_t& n : numbers) n = in.take<uint32_t>();
  std::vector<uint8_t> rest = in.rest();
  rest.push_back(0);
  std::vector<std::string> pieces;
  for (size_t at = 0; at < rest.size();) {
    size_t end = at;
    while (rest[end]) ++end;
    pieces.emplace_back(reinterpret_cast<const char*>(rest.data() + at), end - at);
    at = end + 1;
  }
  std::string format = pieces[0];
  // Each conversion takes at most one argument: no more conversions than arguments.
  size_t percents = 0;
  for (size_t i = 0; i < format.size(); ++i)
    if (format[i] == '%' && ++percents > ARGUMENTS) format.resize(i);

  // A format that can hold no %s takes the numbers as they are; one that may gets text pointers
  // (a null one among them when the first number says so), which are numbers all the same.
  uintptr_t args[ARGUMENTS];
  bool texts = format.find('s') != std::string::npos;
  for (size_t i = 0; i < ARGUMENTS; ++i) {
    if (!texts) {
      args[i] = numbers[i];
    } else if (pieces.size() > 1) {
      args[i] = reinterpret_cast<uintptr_t>(pieces[1 + numbers[i] % (pieces.size() - 1)].c_str());
    } else {
      args[i] = reinterpret_cast<uintptr_t>("");
    }
  }
  if (texts && (numbers[0] & 1)) args[numbers[0] >> 1 & 15] = 0;

  const char* text =
      kestrel::TraceFormat(format.c_str(), args[0], args[1], args[2], args[3], args[4], args[5], args[6], args[7],
                           args[8], args[9], args[10], args[11], args[12], args[13], args[14], args[15]);
  if (std::strlen(text) >= kestrel::TRACE_BUFFER_SIZE) std::abort();
  return 0;
}

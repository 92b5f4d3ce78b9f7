#pragma once
// A moment as ISO 8601 text in UTC, the same from a native process and one under Windows, whose
// C library spells the thread-safe conversion differently.
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

namespace hostfs {

// "2027-01-02T00:15:09", without a zone.
inline std::string utcDateTime(std::time_t seconds) {
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &seconds);
#else
  gmtime_r(&seconds, &utc);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  return text;
}

// To the second: "2027-01-02T00:15:09Z".
inline std::string utcText(std::time_t seconds) { return utcDateTime(seconds) + "Z"; }

// To the millisecond: "2027-01-02T00:15:09.123Z".
inline std::string utcTextMilliseconds(int64_t unixMilliseconds) {
  char milliseconds[8];
  std::snprintf(milliseconds, sizeof milliseconds, ".%03dZ", int(unixMilliseconds % 1000));
  return utcDateTime(std::time_t(unixMilliseconds / 1000)) + milliseconds;
}

}  // namespace hostfs

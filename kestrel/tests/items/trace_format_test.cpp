// The formatter against expected text, one row per case.
#include <gtest/gtest.h>

#include <string>

#include "kestrel/hw/trace.h"
#include "win32/trace_sink.h"

using kestrel::TraceFormat;

namespace {

// Compares formatted trace lines with expected text: single conversions, lines longer than the
// buffer, a null format and the handoff to the debugger output. The formatter returns a pointer
// into a buffer that later calls write to, so each row copies its text into a string while the
// table is built and compares it afterwards.
struct Case {
  const char* what;
  std::string text;
  std::string expected;
};

}  // namespace

TEST(TraceFormat, Conversions) {
  const char* hello = "hello";
  // The rows are built in order, and each result is copied before the next call to TraceFormat
  // overwrites it.
  const Case cases[] = {
      {"%08X pads with zeros", TraceFormat("%08X", 0x600A0), "000600A0"},
      {"%08X of all ones", TraceFormat("%08X", 0xFFFFFFFFu), "FFFFFFFF"},
      {"%08X of 0x12", TraceFormat("%08X", 0x12), "00000012"},
      {"%8X pads with spaces", TraceFormat("%8X", 0x12), "      12"},
      {"%X of 0", TraceFormat("%X", 0), "0"},
      {"%x prints upper case", TraceFormat("%x", 0x1F), "1F"},
      {"%d negative", TraceFormat("%d", -5), "-5"},
      {"%d minus before the fill", TraceFormat("%04d", -5), "-0005"},
      {"%d of INT32_MIN", TraceFormat("%d", INT32_MIN), "-2147483648"},
      {"%u of all ones", TraceFormat("%u", 0xFFFFFFFFu), "4294967295"},
      {"%12u wider than the number", TraceFormat("%12u", 7u), "           7"},
      {"%c takes the low byte", TraceFormat("[%c]", 0x141), "[A]"},
      {"%s ignores width and fill", TraceFormat("%08s!", hello), "hello!"},
      {"%% consumes no argument", TraceFormat("%%%d", 3), "%3"},
      {"unknown conversion is dropped and consumes nothing", TraceFormat("%q%d", 9), "9"},
      {"ends after the percent sign", TraceFormat("ab%"), "ab"},
      {"ends after the percent sign and a zero", TraceFormat("ab%0"), "ab"},
      {"line feed becomes CR LF", TraceFormat("a\nb"), "a\r\nb"},
      {"carriage return is dropped", TraceFormat("a\r\nb"), "a\r\nb"},
      {"null format", TraceFormat(nullptr), "Null"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected) << c.what;
}

TEST(TraceFormat, KeepsAtMost127CharactersAndTheTerminator) {
  std::string longFormat(200, 'x');
  // 127 characters and the terminator: the other 73 of the 200 are dropped.
  EXPECT_EQ(std::string(TraceFormat(longFormat.c_str())), std::string(127, 'x'));
  // A line feed that does not fit whole keeps what fits.
  std::string edge = std::string(126, 'y') + "\n";
  // The line feed expands to two characters. After 126 there is room for one, so the carriage
  // return stays and the line feed is lost.
  EXPECT_EQ(std::string(TraceFormat(edge.c_str())), std::string(126, 'y') + "\r");
  std::string numbers = std::string(120, 'z') + "%08X";
  // 120 characters and eight digits make 128, one too many, so the last digit, 2, is cut.
  EXPECT_EQ(std::string(TraceFormat(numbers.c_str(), 0xABCDEF12u)), std::string(120, 'z') + "ABCDEF1");
  // A width of billions fills the line and returns at once, without a step per fill character.
  EXPECT_EQ(std::string(TraceFormat("%4294967295x|%d", 1, 2)), std::string(127, ' '));
}

TEST(TraceFormat, NullFormatLeavesTheBufferAsItWas) {
  const char* first = TraceFormat("kept %d", 1);
  EXPECT_STREQ(TraceFormat(nullptr), "Null");
  // The null format returned its own text without writing to the buffer that first points into, so
  // the earlier line is still there.
  EXPECT_STREQ(first, "kept 1");
}

TEST(TraceFormat, TraceHandsTheLineToTheDebuggerOutput) {
  win32::clearTrace();
  kestrel::Trace("item %08X GetItem function return invalid status\n", 0x30600A0);
  // The argument has seven digits and is padded to eight. The whole message arrives as one line,
  // with its line feed already expanded.
  EXPECT_EQ(win32::traceLines(), std::vector<std::string>{"item 030600A0 GetItem function return invalid status\r\n"});
}

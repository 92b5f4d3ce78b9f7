#pragma once
// Native builds: where OutputDebugStringA's text goes. Tests read the lines; a host tool can
// listen to them as they come, as a debugger would.
#include <functional>
#include <string>
#include <vector>

namespace win32 {

const std::vector<std::string>& traceLines();
void clearTrace();
// Called with each text as it is output; an empty function stops listening.
void setTraceListener(std::function<void(const char*)> listener);
// Whether the lines are kept for traceLines() (they are unless told otherwise): a program that
// runs for days keeps none, only its listener hears them.
void keepTraceLines(bool keep);

}  // namespace win32

#pragma once
// What the tools share on their command lines: the exit statuses, one meaning each in every
// tool, and the answer to a command word that is not one of theirs.
#include <cstddef>
#include <string>
#include <vector>

namespace tool_command_line {

// The same status for the same kind of outcome in kestrel, update and romtool.
enum ExitStatus : int {
  EXIT_DONE = 0,
  EXIT_FAILED = 1,     // the work failed: refused by the board or library, a check failed, a file not written
  EXIT_USAGE = 2,      // bad usage or input refused before anything was done
  EXIT_NO_LIBRARY = 3  // the library or the board could not be loaded
};

// Edits between two words, in any case; a swap of neighbours is one.
size_t EditDistance(const std::string& a, const std::string& b);
// "unknown command 'updat'; did you mean 'update'?", or with the commands listed when none is near.
std::string UnknownCommand(const std::string& word, const std::vector<std::string>& commands);

}  // namespace tool_command_line

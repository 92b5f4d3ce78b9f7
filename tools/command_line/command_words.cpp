#include "tools/command_line/command_words.h"

#include <algorithm>
#include <cctype>

namespace tool_command_line {

// Optimal string alignment: a swap of two neighbours counts as one edit, as in "biuld".
size_t EditDistance(const std::string& a, const std::string& b) {
  auto lower = [](std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  std::string x = lower(a), y = lower(b);
  std::vector<std::vector<size_t>> d(x.size() + 1, std::vector<size_t>(y.size() + 1));
  for (size_t i = 0; i <= x.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= y.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= x.size(); ++i) {
    for (size_t j = 1; j <= y.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (x[i - 1] == y[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && x[i - 1] == y[j - 2] && x[i - 2] == y[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[x.size()][y.size()];
}

// A command a few edits away, as git suggests one: at most a third of the word's letters.
std::string UnknownCommand(const std::string& word, const std::vector<std::string>& commands) {
  const std::string* nearest = nullptr;
  size_t best = std::max<size_t>(1, word.size() / 3) + 1;
  for (const std::string& command : commands) {
    size_t d = EditDistance(word, command);
    if (d < best) best = d, nearest = &command;
  }
  if (nearest) return "unknown command '" + word + "'; did you mean '" + *nearest + "'?";
  std::string all;
  for (const std::string& command : commands) all += (all.empty() ? "" : ", ") + command;
  return "unknown command '" + word + "' (" + all + ")";
}

}  // namespace tool_command_line

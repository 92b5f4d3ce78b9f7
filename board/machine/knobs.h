#pragma once
// Named scenario switches. Each device registers its own knobs on the machine with their
// defaults; a board file or a test sets them by name before the board is powered on.
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

namespace board {

class Knobs {
 public:
  struct Info {
    std::string name;
    std::string help;
    std::string value;
    std::string range;  // the values it takes, as `board knobs` shows them
  };

  void add(const std::string& name, bool& target, const std::string& help);
  // `range` says what the text is, for the listing.
  void add(const std::string& name, std::string& target, const std::string& help, const std::string& range = "text");
  // A list of numbers, each at most `max`.
  void add(const std::string& name, std::vector<uint64_t>& target, const std::string& help,
           uint64_t max = std::numeric_limits<uint64_t>::max());
  // A number knob takes what its type holds, or the range given; anything outside is refused.
  template <class T>
  requires std::is_integral_v<T>
  void add(const std::string& name, T& target, const std::string& help,
           std::type_identity_t<T> min = std::numeric_limits<T>::min(),
           std::type_identity_t<T> max = std::numeric_limits<T>::max()) {
    addInteger(
        name, help, std::is_signed_v<T>, static_cast<int64_t>(min), static_cast<int64_t>(max),
        [&target](int64_t v) { target = static_cast<T>(v); }, [&target] { return static_cast<int64_t>(target); });
  }

  // Returns an empty text when the value was taken, else what is wrong with it.
  std::string set(const std::string& name, const std::string& text);
  bool has(const std::string& name) const { return knobs_.count(name) != 0; }
  std::vector<Info> list() const;

  // Number parsing shared with the board file: decimal or 0x-prefixed hexadecimal.
  static bool parseUnsigned(const std::string& text, uint64_t& out);

 private:
  struct Knob {
    std::string help;
    std::function<std::string(const std::string&)> parse;
    std::function<std::string()> show;
    std::string range;
  };
  // Unsigned bounds travel as the bit patterns of their values.
  void addInteger(const std::string& name, const std::string& help, bool isSigned, int64_t min, int64_t max,
                  const std::function<void(int64_t)>& store, const std::function<int64_t()>& load);
  void insert(const std::string& name, Knob knob);

  std::map<std::string, Knob> knobs_;
};

}  // namespace board

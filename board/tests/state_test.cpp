// Processes sharing a state directory drive one machine; damaged state stops the board.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "board/board.h"
#include "board/machine/host_path.h"
#include "board_error.h"
#include "temp_path.h"

using namespace board;
namespace fs = std::filesystem;

namespace {

// The constructor clears what an earlier run may have left under the same name, and the destructor
// removes it again. Tests declare it before their boards, so destruction in reverse order ends the
// boards before their directory goes.
struct StateDirectory {
  std::string path;
  explicit StateDirectory(const std::string& name) : path(testTempPath(name)) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~StateDirectory() { fs::remove_all(path); }
  std::string file(const std::string& name) const { return path + "/" + name; }
};

void writeCmos(Machine& m, uint8_t index, uint8_t value) {
  m.portWrite(CMOS_INDEX, 1, index);
  m.portWrite(CMOS_DATA, 1, value);
}

uint8_t readCmos(Machine& m, uint8_t index) {
  m.portWrite(CMOS_INDEX, 1, index);
  return uint8_t(m.portRead(CMOS_DATA, 1));
}

// Stream buffer iterators take every byte as it is, whitespace included. A file that can't be
// opened gives an empty vector rather than an error.
std::vector<uint8_t> bytesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<uint8_t> text(const std::string& s) { return {s.begin(), s.end()}; }

void put(const std::string& path, const std::vector<uint8_t>& bytes) {
  // The temporary stream is destroyed at the end of this statement, so the file is flushed and
  // closed before a board looks at it. Earlier content is truncated.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

TEST(SharedState, ABoardSeesWhatAnotherWroteSinceItsLastRequest) {
  StateDirectory dir("shared");
  Board a({.settings = {"flash.erased=true"}, .stateDirectory = dir.path});
  Board b({.stateDirectory = dir.path});
  writeCmos(a.machine(), 0x40, 0x5A);
  // b was built before a's write, so this passes only if b takes up the directory's state again
  // when it serves a request, not just at construction.
  EXPECT_EQ(readCmos(b.machine(), 0x40), 0x5A);
  // b's write carries a's byte along instead of its own stale copy.
  writeCmos(b.machine(), 0x41, 0xA5);
  // A third board starts from the directory alone, which shows that both bytes reached it and that
  // neither survives only in a or b.
  Board c({.stateDirectory = dir.path});
  EXPECT_EQ(readCmos(c.machine(), 0x40), 0x5A);
  EXPECT_EQ(readCmos(c.machine(), 0x41), 0xA5);
}

// Each process writes bytes of its own, one request at a time, all at once: without one lock
// around each request every process writes back its whole copy and most bytes are lost.
TEST(SharedState, ParallelProcessesLoseNoWrite) {
  StateDirectory dir("parallel");
  // 8 processes times 12 bytes fill indexes 0x20 to 0x7F: the last is 0x20 + 7 * 12 + 11 = 0x7F.
  // The ranges don't overlap, so a wrong value at the end means a lost write and not a legitimate
  // overwrite.
  constexpr unsigned kProcesses = 8, kBytesEach = 12;
  { Board fresh({.settings = {"flash.erased=true"}, .stateDirectory = dir.path}); }
  std::vector<pid_t> children;
  for (unsigned p = 0; p < kProcesses; ++p) {
    // The board that created the state is already gone here. Each child builds its own after the
    // fork, so the processes have only the directory in common.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      Board b({.stateDirectory = dir.path});
      for (unsigned i = 0; i < kBytesEach; ++i)
        writeCmos(b.machine(), uint8_t(0x20 + p * kBytesEach + i), uint8_t(p + 1));
      // _exit runs no destructors. Returning from the test body instead would destroy the child's
      // copy of dir and delete the directory under its siblings. It also skips b's destructor, so
      // the writes must be stored by the time each request returns.
      _exit(0);
    }
    children.push_back(pid);
  }
  // All children must have finished before the result is read. WIFEXITED also makes a child killed
  // by a signal fail the test.
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  Board after({.stateDirectory = dir.path});
  for (unsigned p = 0; p < kProcesses; ++p)
    for (unsigned i = 0; i < kBytesEach; ++i)
      EXPECT_EQ(readCmos(after.machine(), uint8_t(0x20 + p * kBytesEach + i)), p + 1) << "process " << p;
  // Whole files are replaced by rename: no temporary file is left behind.
  for (const auto& entry : fs::directory_iterator(dir.path))
    EXPECT_NE(entry.path().extension(), ".new") << entry.path();
}

TEST(DamagedState, StopsTheBoardNamingTheFileAndLeavesIt) {
  std::vector<uint8_t> store = VariableStore::serialize(VariableStore::defaults());
  std::vector<uint8_t> longer = store;
  longer.push_back(0);
  std::vector<uint8_t> shorter(store.begin(), store.end() - 7);
  struct Case {
    const char* file;
    std::vector<uint8_t> bytes;
    const char* what;
  } cases[] = {
      {"variables.bin", {'N', 'O', 'P', 'E', 0, 0, 0, 0}, " has the wrong magic: not a variable store"},
      {"variables.bin", shorter, " is truncated: not a variable store"},
      {"variables.bin", longer, " is too long: bytes follow the last variable: not a variable store"},
      {"flash.bin", std::vector<uint8_t>(4096, 0xFF), " is 4096 bytes, truncated: the board keeps 16777216 there"},
      {"cmos.bin", std::vector<uint8_t>(257), " is 257 bytes, too long: the board keeps 256 there"},
      {"cpu-ratios.bin", std::vector<uint8_t>(3), " is 3 bytes, truncated"},
      {"capsule.bin", std::vector<uint8_t>(10), " is 10 bytes: a kept capsule is "},
      {"capsule.bin", {}, " is 0 bytes: a kept capsule is "},
      {"version_floor", {'1', '.', '0', '5', '\n'}, " is not a version MM.mm"},
      // The lock's table of generations: a board that skipped a bad line would miss a change.
      {"board.lock", text("cmos.bin 3\nflash.bin\n"), " is damaged at line 2"},
      {"board.lock", text("cmos.bin 3x\n"), " is damaged at line 1"},
      {"board.lock", text("cmos.bin 3\ncmos.bin 4\n"), " is damaged at line 2"},
      {"board.lock", text("cmos.bin 3"), " is damaged at line 1"},
  };
  for (const Case& c : cases) {
    StateDirectory dir("damaged");
    put(dir.file(c.file), c.bytes);
    std::string error = boardErrorOf<StateError>({.settings = {"flash.erased=true"}, .stateDirectory = dir.path});
    EXPECT_NE(error.find("board state " + dir.file(c.file) + c.what), std::string::npos) << c.file << ": " << error;
    EXPECT_EQ(bytesOf(dir.file(c.file)), c.bytes) << c.file;
  }
}

TEST(DamagedState, AnythingButARegularFileIsRefusedWithoutOpeningIt) {
  StateDirectory dir("kinds");
  fs::create_directory(dir.file("variables.bin"));
  EXPECT_EQ(boardErrorOf<StateError>({.stateDirectory = dir.path}),
            "board state " + dir.file("variables.bin") + " is a directory, not a state file");
  fs::remove(dir.file("variables.bin"));
  // Removing a missing file is no error, so this works whether or not the refused board had
  // created flash.bin. mkfifo would fail on an existing name.
  fs::remove(dir.file("flash.bin"));
  // Opening a FIFO would wait for a writer that never comes.
  ASSERT_EQ(mkfifo(dir.file("flash.bin").c_str(), 0600), 0);
  EXPECT_EQ(boardErrorOf<StateError>({.stateDirectory = dir.path}),
            "board state " + dir.file("flash.bin") + " is a FIFO, not a state file");
}

TEST(FreshFlash, HoldsTheCurrentFirmwareUnlessErasedOrGivenAnImage) {
  std::string current;
  // The first candidate that exists wins; later ones are passed over once current is set.
  for (const auto& path : deliveredFileCandidates("rom", "board.rom"))
    if (current.empty() && fs::exists(path)) current = path;
  if (current.empty()) GTEST_SKIP() << "build the rom preset first";
  std::vector<uint8_t> rom = bytesOf(current);
  // The comparisons below read FLASH_SIZE bytes from rom, so a shorter file has to end the test
  // here.
  ASSERT_EQ(rom.size(), FLASH_SIZE);

  StateDirectory dir("fresh");
  {
    Board b({.stateDirectory = dir.path});
    EXPECT_EQ(std::memcmp(b.flash().contents(), rom.data(), FLASH_SIZE), 0);
  }
  EXPECT_EQ(bytesOf(dir.file("flash.bin")), rom);

  // Without a state directory, the firmware just stored in dir can't stand in for the erased
  // content.
  Board erased({.settings = {"flash.erased=true"}});
  const uint8_t* f = erased.flash().contents();
  EXPECT_TRUE(std::all_of(f, f + FLASH_SIZE, [](uint8_t b) { return b == FLASH_ERASED; }));

  // An image given over a flash the directory already holds is not taken, and the board says so.
  std::string image = dir.file("other.rom");
  // The image has exactly the flash's size, so its length can't be the reason it isn't loaded.
  put(image, std::vector<uint8_t>(FLASH_SIZE, 0x11));
  Board kept({.settings = {"flash.rom_image=" + image}, .stateDirectory = dir.path});
  EXPECT_EQ(std::memcmp(kept.flash().contents(), rom.data(), FLASH_SIZE), 0);
  EXPECT_TRUE(kept.machine().events().contains("flash.rom_image " + image + " not loaded: the flash holds what " +
                                               dir.file("flash.bin") + " kept (remove it to start from the image)"));
}

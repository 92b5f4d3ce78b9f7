// romtool: builds the board's 16 MB ROM image, wraps it in a capsule, and reports what an image
// holds.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "hostfs/input_file.h"
#include "rom_image.h"
#include "rom_reader.h"
#include "tools/command_line/command_words.h"

using namespace romtool;

namespace {

// The same status for the same kind of error as update and kestrel: 2 for a bad command line or
// an input file that is missing or not what the command takes.
using tool_command_line::EXIT_FAILED, tool_command_line::EXIT_USAGE;
constexpr const char VERSION[] = "romtool " PROJECT_VERSION;

const char HELP[] = R"(usage:
  romtool build [options] -o IMAGE      build the 16 MB ROM image
  romtool capsule IMAGE --key KEYFILE [options] -o CAPSULE
                                        wrap a ROM image in the firmware capsule, signed
  romtool keygen -o KEYFILE             make a signing key pair: KEYFILE (private, keep it
                                        secret) and KEYFILE.pub (the board's secure.public_key)
  romtool inspect FILE                  regions, volumes, files, identity, board data and boot
                                        block of a ROM image or a capsule
  romtool --help | --version

build options (defaults: this board's current firmware):
  --newer                  the next firmware's version and date
  --major NN, --minor NN   firmware version, two digits each
  --date MM/DD/YYYY        firmware date
  --level N                level byte of the identity block (0 to 255; the updater takes 0 or 1)
  --model TEXT             model name in firmware form (at most 59 characters)
  --model-string TEXT      model name in display form (at most 19 characters)
  --customer TEXT          customer name (at most 31 characters)
  --project TAG            project tag, five characters
  --no-identity            leave the identity block out
  --identity-marker-at-start
                           no identity block; its marker GUID only at offset 0 of the flash
  --serial TEXT            board serial number in the BSA_ data and the NVRAM records
  --bsa-length N           length of the BSA_ data (default 0x100)
  --no-sicf                no "SICF" record in the NVRAM record block
  --me-version A.B.C.D     version in the ME manifest (default 16.1.35.2557)
  --no-me-manifest         no "$MN2" manifest in the ME region
  --erase-signature NAME   erase the "_FVH" signature of a volume region (repeatable)
  --fsp-header KIND        valid, damaged (wrong file GUID) or missing
  --no-fsp-ext-header      FV_FSP_T without a volume extension header
  --backup-copy            add the backup copy of the boot block 0x4A0000 lower, with the
                           dual-boot-block marker
  --no-dual-marker         with --backup-copy: leave the marker words out
  --boot-block FILE        boot block module (PE32 image, rebased; or flat binary entered at
                           its first byte); default: a test payload
  --fsp-t FILE             TempRamInit module placed in FV_FSP_T; default: a test stub
  --pei-core FILE          PEI core module placed in FV_BB; default: a test stub
  --test-post-code N       POST code the test payload writes to port 0x80 (default 0x5A)
  --test-exit-code N       value the test payloads write to port 0xF4 (default 0x10)

capsule options:
  --key KEYFILE            sign with this private key (romtool keygen makes one; the tests
                           use keys/test-only-capsule-signing.key, which no board in service
                           may trust)
  --lowest-supported V     in the signed record: the lowest version (MM.mm) the board may
                           run once this capsule is installed (default: none)
  --unsigned               no signature: a capsule the board's secure update refuses
  --wrong-guid             a capsule GUID that is not the board's
  --header-size N          header size field (default 0x1000)
  --image-size N           capsule image size field (default 0x1001000)

An option value that does not fit its field, a module that does not fit its place or a file
of the wrong size stops romtool with a message; no output file is written then.
)";

struct Usage {
  std::string text;
};

bool ReadFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  std::string kind = hostfs::notRegularFile(path);
  if (!kind.empty()) return error = path + " is " + kind + ", not a file to read", false;
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return error = path + ": " + std::strerror(errno), false;
  std::streamoff size = in.tellg();
  if (size < 0) return error = path + ": cannot tell its size", false;
  bytes.resize(size_t(size));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return error = path + ": read failed", false;
  return true;
}

// Writes through a temporary name, so that a failed write leaves no partial file behind.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
  std::string temp = path + ".part";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return error = path + ": " + std::strerror(errno), false;
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    if (!out) {
      std::remove(temp.c_str());
      return error = path + ": write failed", false;
    }
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    error = path + ": " + std::strerror(errno);
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

bool ParseNumber(const std::string& option, const std::string& text, uint64_t max, uint64_t& value,
                 std::string& error) {
  errno = 0;
  char* end = nullptr;
  unsigned long long v = text.empty() || text[0] == '-' ? 0 : std::strtoull(text.c_str(), &end, 0);
  if (text.empty() || text[0] == '-' || *end || errno || v > max) {
    error = option + ": \"" + text + "\" is not a number from 0 to " + std::to_string(max);
    return false;
  }
  value = v;
  return true;
}

bool ParseMeVersion(const std::string& text, MeVersion& v, std::string& error) {
  uint16_t* fields[] = {&v.major, &v.minor, &v.hotfix, &v.build};
  size_t start = 0;
  for (int i = 0; i < 4; i++) {
    size_t dot = text.find('.', start);
    if ((i < 3) != (dot != std::string::npos)) return error = "--me-version: expected A.B.C.D", false;
    uint64_t n;
    if (!ParseNumber("--me-version", text.substr(start, dot - start), 0xFFFF, n, error)) return false;
    *fields[i] = uint16_t(n);
    start = dot + 1;
  }
  return true;
}

// Walks `args`; options with a value take the next word. Unknown options are usage errors.
class Options {
 public:
  Options(std::vector<std::string> args) : args_(std::move(args)) {}
  bool Done() const { return i_ >= args_.size(); }
  const std::string& Next() { return args_[i_++]; }
  bool Value(const std::string& option, std::string& v, std::string& error) {
    if (Done()) return error = option + " needs a value", false;
    v = Next();
    return true;
  }

 private:
  std::vector<std::string> args_;
  size_t i_ = 0;
};

int Fail(const std::string& error, int code = EXIT_FAILED) {
  std::cerr << "romtool: " << error << "\n";
  if (code == EXIT_USAGE) std::cerr << "try \"romtool --help\"\n";
  return code;
}

int Build(Options& args) {
  RomOptions o;
  std::string out, error, v;
  uint64_t n;
  std::map<std::string, std::string> moduleFiles;
  // Options without a value.
  const std::map<std::string, std::function<void()>> flags = {
      {"--newer",
       [&] {
         o.major = board_identity::NEWER_FIRMWARE.major;
         o.minor = board_identity::NEWER_FIRMWARE.minor;
         o.date = board_identity::NEWER_FIRMWARE.date;
       }},
      {"--no-identity", [&] { o.identity = Identity::Missing; }},
      {"--identity-marker-at-start", [&] { o.identity = Identity::MarkerAtStart; }},
      {"--no-sicf", [&] { o.sicfRecord = false; }},
      {"--no-me-manifest", [&] { o.meVersion.reset(); }},
      {"--no-fsp-ext-header", [&] { o.fspExtHeader = false; }},
      {"--backup-copy", [&] { o.backupCopy = true; }},
      {"--no-dual-marker", [&] { o.dualMarker = false; }},
  };
  // Options with a value; each returns false with `error` set.
  const std::map<std::string, std::function<bool(const std::string&)>> valued = {
      {"-o", [&](const std::string& s) { return out = s, true; }},
      {"--major", [&](const std::string& s) { return o.major = s, true; }},
      {"--minor", [&](const std::string& s) { return o.minor = s, true; }},
      {"--date", [&](const std::string& s) { return o.date = s, true; }},
      {"--model", [&](const std::string& s) { return o.model = s, true; }},
      {"--model-string", [&](const std::string& s) { return o.modelString = s, true; }},
      {"--customer", [&](const std::string& s) { return o.customer = s, true; }},
      {"--project", [&](const std::string& s) { return o.projectTag = s, true; }},
      {"--serial", [&](const std::string& s) { return o.serial = s, true; }},
      {"--level",
       [&](const std::string& s) { return ParseNumber("--level", s, 0xFF, n, error) && (o.level = uint8_t(n), true); }},
      {"--bsa-length",
       [&](const std::string& s) {
         return ParseNumber("--bsa-length", s, 0x40000, n, error) && (o.bsaLength = uint32_t(n), true);
       }},
      {"--me-version",
       [&](const std::string& s) {
         MeVersion me;
         return ParseMeVersion(s, me, error) && (o.meVersion = me, true);
       }},
      {"--erase-signature", [&](const std::string& s) { return o.erasedSignatures.push_back(s), true; }},
      {"--fsp-header",
       [&](const std::string& s) {
         static const std::map<std::string, FspHeader> kinds = {
             {"valid", FspHeader::Valid}, {"damaged", FspHeader::Damaged}, {"missing", FspHeader::Missing}};
         auto k = kinds.find(s);
         if (k == kinds.end()) return error = "--fsp-header: valid, damaged or missing, not \"" + s + "\"", false;
         return o.fspHeader = k->second, true;
       }},
      {"--boot-block", [&](const std::string& s) { return moduleFiles["--boot-block"] = s, true; }},
      {"--fsp-t", [&](const std::string& s) { return moduleFiles["--fsp-t"] = s, true; }},
      {"--pei-core", [&](const std::string& s) { return moduleFiles["--pei-core"] = s, true; }},
      {"--test-post-code",
       [&](const std::string& s) {
         return ParseNumber("--test-post-code", s, 0xFF, n, error) && (o.testPostCode = uint8_t(n), true);
       }},
      {"--test-exit-code",
       [&](const std::string& s) {
         return ParseNumber("--test-exit-code", s, 0xFF, n, error) && (o.testExitCode = uint8_t(n), true);
       }},
  };
  while (!args.Done()) {
    std::string a = args.Next();
    if (auto f = flags.find(a); f != flags.end()) {
      f->second();
    } else if (auto w = valued.find(a); w != valued.end()) {
      if (!args.Value(a, v, error)) return Fail(error, EXIT_USAGE);
      if (!w->second(v)) return Fail(error, EXIT_USAGE);
    } else {
      return Fail("build: unknown option \"" + a + "\"", EXIT_USAGE);
    }
  }
  if (out.empty()) return Fail("build: no output file (-o IMAGE)", EXIT_USAGE);
  if (!o.backupCopy && !o.dualMarker) return Fail("--no-dual-marker needs --backup-copy", EXIT_USAGE);
  std::map<std::string, std::vector<uint8_t>*> targets = {
      {"--boot-block", &o.bootBlock}, {"--fsp-t", &o.fspT}, {"--pei-core", &o.peiCore}};
  for (const auto& [option, path] : moduleFiles)
    if (!ReadFile(path, *targets[option], error)) return Fail(error, EXIT_USAGE);
  std::vector<uint8_t> rom;
  if (!BuildRom(o, rom, error) || !WriteFile(out, rom, error)) return Fail(error);
  std::cout << "romtool: wrote " << out << " (" << rom.size() << " bytes, firmware " << o.major << "." << o.minor
            << " of " << o.date << ")\n";
  return 0;
}

bool ReadKey(const std::string& path, capsule_signing::PrivateKey& key, std::string& error) {
  std::vector<uint8_t> bytes;
  if (!ReadFile(path, bytes, error)) return false;
  if (!capsule_signing::parsePrivateKey(std::string(bytes.begin(), bytes.end()), key, error))
    return error = path + ": " + error, false;
  return true;
}

// "MM.mm", two digits each, as the identity block writes a version: major * 100 + minor.
bool ParseVersion(const std::string& text, uint32_t& version) {
  auto digit = [&](size_t i) { return text[i] >= '0' && text[i] <= '9'; };
  if (text.size() != 5 || text[2] != '.' || !digit(0) || !digit(1) || !digit(3) || !digit(4)) return false;
  version = uint32_t((text[0] - '0') * 1000 + (text[1] - '0') * 100 + (text[3] - '0') * 10 + (text[4] - '0'));
  return true;
}

int Capsule(Options& args) {
  CapsuleOptions o;
  std::string in, out, keyFile, error, v;
  bool unsignedCapsule = false;
  uint64_t n;
  while (!args.Done()) {
    std::string a = args.Next();
    if (a == "--wrong-guid") {
      o.guid.bytes[0] ^= 0xFF;
    } else if (a == "--unsigned") {
      unsignedCapsule = true;
    } else if (a == "-o" || a == "--key" || a == "--header-size" || a == "--image-size" || a == "--lowest-supported") {
      if (!args.Value(a, v, error)) return Fail(error, EXIT_USAGE);
      if (a == "-o") {
        out = v;
      } else if (a == "--lowest-supported") {
        if (!ParseVersion(v, o.lowestSupported))
          return Fail("capsule: --lowest-supported: '" + v + "' is not a version MM.mm", EXIT_USAGE);
      } else if (a == "--key") {
        keyFile = v;
      } else {
        if (!ParseNumber(a, v, 0xFFFFFFFF, n, error)) return Fail(error, EXIT_USAGE);
        (a == "--header-size" ? o.headerSize : o.imageSize) = uint32_t(n);
      }
    } else if (a.starts_with("-") || !in.empty()) {
      return Fail("capsule: unexpected \"" + a + "\"", EXIT_USAGE);
    } else {
      in = a;
    }
  }
  if (in.empty() || out.empty())
    return Fail("capsule: usage: romtool capsule IMAGE --key KEYFILE -o CAPSULE", EXIT_USAGE);
  if (keyFile.empty() == !unsignedCapsule) return Fail("capsule: either --key KEYFILE or --unsigned", EXIT_USAGE);
  if (o.lowestSupported && unsignedCapsule)
    return Fail("capsule: --lowest-supported is part of the signature; it needs --key", EXIT_USAGE);
  if (!keyFile.empty() && !ReadKey(keyFile, o.key.emplace(), error)) return Fail(error, EXIT_USAGE);
  std::vector<uint8_t> rom, cap;
  if (!ReadFile(in, rom, error)) return Fail(error, EXIT_USAGE);
  if (!BuildCapsule(rom, o, cap, error)) return Fail(error, rom.size() == ROM_SIZE ? EXIT_FAILED : EXIT_USAGE);
  if (!WriteFile(out, cap, error)) return Fail(error);
  std::cout << "romtool: wrote " << out << " (" << cap.size() << " bytes, the capsule of " << in << ")\n";
  return 0;
}

int Keygen(Options& args) {
  std::string out, error;
  while (!args.Done()) {
    std::string a = args.Next();
    if (a != "-o") return Fail("keygen: unexpected \"" + a + "\"", EXIT_USAGE);
    if (!args.Value(a, out, error)) return Fail(error, EXIT_USAGE);
  }
  if (out.empty()) return Fail("keygen: usage: romtool keygen -o KEYFILE", EXIT_USAGE);
  // An existing key is never replaced: the capsules it signed would no longer match any key.
  for (const std::string& path : {out, out + ".pub"})
    if (std::filesystem::exists(path)) return Fail(path + ": exists; remove it first to make a new key");
  std::error_code ec;
  capsule_signing::PrivateKey key;
  if (!capsule_signing::generateKey(key, error)) return Fail(error);
  std::string secret = capsule_signing::privateKeyText(key), pub = capsule_signing::publicKeyText(key.publicKey);
  if (!WriteFile(out, {secret.begin(), secret.end()}, error) ||
      !WriteFile(out + ".pub", {pub.begin(), pub.end()}, error))
    return Fail(error);
  std::filesystem::permissions(out, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace, ec);
  std::cout << "key id " << capsule_signing::hexText(capsule_signing::keyIdOf(key.publicKey)) << "\n"
            << "board setting: secure.public_key=" << capsule_signing::hexText(key.publicKey) << "\n";
  return 0;
}

int InspectFile(Options& args) {
  if (args.Done()) return Fail("inspect: usage: romtool inspect FILE", EXIT_USAGE);
  std::string path = args.Next(), error;
  if (!args.Done()) return Fail("inspect: one file at a time", EXIT_USAGE);
  std::vector<uint8_t> file;
  if (!ReadFile(path, file, error)) return Fail(error, EXIT_USAGE);
  std::span<const uint8_t> rom;
  if (!RomOf(file, rom, error)) return Fail(path + ": " + error, EXIT_USAGE);
  std::cout << Inspect(file);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  if (words.empty()) return Fail("no command", EXIT_USAGE);
  std::string command = words[0];
  if (command == "--version") {
    std::cout << VERSION << "\n";
    return 0;
  }
  auto asksHelp = [](const std::string& w) { return w == "--help" || w == "-h"; };
  if (command == "help" || std::any_of(words.begin(), words.end(), asksHelp)) {
    std::cout << HELP;
    return 0;
  }
  Options args({words.begin() + 1, words.end()});
  if (command == "build") return Build(args);
  if (command == "capsule") return Capsule(args);
  if (command == "keygen") return Keygen(args);
  if (command == "inspect") return InspectFile(args);
  return Fail(tool_command_line::UnknownCommand(command, {"build", "capsule", "keygen", "inspect"}), EXIT_USAGE);
}

// Runs the built capsule tool as a person would, on good and broken files.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "camera/flash/testing/image_builder.h"
#include "sim/crypto/rsa_keys.h"

namespace {

namespace fs = std::filesystem;

// PROJECT_BINARY_DIR and PROJECT_SOURCE_DIR must expand to string literals, because they are
// joined with the text beside them at compile time.
const std::string kTool = PROJECT_BINARY_DIR "/tools/capsule/capsule";
const std::string kKeys = PROJECT_SOURCE_DIR "/keys/test";

// What one run of the tool left behind. exitCode is -1 when the command did not end by a normal
// exit.
struct ToolRun {
  int exitCode;
  std::string out;
  std::string err;
};

// Gives each test its own scratch directory and runs the tool through the shell, with its two
// output streams caught in files there. Tests name files without a directory and turn them into
// full paths with Path.
class CapsuleToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep tests apart when several run at once, since
    // each removes its whole directory at the end.
    dir_ = fs::temp_directory_path() /
           ("capsule_tool_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string &name) const { return (dir_ / name).string(); }

  // Gives an empty string for a file that cannot be opened, so a missing file looks the same as an
  // empty one.
  static std::string Slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  ToolRun Tool(const std::string &args) {
    // The shell splits this line, and nothing in it is quoted, so paths must hold no spaces or
    // shell characters. Each run overwrites out.txt and err.txt; a ToolRun keeps its own copy of
    // the text, so earlier results stay usable.
    std::string command = kTool + " " + args + " >" + Path("out.txt") + " 2>" + Path("err.txt") + " </dev/null";
    int status = std::system(command.c_str());
    // A tool killed by a signal shows up as -1, or as 128 plus the signal number when the shell
    // reports it. Neither equals a code the tests accept, so a crash fails them.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(Path("out.txt")), Slurp(Path("err.txt"))};
  }

  void Write(const std::string &name, const std::vector<uint8_t> &bytes) {
    std::ofstream out(Path(name), std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
  }

  std::vector<uint8_t> Read(const std::string &name) {
    std::string s = Slurp(Path(name));
    return std::vector<uint8_t>(s.begin(), s.end());
  }

  // A kind-0 camera image: 95 27 at 0x100, a trailer field, "VEKO" at 0x4000.
  void WriteCameraImage(const std::string &name) {
    // The size, 0x10000 or 65536 bytes, is part of the file size that the signed build test adds
    // up.
    camera::testing::ImageBuilder b(0x10000);
    b.Bytes(0x100, {0x95, 0x27}).Be32(0x124, 0x00820006).Be32(0x128, 0x4000).Text(0x4000, "VEKO");
    b.Identity(0x88, 0x5986, 0x2113, 0x0312);
    Write(name, b.Take());
  }

  fs::path dir_;
};

bool Has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Counts newline characters, so a last line without one is not counted.
size_t Lines(const std::string &text) {
  size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

// Follows one capsule through the whole tool: make a companion image, build and sign, inspect with
// the PEM key, turn that key into key data, inspect again. The steps that write files use ASSERT,
// since the later ones would fail for no reason of their own.
TEST_F(CapsuleToolTest, BuildSignedThenInspectWithEachKeyForm) {
  WriteCameraImage("camera.bin");
  // A payload of 500 bytes makes a file of 516, as a 16-byte header comes on top; the size sum
  // below counts on it.
  ToolRun r = Tool("companion-image --out " + Path("companion.bin") + " --version 0x0207 --size 500");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = Tool("build --out " + Path("update.cap") + " --sign " + kKeys + "/private/rsa2048.pem --camera " + Path("camera.bin") +
           " --companion " + Path("companion.bin"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "2 sub-images, signed head")) << r.out;
  // 28 header + 1024 head + (32 + 65536) + (32 + 516)
  EXPECT_EQ(fs::file_size(Path("update.cap")), 28u + 1024 + 32 + 65536 + 32 + 516);

  r = Tool("inspect " + Path("update.cap") + " --key " + kKeys + "/public/rsa2048.pem");
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "verifies against")) << r.out;
  EXPECT_TRUE(Has(r.out, "  USB identity      5986:2113")) << r.out;
  EXPECT_TRUE(Has(r.out, "  firmware version  0x0312")) << r.out;
  EXPECT_TRUE(Has(r.out, "  Version           0x00000207")) << r.out;  // taken from the companion image
  EXPECT_TRUE(Has(r.out, "result              ok")) << r.out;
  EXPECT_EQ(r.err, "");

  // The signing-key file as the firmware volume holds it verifies the same way.
  r = Tool("keydata --key " + kKeys + "/public/rsa2048.pem --out " + Path("key.bin"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Read("key.bin"), sim::RsaKey::FromPemFile(kKeys + "/public/rsa2048.pem")->KeyData());
  r = Tool("inspect " + Path("update.cap") + " --key " + Path("key.bin"));
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

// Options act by their place on the command line. --companion-version and --version change the
// sub-image named before them, while --sub-header-size 48 holds for the one that follows: the
// companion before it keeps a 32-byte header.
TEST_F(CapsuleToolTest, HeaderFieldsFromTheCommandLine) {
  ASSERT_EQ(Tool("companion-image --out " + Path("c.bin") + " --version 5 --size 10").exitCode, 0);
  ToolRun r = Tool("build --out " + Path("u.cap") + " --guid 01234567-89AB-CDEF-0123-456789ABCDEF --flags 0x50000" +
                   " --header-size 32 --companion " + Path("c.bin") + " --companion-version 0x0105" +
                   " --sub-header-size 48 --sub-image 12345678-1111-2222-0303-030303030303 " + Path("c.bin") +
                   " --version 9");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Each body is 26 bytes, 16 of header and 10 of payload. The payload is 58 + 74 = 132 bytes, and
  // the second sub-image starts at 58, which is the 0x3A expected below.
  EXPECT_EQ(fs::file_size(Path("u.cap")), 32u + (32 + 26) + (48 + 26));
  r = Tool("inspect " + Path("u.cap"));
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  for (const char *line :
       {"  CapsuleGuid       01234567-89AB-CDEF-0123-456789ABCDEF", "  Flags             0x00050000",
        "payload             132 bytes at offset 32", "  Version           0x00000105",
        "sub-image 2         unknown type (the driver skips it), at payload offset 0x3A", "  HeaderSize        48",
        "  Version           0x00000009"})
    EXPECT_TRUE(Has(r.out, line)) << line << "\n" << r.out;
}

// Makes three broken copies of one good signed capsule and runs them beside bad command lines.
// Code 1 stands for usage or unreadable files, 2 for a broken format, 3 for a signature that does
// not verify.
TEST_F(CapsuleToolTest, BrokenFilesGiveTheirExitCodeAndOneLine) {
  WriteCameraImage("camera.bin");
  ASSERT_EQ(Tool("build --out " + Path("good.cap") + " --sign " + kKeys + "/private/rsa2048.pem --camera " + Path("camera.bin"))
                .exitCode,
            0);
  std::vector<uint8_t> good = Read("good.cap");

  std::vector<uint8_t> tampered = good;
  // Flips one bit inside the camera body, past the capsule header, signed head and sub-image
  // header. The sizes and the fields the inspector parses stay intact, so the signature is what
  // fails and the code is 3, not 2.
  tampered[28 + 1024 + 32 + 0x5000] ^= 0x01;
  Write("tampered.cap", tampered);
  std::vector<uint8_t> truncated(good.begin(), good.end() - 100);
  Write("truncated.cap", truncated);
  std::vector<uint8_t> zeroSub = good;
  // Bytes 24 to 27 of a sub-image header are its ImageSize.
  zeroSub[28 + 1024 + 24] = zeroSub[28 + 1024 + 25] = zeroSub[28 + 1024 + 26] = zeroSub[28 + 1024 + 27] = 0;
  Write("zero_sub.cap", zeroSub);

  // An empty message means that the run must leave stderr empty.
  struct {
    std::string args;
    int exitCode;
    std::string message;
  } cases[] = {
      {"inspect " + Path("good.cap"), 0, ""},
      {"inspect " + Path("tampered.cap") + " --key " + kKeys + "/public/rsa2048.pem", 3,
       "signature does not verify against"},
      {"inspect " + Path("good.cap") + " --key " + kKeys + "/public/rsa3072.pem", 3, "signature does not verify"},
      {"inspect " + Path("truncated.cap"), 2, "runs past the end of the file"},
      {"inspect " + Path("zero_sub.cap"), 2, "ImageSize 0 is smaller than its HeaderSize 32"},
      {"inspect " + Path("camera.bin"), 0, ""},
      {"inspect " + Path("missing.cap"), 1, "cannot read"},
      {"inspect " + Path("good.cap") + " --key " + Path("good.cap"), 1, "not an RSA key"},
      {"build --out " + Path("x.cap"), 1, "give at least one sub-image"},
      {"build --camera " + Path("camera.bin"), 1, "--out is required"},
      {"build --out " + Path("x.cap") + " --sign " + kKeys + "/public/rsa2048.pem --camera " + Path("camera.bin"), 1,
       "not a 2048-bit RSA private key"},
      {"build --out " + Path("x.cap") + " --companion-version 3", 1, "must follow --companion"},
      {"frobnicate", 1, "unknown command"},
      {"build --out " + Path("x.cap") + " --sub-header-size 31", 1, "not a size from 32"},
      {"build --out " + Path("x.cap") + " --guid 0123", 1, "not a GUID"},
  };
  for (const auto &c : cases) {
    ToolRun r = Tool(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args << "\n" << r.out << r.err;
    if (c.message.empty()) {
      EXPECT_EQ(r.err, "") << c.args;
    } else {
      EXPECT_TRUE(Has(r.err, c.message)) << c.args << "\n" << r.err;
      // Exactly one newline: the message has to be a single, finished line.
      EXPECT_EQ(Lines(r.err), 1u) << c.args << "\n" << r.err;
      // Searching backwards from position 0 can match at the very start alone, so this is a test
      // for the prefix.
      EXPECT_EQ(r.err.rfind("capsule: ", 0), 0u) << r.err;
    }
  }
}

TEST_F(CapsuleToolTest, RandomFilesNeverCrashTheInspector) {
  // The fixed seed gives the same 40 files on every run, so a failing index can be reproduced.
  uint32_t state = 12345;
  for (int i = 0; i < 40; ++i) {
    // Sizes run from 0, an empty file, up to 3486 at i = 38, so some files are long enough to
    // reach past a 1024-byte head.
    std::vector<uint8_t> bytes(size_t(i) * 37 + (i % 3) * 1040);
    // Unsigned overflow wraps by definition. The byte comes from bits 16 to 23 because the low
    // bits of such a generator repeat after short periods.
    for (auto &b : bytes) b = uint8_t((state = state * 1103515245 + 12345) >> 16);
    // Sets HeaderSize to 28, little-endian, so that the input passes the first size check;
    // CapsuleImageSize stays random.
    if (bytes.size() >= 28) bytes[16] = 28, bytes[17] = bytes[18] = bytes[19] = 0;  // often a plausible header
    Write("random.bin", bytes);
    ToolRun r = Tool("inspect " + Path("random.bin") + " --key " + kKeys + "/public/rsa2048.pem");
    // Code 1 is left out on purpose: the file and the key are both readable, so the bytes
    // themselves must be judged.
    EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 2 || r.exitCode == 3) << i << " " << r.exitCode << r.err;
    EXPECT_TRUE(Has(r.out, "result ")) << i;
  }
}

}  // namespace

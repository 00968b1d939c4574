// The key header generator that the build runs at configure time: it takes the public
// halves of three keys of the right sizes with one exponent, and refuses anything else.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Both roots are compiled in, so the tests don't depend on the directory they are started from.
const std::string kGenerator = std::string(PROJECT_BINARY_DIR) + "/keys/make_key_header";
const std::string kTestKeys = std::string(PROJECT_SOURCE_DIR) + "/keys/test";

class KeyHeaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at once apart. Tests within one process share
    // the name, so leftovers are removed first.
    dir_ = fs::path(::testing::TempDir()) / ("key_header_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (int bits : {256, 2048, 3072}) Use(bits, "public/rsa" + std::to_string(bits) + ".pem");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Overwriting is needed because SetUp has already put a good key under the same name.
  void Use(int bits, const std::string &testKey) {
    fs::copy_file(kTestKeys + "/" + testKey, dir_ / ("rsa" + std::to_string(bits) + ".pem"),
                  fs::copy_options::overwrite_existing);
  }
  int Run() {
    std::string command = kGenerator + " " + dir_.string() + " " + (dir_ / "out.h").string() + " 2>/dev/null";
    // A nonzero result is a raw wait status rather than the exit code, so the tests compare it
    // with 0 and nothing else.
    return std::system(command.c_str());
  }
  // Gives an empty string if no header was written, which makes the searches fail.
  std::string Output() {
    std::ifstream in(dir_ / "out.h");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  fs::path dir_;
};

TEST_F(KeyHeaderTest, TestKeysGiveAllThreeSets) {
  ASSERT_EQ(Run(), 0);
  std::string header = Output();
  // Array sizes are in bytes: 256 / 8 = 32, 2048 / 8 = 256, 3072 / 8 = 384. The exponent bytes 01
  // 00 01 are 65537 in either byte order.
  for (const char *name : {"SignatureKey256Modulus[32]", "SignatureKey2048NegModulusInverse[256]",
                           "SignatureKey3072RadixInverse[384]", "SignatureKeyExponent[3] = {\n    0x01, 0x00, 0x01,"})
    EXPECT_NE(header.find(name), std::string::npos) << name;
}

TEST_F(KeyHeaderTest, RefusesBadKeyDirectories) {
  struct Row {
    const char *Name;
    int Bits;
    std::string Replacement;  // a file of keys/test, or "" to remove the key
  };
  // Each row spoils one file and leaves the other two good, so a refusal can be put down to that
  // file.
  const Row rows[] = {
      {"a private key", 256, "private/rsa256.pem"},
      {"a key of the wrong size", 2048, "public/rsa3072.pem"},
      {"a missing key", 3072, ""},
      {"not a key", 256, "../README.md"},
  };
  for (const Row &row : rows) {
    // Restores the full good set; otherwise the previous row's bad key would still be there and
    // could cause the refusal.
    SetUp();
    if (row.Replacement.empty())
      fs::remove(dir_ / ("rsa" + std::to_string(row.Bits) + ".pem"));
    else
      Use(row.Bits, row.Replacement);
    EXPECT_NE(Run(), 0) << row.Name;
  }
}

}  // namespace

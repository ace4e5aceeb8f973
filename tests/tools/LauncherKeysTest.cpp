// launcher-keys end to end: the key file it writes and the public key text
// it prints are what launcher-manifest signs with and the launcher checks.
#include "tools/launcher-keys/LauncherKeys.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "platform/File.h"
#include "signing/Crypto.h"
#include "signing/Signer.h"
#include "support/TestSupport.h"

namespace {

struct TRun {
  int exitCode;
  std::string out;
  std::string err;
};

TRun RunKeys(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int code = RunLauncherKeys(args, out, err);
  return {code, out.str(), err.str()};
}

class LauncherKeysTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!SigningAvailable()) GTEST_SKIP() << "this build verifies only";
  }
  TTempFolder temp;
};

}  // namespace

TEST_F(LauncherKeysTest, NewWritesAnOwnerOnlyKeyWhosePublicTextSignaturesVerifyWith) {
  const TRun made = RunKeys({"new", temp / "release.pem"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  ASSERT_FALSE(made.out.empty());
  EXPECT_EQ(made.out.back(), '\n');
  const std::string text = made.out.substr(0, made.out.size() - 1);
  TPublicKey publicKey;
  ASSERT_TRUE(ParsePublicKeyText(text, publicKey)) << text;

  namespace fs = std::filesystem;
  EXPECT_EQ(fs::status(temp / "release.pem").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(ReadWholeFile(temp / "release.pem").rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);

  // The file holds the private half of the printed key.
  TSigningKey key;
  std::string error;
  ASSERT_TRUE(key.ReadFile(temp / "release.pem", error)) << error;
  TReleaseSignature sig;
  ASSERT_TRUE(key.Sign("update.json", "[]\n", 1, 2, sig, error)) << error;
  EXPECT_TRUE(VerifyP256(publicKey, SignedText(sig), sig.signature));

  const TRun again = RunKeys({"public", temp / "release.pem"});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(again.out, made.out);

  // Each key is new.
  const TRun second = RunKeys({"new", temp / "second.pem"});
  ASSERT_EQ(second.exitCode, 0) << second.err;
  EXPECT_NE(second.out, made.out);
}

TEST_F(LauncherKeysTest, NeverReplacesAKeyFile) {
  ASSERT_EQ(RunKeys({"new", temp / "release.pem"}).exitCode, 0);
  const std::string key = ReadWholeFile(temp / "release.pem");
  const TRun run = RunKeys({"new", temp / "release.pem"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(run.out.empty()) << "a public key printed for a key that was not written";
  EXPECT_NE(run.err.find("never replaced"), std::string::npos) << run.err;
  EXPECT_EQ(ReadWholeFile(temp / "release.pem"), key);
  // Nor any other file, nor in a folder that does not exist.
  WriteWholeFile(temp / "notes.txt", "keep");
  EXPECT_EQ(RunKeys({"new", temp / "notes.txt"}).exitCode, 1);
  EXPECT_EQ(ReadWholeFile(temp / "notes.txt"), "keep");
  EXPECT_EQ(RunKeys({"new", temp / "no-such-folder/key.pem"}).exitCode, 1);
}

TEST_F(LauncherKeysTest, PublicRefusesWhatIsNoKeyFile) {
  WriteWholeFile(temp / "text.pem", "p256:not a private key\n");
  for (const std::string& path : {temp / "missing.pem", temp / "text.pem"}) {
    const TRun run = RunKeys({"public", path});
    EXPECT_EQ(run.exitCode, 1) << path;
    EXPECT_TRUE(run.out.empty()) << path;
    EXPECT_FALSE(run.err.empty()) << path;
  }
}

TEST(LauncherKeys, UsageErrors) {
  const std::vector<std::string> wrong[] = {{}, {"new"}, {"public"}, {"new", "a", "b"}, {"old", "a.pem"}, {"--sign", "a"}};
  for (const auto& args : wrong) {
    const TRun run = RunKeys(args);
    EXPECT_EQ(run.exitCode, 2) << (args.empty() ? "" : args[0]);
    EXPECT_NE(run.err.find("usage: launcher-keys"), std::string::npos);
  }
  const TRun help = RunKeys({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("usage: launcher-keys"), std::string::npos);
}

TEST(LauncherKeys, WindowsBuildSaysItCannotSign) {
  if (SigningAvailable()) GTEST_SKIP() << "this build signs";
  TTempFolder temp;
  const TRun run = RunKeys({"new", temp / "release.pem"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(run.out.empty());
  EXPECT_NE(run.err.find("cannot sign"), std::string::npos) << run.err;
  EXPECT_FALSE(FileExists(temp / "release.pem"));
}

#include "signing/Signer.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/File.h"
#include "signing/Crypto.h"
#include "signing/ReleaseCheck.h"
#include "signing/SigningVectors.h"
#include "support/TestSupport.h"

namespace {

class SignerTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!SigningAvailable()) GTEST_SKIP() << "this build verifies only";
  }
};

}  // namespace

TEST(SignerUnavailable, SaysSoAndWritesNothing) {
  if (SigningAvailable()) GTEST_SKIP() << "this build signs";
  TTempFolder temp;
  TSigningKey key;
  std::string error;
  EXPECT_FALSE(key.Generate(error));
  EXPECT_NE(error.find("cannot sign"), std::string::npos) << error;
  EXPECT_FALSE(key.WriteNewFile(temp / "key.pem", error));
  EXPECT_FALSE(FileExists(temp / "key.pem"));
}

TEST_F(SignerTest, SignaturesVerifyAndPassTheCheck) {
  TSigningKey key;
  std::string error;
  ASSERT_TRUE(key.Generate(error)) << error;
  TPublicKey publicKey;
  ASSERT_TRUE(key.PublicKey(publicKey, error)) << error;
  const std::string document = "[{\"File\":\"a.dat\"}]\n";
  TReleaseSignature sig;
  ASSERT_TRUE(key.Sign("updateL.json", document, 77, 2000000000, sig, error)) << error;
  EXPECT_EQ(sig.document, "updateL.json");
  EXPECT_EQ(sig.version, 77u);
  EXPECT_EQ(sig.expires, 2000000000);
  TSha256 digest;
  ASSERT_TRUE(Sha256(document, digest));
  EXPECT_EQ(sig.documentSha256, digest);

  const std::string file = FormatSignatureFile(sig);
  uint64_t version = 0;
  EXPECT_EQ(CheckSignedDocument({"updateL.json", document, &file}, publicKey, 1900000000, 77, version),
            TSignatureVerdict::Accepted);
  EXPECT_EQ(version, 77u);
  // Two signatures of the same text differ (random nonce) and both verify.
  TReleaseSignature again;
  ASSERT_TRUE(key.Sign("updateL.json", document, 77, 2000000000, again, error)) << error;
  EXPECT_NE(again.signature, sig.signature);
  EXPECT_TRUE(VerifyP256(publicKey, SignedText(again), again.signature));
}

TEST_F(SignerTest, RefusesDocumentNamesTheFileCannotCarry) {
  TSigningKey key;
  std::string error;
  ASSERT_TRUE(key.Generate(error)) << error;
  TReleaseSignature sig;
  for (const char* name : {"", "update json", "update.json\n", "bad\rname"}) {
    EXPECT_FALSE(key.Sign(name, "x", 1, 1, sig, error)) << name;
  }
}

TEST_F(SignerTest, KeyFileIsOwnerOnlyNeverReplacedAndReadsBack) {
  TTempFolder temp;
  TSigningKey key;
  std::string error;
  ASSERT_TRUE(key.Generate(error)) << error;
  ASSERT_TRUE(key.WriteNewFile(temp / "release.pem", error)) << error;
  const std::string pem = ReadWholeFile(temp / "release.pem");
  EXPECT_EQ(pem.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u) << pem;
  namespace fs = std::filesystem;
  EXPECT_EQ(fs::status(temp / "release.pem").permissions(), fs::perms::owner_read | fs::perms::owner_write);

  TSigningKey other;
  ASSERT_TRUE(other.Generate(error)) << error;
  EXPECT_FALSE(other.WriteNewFile(temp / "release.pem", error));
  EXPECT_NE(error.find("exists"), std::string::npos) << error;
  EXPECT_EQ(ReadWholeFile(temp / "release.pem"), pem) << "an existing key was touched";

  TSigningKey read;
  ASSERT_TRUE(read.ReadFile(temp / "release.pem", error)) << error;
  TPublicKey written, readBack;
  ASSERT_TRUE(key.PublicKey(written, error));
  ASSERT_TRUE(read.PublicKey(readBack, error));
  EXPECT_EQ(readBack, written);
}

// A key made by `openssl genpkey` is taken as is, and its public key text is
// the one the openssl command line gave.
TEST_F(SignerTest, ReadsKeysOfTheOpenSslCommandLine) {
  TSigningKey key;
  std::string error;
  ASSERT_TRUE(key.FromPem(SigningVector("signing-key.pem"), error)) << error;
  TPublicKey publicKey;
  ASSERT_TRUE(key.PublicKey(publicKey, error)) << error;
  EXPECT_EQ(FormatPublicKeyText(publicKey) + "\n", SigningVector("public.txt"));
}

TEST_F(SignerTest, RefusesWhatIsNoP256PrivateKey) {
  TTempFolder temp;
  TSigningKey key;
  std::string error;
  const std::string p384 =
      "-----BEGIN PRIVATE KEY-----\n"
      "MIG2AgEAMBAGByqGSM49AgEGBSuBBAAiBIGeMIGbAgEBBDBkXvneq3BUgQ8GGWnN\n"
      "gr4UJ6PvGYA4rhgD+ULYzqw86d22qK5gtH468pn0GE0fnbihZANiAASKrkzbdK17\n"
      "yK2XwLR7KVnslPGwsq7usvKvk4GSfEbMBEJgwVGW9xEKti6AARB3N6Lk9fUsr/ol\n"
      "vAvnFfNAZ+FDkrC4m7xjz+908IZY5DzPFc1LDIVDjKOq9LmLxd7b/0U=\n"
      "-----END PRIVATE KEY-----\n";
  EXPECT_FALSE(key.FromPem(p384, error)) << "a P-384 key";
  EXPECT_EQ(error, "not an ECDSA P-256 key");
  EXPECT_FALSE(key.FromPem(SigningVector("public.txt"), error)) << "a public key text";
  EXPECT_FALSE(key.FromPem("", error)) << "nothing";
  WriteWholeFile(temp / "big.pem", std::string(MaxPrivateKeyFileSize + 1, 'A'));
  EXPECT_FALSE(key.ReadFile(temp / "big.pem", error)) << "too large";
  EXPECT_FALSE(key.ReadFile(temp / "missing.pem", error)) << "missing";
}

// launcher-manifest end to end: its output is read by the launcher's own
// manifest, compare, extraction and verification code.
#include "tools/launcher-manifest/LauncherManifest.h"
#include "update/manifest/SignedDocuments.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common/Md5.h"
#include "platform/CodePage.h"
#include "platform/File.h"
#include "signing/Crypto.h"
#include "signing/ReleaseCheck.h"
#include "signing/Signer.h"
#include "support/TestSupport.h"
#include "tools/launcher-manifest/ReleaseFiles.h"
#include "update/chunks/ChunkAssembly.h"
#include "update/chunks/ChunkFields.h"
#include "update/run/uLaunchThread.h"

namespace {

struct TRun {
  int exitCode;
  std::string out;
  std::string err;
};

int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TRun RunTool(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int code = RunLauncherManifest(args, out, err);
  return {code, out.str(), err.str()};
}

class LauncherManifestTest : public ::testing::Test {
protected:
  void SetUp() override {
    ForceDirectories(temp / "release/data/map");
    WriteWholeFile(temp / "release/data/map/a.dat", "a");
    WriteWholeFile(temp / "release/data/text.txt", std::string(50000, 't'));
    WriteWholeFile(temp / "release/empty.dat", "");
    WriteWholeFile(temp / "release/launcher.exe", "new launcher");
    WriteWholeFile(temp / ("release/" + Utf8ToCp936("\xE5\x9C\xB0\xE5\x9B\xBE.txt")), "map");
  }
  nlohmann::json Document(const std::string& path) { return nlohmann::json::parse(ReadWholeFile(temp / path)); }
  // A launcher folder that fetched the manifest: data\update.json in place.
  TUpdateFiles Launcher(const std::string& manifest, const std::string& name) {
    ForceDirectories(temp / "game/data");
    CopyFileAt(temp / ("server/" + manifest), temp / ("game/data/" + manifest));
    return TUpdateFiles(temp / "game/", "launcher", StateFileName(0), name);
  }

  TTempFolder temp;
};

}  // namespace

TEST_F(LauncherManifestTest, ManifestElementsDescribeTheRelease) {
  const TRun run = RunTool({temp / "release", temp / "server"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const nlohmann::json manifest = Document("server/update.json");
  ASSERT_EQ(manifest.size(), 5u);
  std::vector<std::string> names;
  for (const auto& element : manifest) {
    names.push_back(element["File"]);
    EXPECT_EQ(element["Need"], true);
    EXPECT_EQ(element["IsZip"], false);
    EXPECT_EQ(element["isLauncher"], 0);  // only the launcher run marks its executable
    const std::string local = Utf8ToCp936(element["File"].get<std::string>());
    EXPECT_EQ(element["Size"], GetFileSize(temp / ("release/" + local)));
    EXPECT_EQ(ReadWholeFile(temp / ("server/" + local)), ReadWholeFile(temp / ("release/" + local)));
    EXPECT_EQ(element["Sha256"], Sha256Hex(ReadWholeFile(temp / ("release/" + local))));
    EXPECT_FALSE(element.contains("ZipHash"));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"data\\map\\a.dat", "data\\text.txt", "empty.dat", "launcher.exe",
                                             "\xE5\x9C\xB0\xE5\x9B\xBE.txt"}));
  EXPECT_EQ(manifest[0]["Hash"], MD5OfMemory("a"));
  // An empty file is listed with the digest every launcher computes for it.
  EXPECT_EQ(manifest[2]["Hash"], ZeroDigest);
  EXPECT_FALSE(FileExists(temp / "server/complete/release.json"));
}

TEST_F(LauncherManifestTest, ZippedLauncherRunIsUpdatedByTheLauncherCode) {
  const TRun run = RunTool({temp / "release", temp / "server", "--name", "updateL.json", "--zip"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const nlohmann::json manifest = Document("server/updateL.json");
  EXPECT_EQ(manifest[3]["File"], "launcher.exe");
  EXPECT_EQ(manifest[3]["isLauncher"], 1);
  TUpdateFiles files = Launcher("updateL.json", "updateL.json");
  ASSERT_TRUE(files.LoadManifest());
  TDownloadList list;
  EXPECT_EQ(files.CompareFiles(list), CompareMostlyMissing);
  ASSERT_EQ(list.size(), 5u);
  for (const TDownloadItem& item : list) {
    // What a download of File + ".zip" and the update thread's steps do.
    ASSERT_TRUE(item.IsZip);
    // The archive as served carries its own digests.
    const std::string served = ReadWholeFile(temp / ("server/" + item.File + ".zip"));
    EXPECT_EQ(item.ZipHash, MD5OfMemory(served));
    EXPECT_EQ(item.ZipSha256, Sha256Hex(served));
    const std::string archive = temp / ("game/" + item.File + ".zip");
    ForceDirectories(temp / ("game/" + item.File.substr(0, item.File.find_last_of('\\') + 1)));
    ASSERT_TRUE(CopyFileAt(temp / ("server/" + item.File + ".zip"), archive));
    const std::string target = temp / ("game/" + item.File);
    const std::string folder = target.substr(0, target.find_last_of("\\/") + 1);
    const TArchiveResult result = ExtractFileArchive(archive, folder, {item.File, item.Hash, item.Sha256}, TArchiveHooks());
    EXPECT_EQ(result.filesExtracted, 1) << item.File;
    EXPECT_EQ(result.archiveSize, item.Size) << item.File;
    DeleteFileAt(archive);
    EXPECT_TRUE(files.VerifyFile(item.File, item.Hash)) << item.File;
  }
  files.SaveState();
  // The next run finds everything in place (the launcher under its own name
  // until the swap renames it).
  RenameFileAt(temp / "game/launcher.exe", temp / "game/launcher.update");
  TUpdateFiles next(temp / "game/", "launcher", StateFileName(0), "updateL.json");
  ASSERT_TRUE(next.LoadManifest());
  next.LoadState();
  list.clear();
  EXPECT_EQ(next.CompareFiles(list), CompareNothingToDo);
  EXPECT_TRUE(list.empty());
}

TEST_F(LauncherManifestTest, FullPackageExtractsIntoTheLauncherFolder) {
  const TRun run = RunTool({temp / "release", temp / "server", "--full-package"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  TReleaseDocument release;
  ASSERT_TRUE(ReadReleaseDocument(ReadWholeFile(temp / "server/complete/release.json"), release));
  EXPECT_EQ(release.File, "update-full.zip");
  EXPECT_EQ(release.isLauncher, 0);
  const std::string package = temp / ("server/complete/" + release.File);
  EXPECT_EQ(release.Size, GetFileSize(package));
  EXPECT_TRUE(SameDigestIgnoringCase(release.MD5, MD5OfFile(package)));
  TUpdateFiles files = Launcher("update.json", "update.json");
  ASSERT_TRUE(CopyFileAt(package, temp / ("game/" + release.File)));
  ASSERT_TRUE(ExtractPackage(temp / ("game/" + release.File), TArchiveHooks()));
  ASSERT_TRUE(files.LoadManifest());
  TDownloadList list;
  EXPECT_EQ(files.CompareFiles(list), CompareNothingToDo);
  EXPECT_TRUE(list.empty());
}

// Files a launcher would refuse are never published: names Windows opens
// as devices or stores otherwise, and two files that are one on Windows.
TEST(ReleaseFiles, UnpublishableNamesAndCollisions) {
  struct TCase {
    std::vector<std::string> names;
    std::vector<std::string> problems;  // the quoted names each message starts with
  };
  const TCase cases[] = {
      {{"a.bin", "data\\b.bin", "\xC6\xF4.txt"}, {}},
      {{"com1.bin", "data\\LPT9.pak", "aux.txt", "nul", "data\\con\\x.dat", "a.txt.", "b "},
       {"\"com1.bin\"", "\"data\\LPT9.pak\"", "\"aux.txt\"", "\"nul\"", "\"data\\con\\x.dat\"", "\"a.txt.\"",
        "\"b \""}},
      {{"Data\\A.bin", "data\\a.bin", "data\\A.BIN", "data\\b.bin"},
       {"\"Data\\A.bin\" and \"data\\a.bin\"", "\"Data\\A.bin\" and \"data\\A.BIN\""}},
  };
  for (const TCase& c : cases) {
    std::vector<TReleaseFile> files;
    for (const std::string& name : c.names) files.push_back({name, 1});
    const std::vector<std::string> problems = UnpublishableFiles(files);
    ASSERT_EQ(problems.size(), c.problems.size()) << c.names.front();
    for (size_t i = 0; i < problems.size(); ++i) EXPECT_EQ(problems[i].rfind(c.problems[i], 0), 0u) << problems[i];
  }
}

TEST_F(LauncherManifestTest, UsageAndFolderErrors) {
  EXPECT_EQ(RunTool({}).exitCode, 2);
  EXPECT_EQ(RunTool({temp / "release"}).exitCode, 2);
  EXPECT_EQ(RunTool({temp / "release", temp / "server", "--name", "other.json"}).exitCode, 2);
  EXPECT_EQ(RunTool({temp / "release", temp / "server", "--fast"}).exitCode, 2);
  const TRun missing = RunTool({temp / "no-such-folder", temp / "server"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("release folder"), std::string::npos);
  // An output folder inside the release is not listed in its own manifest.
  ASSERT_EQ(RunTool({temp / "release", temp / "release/out"}).exitCode, 0);
  ASSERT_EQ(RunTool({temp / "release", temp / "release/out"}).exitCode, 0);
  EXPECT_EQ(Document("release/out/update.json").size(), 5u);
}

// A signing key of launcher-keys' kind in the temporary folder.
class SignedManifestTest : public LauncherManifestTest {
protected:
  void SetUp() override {
    if (!SigningAvailable()) GTEST_SKIP() << "this build verifies only";
    LauncherManifestTest::SetUp();
    std::string error;
    ASSERT_TRUE(key.Generate(error) && key.WriteNewFile(temp / "release.pem", error)) << error;
    ASSERT_TRUE(key.PublicKey(publicKey, error)) << error;
  }
  // The verdict of the launcher's check on a document and its signature as
  // the server folder holds them.
  // `signedName`: the name the launcher checks it under (empty: `name`).
  TSignatureVerdict Check(const std::string& name, int64_t now, uint64_t highestAccepted, uint64_t& version,
                          const std::string& signedName = std::string()) {
    const std::string bytes = ReadWholeFile(temp / ("server/" + name));
    const std::string signature = ReadWholeFile(temp / ("server/" + name + ".sig"));
    return CheckSignedDocument({signedName.empty() ? name : signedName, bytes, &signature}, publicKey, now,
                               highestAccepted, version);
  }
  TReleaseSignature Signature(const std::string& name) {
    TReleaseSignature sig;
    EXPECT_TRUE(ParseSignatureFile(ReadWholeFile(temp / ("server/" + name + ".sig")), sig)) << name;
    return sig;
  }

  TSigningKey key;
  TPublicKey publicKey{};
};

TEST_F(SignedManifestTest, EveryDocumentWrittenIsSignedAndPassesTheLaunchersCheck) {
  const int64_t before = UnixNow();
  const TRun run = RunTool({temp / "release", temp / "server", "--name", "updateL.json", "--full-package", "--sign",
                            temp / "release.pem", "--release-version", "1733580000", "--expires", "3"});
  const int64_t after = UnixNow();
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("signed (version 1733580000"), std::string::npos) << run.out;
  for (const char* name : {"updateL.json", "complete/release.json"}) {
    // The launcher run's package is signed under its run's name.
    const std::string signedName = name == std::string("updateL.json") ? name : ReleaseSignatureName("updateL.json");
    const TReleaseSignature sig = Signature(name);
    EXPECT_EQ(sig.document, signedName);
    EXPECT_EQ(sig.version, 1733580000u) << name;
    EXPECT_GE(sig.expires, before + 3 * 86400) << name;
    EXPECT_LE(sig.expires, after + 3 * 86400) << name;
    uint64_t version = 0;
    EXPECT_EQ(Check(name, after, 1733580000, version, signedName), TSignatureVerdict::Accepted) << name;
    EXPECT_EQ(version, 1733580000u);
    EXPECT_EQ(Check(name, sig.expires + 1, 0, version, signedName), TSignatureVerdict::Expired) << name;
    EXPECT_FALSE(FileExists(temp / ("server/" + std::string(name) + ".sig.tmp"))) << name;
  }
  // The signatures are the manifest's own: another run's manifest does not
  // pass with them.
  WriteWholeFile(temp / "release/new.dat", "new");
  ASSERT_EQ(RunTool({temp / "release", temp / "server2", "--name", "updateL.json"}).exitCode, 0);
  ASSERT_TRUE(CopyFileAt(temp / "server2/updateL.json", temp / "server/updateL.json"));
  uint64_t version = 0;
  EXPECT_EQ(Check("updateL.json", after, 0, version), TSignatureVerdict::Changed);
}

TEST_F(SignedManifestTest, DefaultsAreTheTimeOfSigningAndThirtyDays) {
  const int64_t before = UnixNow();
  const TRun run = RunTool({temp / "release", temp / "server", "--sign", temp / "release.pem"});
  const int64_t after = UnixNow();
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const TReleaseSignature sig = Signature("update.json");
  EXPECT_GE(sig.version, static_cast<uint64_t>(before));
  EXPECT_LE(sig.version, static_cast<uint64_t>(after));
  EXPECT_EQ(sig.expires, static_cast<int64_t>(sig.version) + 30 * 86400);
  EXPECT_FALSE(FileExists(temp / "server/complete/release.json.sig"));
  // A later release signs a higher version by default, so launchers move on.
  uint64_t version = 0;
  EXPECT_EQ(Check("update.json", after, before - 1, version), TSignatureVerdict::Accepted);
}

TEST_F(SignedManifestTest, AKeyThatCannotBeReadChangesNothing) {
  ASSERT_EQ(RunTool({temp / "release", temp / "server"}).exitCode, 0);
  const std::string manifest = ReadWholeFile(temp / "server/update.json");
  WriteWholeFile(temp / "release/new.dat", "new");
  WriteWholeFile(temp / "garbage.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
  for (const std::string& keyFile : {temp / "missing.pem", temp / "garbage.pem"}) {
    const TRun run = RunTool({temp / "release", temp / "server", "--sign", keyFile});
    EXPECT_EQ(run.exitCode, 1) << keyFile;
    EXPECT_NE(run.err.find("pem"), std::string::npos) << run.err;
  }
  EXPECT_EQ(ReadWholeFile(temp / "server/update.json"), manifest);
  EXPECT_FALSE(FileExists(temp / "server/new.dat"));
  EXPECT_FALSE(FileExists(temp / "server/update.json.sig"));
}

TEST_F(LauncherManifestTest, SigningOptionErrors) {
  const std::string release = temp / "release", server = temp / "server", key = temp / "key.pem";
  const std::vector<std::string> wrong[] = {
      {release, server, "--sign"},
      {release, server, "--release-version", "5"},
      {release, server, "--expires", "5"},
      {release, server, "--sign", key, "--release-version"},
      {release, server, "--sign", key, "--release-version", "-5"},
      {release, server, "--sign", key, "--release-version", "05"},
      {release, server, "--sign", key, "--release-version", "18446744073709551616"},
      {release, server, "--sign", key, "--expires", "0"},
      {release, server, "--sign", key, "--expires", "36501"},
      {release, server, "--sign", key, "--expires", "1.5"},
  };
  for (const auto& args : wrong) {
    const TRun run = RunTool(args);
    EXPECT_EQ(run.exitCode, 2) << args.back();
    EXPECT_NE(run.err.find("usage:"), std::string::npos);
  }
  EXPECT_FALSE(FileExists(server + "/update.json"));
}

TEST_F(LauncherManifestTest, WindowsBuildSaysItCannotSign) {
  if (SigningAvailable()) GTEST_SKIP() << "this build signs";
  WriteWholeFile(temp / "key.pem", "-----BEGIN PRIVATE KEY-----\n");
  const TRun run = RunTool({temp / "release", temp / "server", "--sign", temp / "key.pem"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("cannot sign"), std::string::npos) << run.err;
  EXPECT_FALSE(FileExists(temp / "server/update.json"));
}

// Files from the threshold on get FILE.chunks, named by three scalar keys of
// their element; the launcher's manifest reader reads every element exactly
// as without them, and the chunk index reader finds the index by its size
// and digest.
TEST_F(LauncherManifestTest, ChunkIndexBesideLargeFilesLeavesTheManifestReadAsBefore) {
  std::string pack(5 << 20, '\0');
  for (size_t i = 0; i < pack.size(); ++i) pack[i] = static_cast<char>((i * 2654435761u) >> 13);
  WriteWholeFile(temp / "release/data/pack.pak", pack);
  struct TCase {
    std::vector<std::string> options;
    bool indexed;
  };
  const TCase cases[] = {{{}, true}, {{"--chunk-index", "5"}, true}, {{"--chunk-index", "6"}, false},
                         {{"--chunk-index", "0"}, false}, {{"--zip"}, false}};
  std::vector<std::string> plainEntries;
  for (size_t c = 0; c < std::size(cases); ++c) {
    const std::string out = temp / ("server" + std::to_string(c));
    std::vector<std::string> args{temp / "release", out};
    args.insert(args.end(), cases[c].options.begin(), cases[c].options.end());
    const TRun run = RunTool(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string text = ReadWholeFile(out + "/update.json");
    EXPECT_EQ(FileExists(out + "/data/pack.pak.chunks"), cases[c].indexed) << c;
    // The launcher's reader: the same six fields whatever else the element holds.
    TManifest manifest;
    ASSERT_TRUE(manifest.Read(StringSource(text))) << c;
    const nlohmann::json document = nlohmann::json::parse(text);
    std::vector<std::string> entries;
    for (size_t i = 0; i < manifest.Count(); ++i) {
      const TManifestEntry entry = manifest.Entry(i);
      const TManifestEntry tree = ReadManifestEntry(document[i]);
      EXPECT_EQ(entry.File + entry.Hash + std::to_string(entry.Size), tree.File + tree.Hash + std::to_string(tree.Size));
      EXPECT_EQ(entry.Sha256 + "|" + entry.ZipHash + "|" + entry.ZipSha256,
                tree.Sha256 + "|" + tree.ZipHash + "|" + tree.ZipSha256);
      EXPECT_EQ(entry.Sha256.size(), 64u);
      entries.push_back(entry.File + "|" + entry.Hash + "|" + std::to_string(entry.Size) + "|" +
                        std::to_string(entry.Need) + std::to_string(entry.isLauncher));
    }
    if (c == 0) plainEntries = entries;
    if (!cases[c].options.empty() && cases[c].options[0] != "--zip") EXPECT_EQ(entries, plainEntries) << c;
    std::map<std::string, TChunkIndexRef> refs;
    ASSERT_TRUE(ReadChunkIndexRefs(StringSource(text), refs));
    ASSERT_EQ(refs.size(), cases[c].indexed ? 1u : 0u) << c;
    if (!cases[c].indexed) continue;
    const TChunkIndexRef& ref = refs.at("data\\pack.pak");
    EXPECT_EQ(ref.Name, "data\\pack.pak.chunks");
    const std::string bytes = ReadWholeFile(out + "/data/pack.pak.chunks");
    EXPECT_EQ(ref.Size, static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(ref.Md5, MD5OfMemory(bytes));
    EXPECT_EQ(ref.Sha256, Sha256Hex(bytes));
    TChunkIndex index;
    std::string error;
    ASSERT_TRUE(ParseChunkIndex(bytes.data(), bytes.size(), TChunkIndexLimits(), index, error)) << error;
    EXPECT_EQ(index.FileSize, static_cast<int64_t>(pack.size()));
    EXPECT_EQ(DigestToHex(index.FileMd5.data()), MD5OfMemory(pack));
  }
  // A release file where an index would go is not overwritten.
  WriteWholeFile(temp / "release/data/pack.pak.chunks", "mine");
  const TRun clash = RunTool({temp / "release", temp / "server-clash"});
  EXPECT_EQ(clash.exitCode, 1);
  EXPECT_NE(clash.err.find("chunk index"), std::string::npos) << clash.err;
  EXPECT_EQ(RunTool({temp / "release", temp / "server-x", "--chunk-index", "x"}).exitCode, 2);
}

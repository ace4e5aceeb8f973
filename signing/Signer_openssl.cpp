// The signer of the Linux build: OpenSSL's libcrypto (3.x).
#include "signing/Signer.h"

#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/pem.h>

#include "platform/CodePage.h"
#include "platform/File.h"
#include "signing/Crypto.h"
#include "signing/OpenSslHandles.h"
#include "signing/PrivateKeyFile.h"

namespace {

struct TBioFree { void operator()(BIO* p) const { BIO_free(p); } };
using TBio = std::unique_ptr<BIO, TBioFree>;

bool IsP256(EVP_PKEY* key) {
  char group[32] = {};
  size_t size = 0;
  return EVP_PKEY_is_a(key, "EC") &&
         EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof(group), &size) == 1 &&
         std::string(group) == "prime256v1";
}

// OpenSSL signs in DER; the signature file carries the raw r||s.
bool RawOf(const unsigned char* der, size_t size, TRawSignature& raw) {
  const unsigned char* cursor = der;
  TEcdsaSig sig(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(size)));
  if (!sig) return false;
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  ECDSA_SIG_get0(sig.get(), &r, &s);
  return BN_bn2binpad(r, raw.data(), 32) == 32 && BN_bn2binpad(s, raw.data() + 32, 32) == 32;
}

}  // namespace

struct TSigningKey::TData {
  TEvpPkey key;
};

bool SigningAvailable() { return true; }

TSigningKey::TSigningKey() : FData(std::make_unique<TData>()) {}
TSigningKey::~TSigningKey() = default;
TSigningKey::TSigningKey(TSigningKey&&) noexcept = default;
TSigningKey& TSigningKey::operator=(TSigningKey&&) noexcept = default;

bool TSigningKey::Generate(std::string& error) {
  FData->key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!FData->key) error = "cannot make a P-256 key";
  return FData->key != nullptr;
}

bool TSigningKey::FromPem(std::string_view pem, std::string& error) {
  TBio source(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  TEvpPkey key(source ? PEM_read_bio_PrivateKey(source.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key) return error = "not a PEM private key", false;
  if (!IsP256(key.get())) return error = "not an ECDSA P-256 key", false;
  FData->key = std::move(key);
  return true;
}

bool TSigningKey::ToPem(std::string& pem, std::string& error) const {
  TBio sink(BIO_new(BIO_s_mem()));
  // PEM_write_bio_PrivateKey writes PKCS#8, "-----BEGIN PRIVATE KEY-----".
  if (!FData->key || !sink ||
      PEM_write_bio_PrivateKey(sink.get(), FData->key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return error = "cannot write the key as PEM", false;
  }
  char* data = nullptr;
  const long size = BIO_get_mem_data(sink.get(), &data);
  pem.assign(data, static_cast<size_t>(size));
  return true;
}

bool TSigningKey::ReadFile(const std::string& path, std::string& error) {
  std::string pem;
  try {
    TFileStream file(path, TFileMode::ReadShared);
    const int64_t size = file.Size();
    if (size > static_cast<int64_t>(MaxPrivateKeyFileSize)) return error = Cp936ToUtf8(path) + " is no key file", false;
    pem.resize(static_cast<size_t>(size));
    file.ReadBuffer(pem.data(), pem.size());
  } catch (const EFileError& failure) {
    return error = Cp936ToUtf8(failure.what()), false;
  }
  if (!FromPem(pem, error)) return error = Cp936ToUtf8(path) + ": " + error, false;
  return true;
}

bool TSigningKey::WriteNewFile(const std::string& path, std::string& error) const {
  std::string pem;
  return ToPem(pem, error) && CreatePrivateFile(path, pem, error);
}

bool TSigningKey::PublicKey(TPublicKey& key, std::string& error) const {
  size_t size = 0;
  // The encoded public key of an EC key is its uncompressed point by default.
  if (!FData->key || EVP_PKEY_get_octet_string_param(FData->key.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY,
                                                     key.data(), key.size(), &size) != 1 ||
      size != key.size() || key[0] != 0x04) {
    return error = "cannot read the public key", false;
  }
  return true;
}

bool TSigningKey::Sign(std::string_view document, std::string_view bytes, uint64_t version, int64_t expires,
                       TReleaseSignature& out, std::string& error) const {
  TReleaseSignature sig;
  sig.document = document;
  sig.version = version;
  sig.expires = expires;
  TReleaseSignature check;
  if (!Sha256(bytes, sig.documentSha256) || !ParseSignatureFile(FormatSignatureFile(sig), check)) {
    return error = "cannot sign the document \"" + std::string(document) + "\"", false;
  }
  const std::string text = SignedText(sig);
  TEvpMdCtx context(EVP_MD_CTX_new());
  unsigned char der[80];  // a P-256 DER signature is at most 72 bytes
  size_t size = sizeof(der);
  if (!FData->key || !context ||
      EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, FData->key.get()) != 1 ||
      EVP_DigestSign(context.get(), der, &size, reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1 ||
      !RawOf(der, size, sig.signature)) {
    return error = "signing failed", false;
  }
  TPublicKey publicKey;
  if (!PublicKey(publicKey, error) || !VerifyP256(publicKey, text, sig.signature)) {
    return error = "the new signature does not verify", false;
  }
  out = std::move(sig);
  return true;
}

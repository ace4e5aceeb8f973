// Making keys and signing release documents: an operator task, done with
// OpenSSL by the Linux build of the tools. The Windows build has no signer
// (SigningAvailable() is false there and every operation fails with a text
// that says so); the launcher only ever verifies.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "signing/ReleaseSignature.h"

// Private key files are small; anything larger is not one.
constexpr size_t MaxPrivateKeyFileSize = 64 * 1024;

bool SigningAvailable();

// An ECDSA P-256 private key.
class TSigningKey {
public:
  TSigningKey();
  ~TSigningKey();
  TSigningKey(TSigningKey&&) noexcept;
  TSigningKey& operator=(TSigningKey&&) noexcept;

  // A new random key.
  bool Generate(std::string& error);
  // PEM PKCS#8 ("-----BEGIN PRIVATE KEY-----"); only P-256 keys are taken.
  bool FromPem(std::string_view pem, std::string& error);
  bool ToPem(std::string& pem, std::string& error) const;
  // Reads a key file (at most MaxPrivateKeyFileSize bytes).
  bool ReadFile(const std::string& path, std::string& error);
  // Creates the file readable and writable by its owner only (mode 0600 from
  // the start, never widened) and refuses to replace an existing one.
  bool WriteNewFile(const std::string& path, std::string& error) const;

  bool PublicKey(TPublicKey& key, std::string& error) const;
  // The signature of `bytes` as the document `document`; the result is
  // verified before it is returned.
  bool Sign(std::string_view document, std::string_view bytes, uint64_t version, int64_t expires,
            TReleaseSignature& out, std::string& error) const;

private:
  struct TData;
  std::unique_ptr<TData> FData;
};

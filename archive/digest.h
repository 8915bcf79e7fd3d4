// The installer's and the packer's one door to cryptography: hashes, Ed25519 signatures and
// scrypt, all done by libgcrypt. Nothing here is written by hand; this file keeps libgcrypt's
// interface (and its initialisation) out of every other file, so that each system links the same
// calls. Random bytes come from the system (host/system_random.h), not from libgcrypt.
//
// Two hashes serve two purposes. SHA-256 is the integrity block's hash of headers and of every
// entry's bytes: it has to keep up with a stored install, and on a processor with SHA
// instructions it runs at several times the speed of BLAKE2b. BLAKE2b is what minisign's keys
// and signatures are built on: a signature is Ed25519 over the BLAKE2b-512 hash of the message.

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace jex {

constexpr size_t DIGEST_SIZE = 32;  // bytes of a SHA-256 hash
using Digest = std::array<uint8_t, DIGEST_SIZE>;

constexpr size_t ED25519_KEY_SIZE = 32;        // a public key, or the seed of a secret key
constexpr size_t ED25519_SIGNATURE_SIZE = 64;  // bytes
using PublicKeyBytes = std::array<uint8_t, ED25519_KEY_SIZE>;
using SignatureBytes = std::array<uint8_t, ED25519_SIGNATURE_SIZE>;

// A SHA-256 hash taken over bytes given in pieces.
class DigestStream {
 public:
  DigestStream();
  ~DigestStream();
  DigestStream(const DigestStream&) = delete;
  DigestStream& operator=(const DigestStream&) = delete;

  void add(const uint8_t* data, size_t size);
  // The hash of everything added; the stream starts again empty.
  Digest finish();

 private:
  void* handle_;  // libgcrypt's hash handle
};

Digest digest_of(const uint8_t* data, size_t size);

// BLAKE2b-512 taken over bytes given in pieces: what a minisign signature of a whole file signs.
class Blake2bStream {
 public:
  Blake2bStream();
  ~Blake2bStream();
  Blake2bStream(const Blake2bStream&) = delete;
  Blake2bStream& operator=(const Blake2bStream&) = delete;

  void add(const uint8_t* data, size_t size);
  void finish(uint8_t* out64);  // once

 private:
  void* handle_;
};

// BLAKE2b with an output of size bytes (32 or 64) over the two pieces, one after the other.
void blake2b(uint8_t* out, size_t size, const uint8_t* first, size_t first_size,
             const uint8_t* second = nullptr, size_t second_size = 0);

// Pure Ed25519 over message. True when the signature is valid for the key.
bool ed25519_verify(const PublicKeyBytes& key, const uint8_t* message, size_t size,
                    const SignatureBytes& signature);
// False when libgcrypt refuses the seed.
bool ed25519_sign(const uint8_t* seed, const uint8_t* message, size_t size,
                  SignatureBytes& signature);
// A new key pair from the system's random source: the 32-byte seed and its public key. False
// when the system gives no random bytes or libgcrypt refuses the seed.
bool ed25519_generate(uint8_t* seed, PublicKeyBytes& key);
// The public key of a seed. False when libgcrypt refuses the seed.
bool ed25519_public_key(const uint8_t* seed, PublicKeyBytes& key);

// scrypt with r = 8 (the only block size libgcrypt offers, and the one minisign uses). False
// when libgcrypt refuses the parameters or lacks the memory.
bool scrypt(const std::string& password, const uint8_t* salt, size_t salt_size, uint64_t n,
            uint64_t p, uint8_t* out, size_t out_size);

}  // namespace jex

// Signing keys for `jexpack keygen` and `jexpack create --sign`, in minisign's file layout so
// that a publisher's minisign key pair signs JEX archives and a key pair made here signs files
// with minisign. A secret key file is an "untrusted comment:" line and one base64 line:
//
//   "Ed", KDF ("Sc" for scrypt, or two zero bytes: not protected), "B2", 32 bytes of salt,
//   opslimit and memlimit (64-bit little-endian), then 104 bytes: key id (8), the Ed25519
//   secret key (the 32-byte seed and the 32-byte public key) and a BLAKE2b-256 checksum of
//   "Ed", the key id and the secret key. A protected key has those 104 bytes XORed with as
//   many bytes of scrypt over its password and salt.

#pragma once

#include <array>
#include <functional>
#include <string>

#include "archive/integrity.h"
#include "archive/signing_key.h"

namespace jex {

struct SecretKey {
  KeyId id{};
  std::array<uint8_t, ED25519_KEY_SIZE> seed{};
  PublicKey public_key;
};

// Reads a minisign secret key file. ask_password is called only for a protected key. Throws
// PackError when the file is no such key, or the password is wrong.
SecretKey read_secret_key(const std::string& path,
                          const std::function<std::string()>& ask_password);

// A new key pair: NAME.key (mode 0600; protected by password unless it is empty) and NAME.pub.
// Neither file is replaced when it exists. Returns the public key.
PublicKey write_key_pair(const std::string& name, const std::string& password);

// Signs an integrity block with key, as minisign signs a file.
BlockSigner block_signer(const SecretKey& key);

// scrypt's N and p for minisign's opslimit and memlimit (its block size r is always 8), as
// the library minisign uses derives them.
void scrypt_parameters(uint64_t opslimit, uint64_t memlimit, uint64_t& n, uint64_t& p);

}  // namespace jex

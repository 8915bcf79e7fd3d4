// Public keys as minisign writes them, so that a publisher's existing minisign key is what JEX
// trusts. A public key file is an "untrusted comment:" line and one base64 line holding the
// algorithm "Ed", the 8-byte key id and the 32-byte Ed25519 public key. The key id is an
// arbitrary number picked when the key was made; a signature names the key by it.

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/digest.h"

namespace jex {

constexpr size_t KEY_ID_SIZE = 8;
using KeyId = std::array<uint8_t, KEY_ID_SIZE>;

struct PublicKey {
  KeyId id{};
  PublicKeyBytes key{};
};

// The key id as minisign shows it: the 8 bytes read as a little-endian number, in 16 capital
// hexadecimal digits.
std::string key_id_text(const KeyId& id);

// A public key file's text (or its base64 line alone). False when it is not an Ed25519 key in
// minisign's layout.
bool parse_public_key(const std::string& text, PublicKey& key);
// What a file given as a public key holds, so that the message can say what was given instead:
// a public key, the secret key of a pair (NAME.key for NAME.pub), or no minisign key at all.
enum class KeyFileKind { PUBLIC_KEY, SECRET_KEY, NOT_A_KEY };
KeyFileKind classify_key_file(const std::string& text);
// The line that says why a --trust file was not taken: "not a minisign public key", or that it
// is a secret key.
std::string untrusted_key_reason(KeyFileKind kind);

// The file's text, as minisign writes it.
std::string format_public_key(const PublicKey& key);

// Standard base64 with padding, as minisign's files use it. decode skips nothing: false on any
// character outside the alphabet, or on bad padding.
std::string base64_encode(const uint8_t* data, size_t size);
bool base64_decode(const std::string& text, std::vector<uint8_t>& bytes);

}  // namespace jex

// minisign's secret key layout (jexpack_keys.h), its scrypt parameters, and the password
// prompt. The cryptography itself is libgcrypt's, through archive/digest.h.

#include "pack/jexpack_keys.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "archive/archive_format.h"
#include "host/system_random.h"
#include "pack/jexpack_output.h"
#include "pack/jexpack_path.h"
#include "pack/jexpack_text.h"

namespace jex {

namespace {

constexpr size_t SALT_SIZE = 32;
constexpr size_t KEYNUM_SIZE = KEY_ID_SIZE + 64 + 32;  // key id, secret key, checksum
constexpr size_t SECRET_KEY_BYTES = 2 + 2 + 2 + SALT_SIZE + 8 + 8 + KEYNUM_SIZE;
constexpr size_t KEYNUM_AT = SECRET_KEY_BYTES - KEYNUM_SIZE;
// minisign's cost for a new protected key: scrypt with N = 2^20, r = 8, p = 1 (1 GiB).
constexpr uint64_t NEW_KEY_OPSLIMIT = 33554432;
constexpr uint64_t NEW_KEY_MEMLIMIT = 1073741824;
// A key file asking for more than this is refused rather than tried: 4 GiB, or an hour.
constexpr uint64_t MAX_SCRYPT_N = uint64_t{1} << 22;
constexpr uint64_t MAX_SCRYPT_P = 64;

uint64_t read_u64(const uint8_t* p) {
  return static_cast<uint64_t>(read_u32(p)) | static_cast<uint64_t>(read_u32(p + 4)) << 32;
}
void write_u64(uint8_t* p, uint64_t v) {
  write_u32(p, static_cast<uint32_t>(v));
  write_u32(p + 4, static_cast<uint32_t>(v >> 32));
}

// BLAKE2b-256 of "Ed", the key id and the 64-byte secret key, as minisign checks a key.
void key_checksum(const uint8_t* keynum, uint8_t* out) {
  uint8_t input[2 + KEY_ID_SIZE + 64] = {'E', 'd'};
  std::memcpy(input + 2, keynum, KEY_ID_SIZE + 64);
  blake2b(out, 32, input, sizeof input);
}

// The key's 104 bytes XORed with scrypt of the password: this locks and unlocks them.
void apply_password(const std::string& password, const uint8_t* salt, uint64_t opslimit,
                    uint64_t memlimit, uint8_t* keynum, const std::string& path) {
  uint64_t n = 0, p = 0;
  scrypt_parameters(opslimit, memlimit, n, p);
  if (n > MAX_SCRYPT_N || p > MAX_SCRYPT_P) {
    throw PackError(path + ": the key's password would take more than 4 GiB or an hour to check");
  }
  uint8_t stream[KEYNUM_SIZE];
  if (!scrypt(password, salt, SALT_SIZE, n, p, stream, sizeof stream)) {
    throw PackError(path + ": the key's password could not be checked (scrypt failed: out of "
                           "memory?)");
  }
  for (size_t i = 0; i < KEYNUM_SIZE; ++i) keynum[i] ^= stream[i];
}

std::string read_text_file(const std::string& path) {
  std::ifstream in(path_from_utf8(path), std::ios::binary);
  if (!in) throw PackError(path + ": " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The base64 line of a minisign file: the first line that is not a comment.
std::string payload_line(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty() && line.rfind("untrusted comment:", 0) != 0) return line;
  }
  return "";
}

// Whether the seed signs so that the public key verifies: a damaged or mismatched key fails.
bool key_pair_matches(const SecretKey& key) {
  static const uint8_t probe[] = "jexpack key check";
  SignatureBytes signature;
  return ed25519_sign(key.seed.data(), probe, sizeof probe, signature) &&
         ed25519_verify(key.public_key.key, probe, sizeof probe, signature);
}

}  // namespace

void scrypt_parameters(uint64_t opslimit, uint64_t memlimit, uint64_t& n, uint64_t& p) {
  constexpr uint64_t R = 8;
  if (opslimit < 32768) opslimit = 32768;
  // N is the largest power of two not above half the limit that binds: the work when the
  // memory allows more than the work does, else the memory; what work is left goes to p.
  const bool work_binds = opslimit < memlimit / 32;
  const uint64_t most_n = work_binds ? opslimit / (R * 4) : memlimit / (R * 128);
  int log2_n = 1;
  while (log2_n < 63 && (uint64_t{1} << log2_n) <= most_n / 2) ++log2_n;
  n = uint64_t{1} << log2_n;
  if (work_binds) {
    p = 1;
  } else {
    uint64_t most_rp = (opslimit / 4) / n;
    if (most_rp > 0x3FFFFFFF) most_rp = 0x3FFFFFFF;
    p = most_rp / R;
  }
}

SecretKey read_secret_key(const std::string& path,
                          const std::function<std::string()>& ask_password) {
  std::vector<uint8_t> bytes;
  if (!base64_decode(payload_line(read_text_file(path)), bytes) ||
      bytes.size() != SECRET_KEY_BYTES || bytes[0] != 'E' || bytes[1] != 'd' || bytes[4] != 'B' ||
      bytes[5] != '2') {
    throw PackError(path + ": not a minisign secret key (Ed25519)");
  }
  uint8_t* keynum = bytes.data() + KEYNUM_AT;
  const bool is_protected = bytes[2] == 'S' && bytes[3] == 'c';
  if (!is_protected && (bytes[2] != 0 || bytes[3] != 0)) {
    throw PackError(path + ": the key is protected in a way jexpack does not know");
  }
  if (is_protected) {
    apply_password(ask_password(), bytes.data() + 6, read_u64(bytes.data() + 38),
                   read_u64(bytes.data() + 46), keynum, path);
    uint8_t checksum[32];
    key_checksum(keynum, checksum);
    if (std::memcmp(checksum, keynum + KEY_ID_SIZE + 64, 32) != 0) {
      throw PackError(path + ": wrong password");
    }
  }
  SecretKey key;
  std::memcpy(key.id.data(), keynum, KEY_ID_SIZE);
  std::memcpy(key.seed.data(), keynum + KEY_ID_SIZE, ED25519_KEY_SIZE);
  key.public_key.id = key.id;
  std::memcpy(key.public_key.key.data(), keynum + KEY_ID_SIZE + 32, ED25519_KEY_SIZE);
  std::memset(keynum, 0, KEYNUM_SIZE);
  // An unprotected key carries no checksum that minisign keeps; its two halves must agree.
  if (!key_pair_matches(key)) throw PackError(path + ": the secret key is damaged");
  return key;
}

PublicKey write_key_pair(const std::string& name, const std::string& password) {
  static const char NO_RANDOM[] = "making a key pair failed: the system gave no random bytes";
  SecretKey key;
  if (!ed25519_generate(key.seed.data(), key.public_key.key) ||
      !system_random(key.id.data(), key.id.size())) {
    throw PackError(NO_RANDOM);
  }
  key.public_key.id = key.id;

  uint8_t bytes[SECRET_KEY_BYTES] = {'E', 'd', 0, 0, 'B', '2'};
  uint8_t* keynum = bytes + KEYNUM_AT;
  std::memcpy(keynum, key.id.data(), KEY_ID_SIZE);
  std::memcpy(keynum + KEY_ID_SIZE, key.seed.data(), ED25519_KEY_SIZE);
  std::memcpy(keynum + KEY_ID_SIZE + 32, key.public_key.key.data(), ED25519_KEY_SIZE);
  key_checksum(keynum, keynum + KEY_ID_SIZE + 64);
  std::string comment = "untrusted comment: minisign secret key";
  if (!password.empty()) {
    bytes[2] = 'S';
    bytes[3] = 'c';
    if (!system_random(bytes + 6, SALT_SIZE)) {
      throw PackError(NO_RANDOM);
    }
    write_u64(bytes + 38, NEW_KEY_OPSLIMIT);
    write_u64(bytes + 46, NEW_KEY_MEMLIMIT);
    apply_password(password, bytes + 6, NEW_KEY_OPSLIMIT, NEW_KEY_MEMLIMIT, keynum, name);
    comment = "untrusted comment: minisign encrypted secret key";
  }
  const std::string secret_path = name + ".key";
  const std::string public_path = name + ".pub";
  std::error_code unknown;
  if (std::filesystem::exists(path_from_utf8(public_path), unknown)) {
    throw PackError(public_path + ": already exists; jexpack replaces no key");
  }
  write_new_file(secret_path, comment + "\n" + base64_encode(bytes, sizeof bytes) + "\n", 0600);
  std::memset(bytes, 0, sizeof bytes);
  try {
    write_new_file(public_path, format_public_key(key.public_key), 0644);
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(path_from_utf8(secret_path), ignored);
    throw;
  }
  return key.public_key;
}

BlockSigner block_signer(const SecretKey& key) {
  return [key](const uint8_t* data, size_t size, BlockSignature& out) {
    uint8_t message[64];
    signature_message(data, size, message);
    out.key_id = key.id;
    return ed25519_sign(key.seed.data(), message, sizeof message, out.signature);
  };
}

}  // namespace jex

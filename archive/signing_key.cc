// minisign's public key layout and the base64 its files are written in.

#include "archive/signing_key.h"

#include <cstring>

namespace jex {

namespace {

// Converts between minisign's text form of an Ed25519 public key and the raw id and key bytes, and
// tells a public key file from a secret one. Reading goes through decode_payload, which picks the
// payload line and hands it to base64_decode; its callers then check the length and the two
// leading algorithm bytes. Writing goes the other way, from format_public_key through
// base64_encode. No state is kept between calls.
constexpr char BASE64_ALPHABET[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char COMMENT_PREFIX[] = "untrusted comment:";
constexpr size_t PUBLIC_KEY_BYTES = 2 + KEY_ID_SIZE + ED25519_KEY_SIZE;

int base64_value(char c) {
  // strchr also finds the string's terminating zero, so without this test '\0' would get the value
  // 64, which does not fit in 6 bits.
  const char* found = c == '\0' ? nullptr : std::strchr(BASE64_ALPHABET, c);
  return found == nullptr ? -1 : static_cast<int>(found - BASE64_ALPHABET);
}

}  // namespace

std::string key_id_text(const KeyId& id) {
  static const char HEX[] = "0123456789ABCDEF";
  std::string text;
  // The last byte holds the highest digits, so the loop runs down: bytes 01 02 ... 08 give
  // "0807060504030201". The test comes before the decrement, which lets the unsigned index end at
  // 0.
  for (size_t i = KEY_ID_SIZE; i-- > 0;) {
    text += HEX[id[i] >> 4];
    text += HEX[id[i] & 15];
  }
  return text;
}

std::string base64_encode(const uint8_t* data, size_t size) {
  std::string text;
  for (size_t i = 0; i < size; i += 3) {
    // Missing bytes count as zero: the single byte 0x4D makes the group 0x4D0000, whose first two
    // values 19 and 16 give "TQ==".
    const uint32_t group = (static_cast<uint32_t>(data[i]) << 16) |
                           (i + 1 < size ? static_cast<uint32_t>(data[i + 1]) << 8 : 0) |
                           (i + 2 < size ? data[i + 2] : 0);
    text += BASE64_ALPHABET[(group >> 18) & 63];
    text += BASE64_ALPHABET[(group >> 12) & 63];
    text += i + 1 < size ? BASE64_ALPHABET[(group >> 6) & 63] : '=';
    text += i + 2 < size ? BASE64_ALPHABET[group & 63] : '=';
  }
  return text;
}

// Empty text decodes to no bytes and returns true. On false, bytes may still hold the groups
// decoded before the bad one.
bool base64_decode(const std::string& text, std::vector<uint8_t>& bytes) {
  bytes.clear();
  if (text.size() % 4 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int values[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // An '=' anywhere else falls through to base64_value, which has no value for it, and fails
      // the decode.
      if (c == '=' && last && k >= 2) {
        ++padding;
        values[k] = 0;
        continue;
      }
      if (padding > 0) return false;  // data after padding
      values[k] = base64_value(c);
      if (values[k] < 0) return false;
    }
    const uint32_t group = static_cast<uint32_t>(values[0] << 18 | values[1] << 12 |
                                                 values[2] << 6 | values[3]);
    bytes.push_back(static_cast<uint8_t>(group >> 16));
    if (padding < 2) bytes.push_back(static_cast<uint8_t>(group >> 8));
    if (padding < 1) bytes.push_back(static_cast<uint8_t>(group));
  }
  return true;
}

namespace {

// minisign's secret key file decodes to this many bytes: algorithms, scrypt salt and limits,
// and the key id, key pair and checksum.
constexpr size_t SECRET_KEY_FILE_BYTES = 2 + 2 + 2 + 32 + 8 + 8 + KEY_ID_SIZE + 64 + 32;

// The first line that is not the comment, decoded; surrounding blanks and a CR are ignored.
// False when there is none or it is no base64.
bool decode_payload(const std::string& text, std::vector<uint8_t>& bytes) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // For a last line without a newline this passes the text's size, which ends the loop.
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
      line.pop_back();
    }
    size_t first = 0;
    while (first < line.size() && (line[first] == ' ' || line[first] == '\t')) ++first;
    line.erase(0, first);
    if (line.empty() || line.compare(0, sizeof COMMENT_PREFIX - 1, COMMENT_PREFIX) == 0) continue;
    return base64_decode(line, bytes);
  }
  return false;
}

}  // namespace

bool parse_public_key(const std::string& text, PublicKey& key) {
  std::vector<uint8_t> bytes;
  // The length is tested first, so that bytes[0] and bytes[1] exist; key is written only once
  // every check has passed.
  if (!decode_payload(text, bytes) || bytes.size() != PUBLIC_KEY_BYTES || bytes[0] != 'E' ||
      bytes[1] != 'd') {
    return false;
  }
  std::memcpy(key.id.data(), bytes.data() + 2, KEY_ID_SIZE);
  std::memcpy(key.key.data(), bytes.data() + 2 + KEY_ID_SIZE, ED25519_KEY_SIZE);
  return true;
}

KeyFileKind classify_key_file(const std::string& text) {
  PublicKey key;
  if (parse_public_key(text, key)) return KeyFileKind::PUBLIC_KEY;
  std::vector<uint8_t> bytes;
  // Both kinds begin with "Ed", so the length tells them apart: 158 bytes here against 42 for a
  // public key.
  if (decode_payload(text, bytes) && bytes.size() == SECRET_KEY_FILE_BYTES && bytes[0] == 'E' &&
      bytes[1] == 'd') {
    return KeyFileKind::SECRET_KEY;
  }
  return KeyFileKind::NOT_A_KEY;
}

std::string untrusted_key_reason(KeyFileKind kind) {
  if (kind == KeyFileKind::SECRET_KEY) {
    return "a secret key, not a public key: give the .pub file of its pair (and keep this one "
           "to yourself)";
  }
  return "not a minisign public key";
}

std::string format_public_key(const PublicKey& key) {
  uint8_t bytes[PUBLIC_KEY_BYTES] = {'E', 'd'};
  std::memcpy(bytes + 2, key.id.data(), KEY_ID_SIZE);
  std::memcpy(bytes + 2 + KEY_ID_SIZE, key.key.data(), ED25519_KEY_SIZE);
  // The 42 bytes become 56 characters without padding, and parse_public_key skips the comment line
  // by its prefix.
  return "untrusted comment: minisign public key " + key_id_text(key.id) + "\n" +
         base64_encode(bytes, sizeof bytes) + "\n";
}

}  // namespace jex

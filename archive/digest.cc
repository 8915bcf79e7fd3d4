// libgcrypt behind the narrow interface of digest.h. libgcrypt must be initialised once before
// any other call; every function here goes through ready() first. Secure memory is not used:
// the installer holds no secrets, and the packer holds a secret key only for one signature.

#include "archive/digest.h"

#include <gcrypt.h>

#include <algorithm>
#include <cassert>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host/system_random.h"

namespace jex {

namespace {

// libgcrypt's notes are advice to a system's administrator, not to the user; its errors say why
// it is about to end the process, and are kept.
void log_errors_only(void* /*opaque*/, int level, const char* format, va_list arguments) {
  if (level < GCRY_LOG_ERROR || level == GCRY_LOG_DEBUG) return;
  std::vfprintf(stderr, format, arguments);
}

void ready() {
  static const bool done = [] {
    gcry_set_log_handler(log_errors_only, nullptr);
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  (void)done;
}

// Releases an S-expression when it goes out of scope.
struct Sexp {
  gcry_sexp_t value = nullptr;
  ~Sexp() { gcry_sexp_release(value); }
};

// The bytes of the token's first value, exactly size of them, or false.
bool token_bytes(gcry_sexp_t list, const char* token, uint8_t* out, size_t size) {
  Sexp found{gcry_sexp_find_token(list, token, 0)};
  if (found.value == nullptr) return false;
  size_t length = 0;
  const char* data = gcry_sexp_nth_data(found.value, 1, &length);
  if (data == nullptr) return false;
  // A public point may come with the 0x40 prefix of its compressed form.
  if (length == size + 1 && static_cast<uint8_t>(data[0]) == 0x40) {
    ++data;
    --length;
  }
  if (length != size) return false;
  std::memcpy(out, data, size);
  return true;
}

// The signed data: Ed25519 in its pure form takes the message itself.
bool data_sexp(Sexp& data, const uint8_t* message, size_t size) {
  return gcry_sexp_build(&data.value, nullptr, "(data(flags eddsa)(hash-algo sha512)(value %b))",
                         static_cast<int>(size), message) == 0;
}

// The secret key of a 32-byte seed, as libgcrypt takes it for signing and for its public key.
bool secret_key_sexp(Sexp& key, const uint8_t* seed) {
  return gcry_sexp_build(&key.value, nullptr,
                         "(private-key(ecc(curve Ed25519)(flags eddsa)(d %b)))",
                         static_cast<int>(ED25519_KEY_SIZE), seed) == 0;
}

}  // namespace

DigestStream::DigestStream() {
  ready();
  gcry_md_hd_t handle = nullptr;
  const gcry_error_t error = gcry_md_open(&handle, GCRY_MD_SHA256, 0);
  assert(error == 0);
  (void)error;
  handle_ = handle;
}

DigestStream::~DigestStream() { gcry_md_close(static_cast<gcry_md_hd_t>(handle_)); }

void DigestStream::add(const uint8_t* data, size_t size) {
  gcry_md_write(static_cast<gcry_md_hd_t>(handle_), data, size);
}

Digest DigestStream::finish() {
  const auto handle = static_cast<gcry_md_hd_t>(handle_);
  Digest digest;
  std::memcpy(digest.data(), gcry_md_read(handle, GCRY_MD_SHA256), DIGEST_SIZE);
  gcry_md_reset(handle);
  return digest;
}

Blake2bStream::Blake2bStream() {
  ready();
  gcry_md_hd_t handle = nullptr;
  const gcry_error_t error = gcry_md_open(&handle, GCRY_MD_BLAKE2B_512, 0);
  assert(error == 0);
  (void)error;
  handle_ = handle;
}

Blake2bStream::~Blake2bStream() { gcry_md_close(static_cast<gcry_md_hd_t>(handle_)); }

void Blake2bStream::add(const uint8_t* data, size_t size) {
  gcry_md_write(static_cast<gcry_md_hd_t>(handle_), data, size);
}

void Blake2bStream::finish(uint8_t* out64) {
  std::memcpy(out64, gcry_md_read(static_cast<gcry_md_hd_t>(handle_), GCRY_MD_BLAKE2B_512), 64);
}

Digest digest_of(const uint8_t* data, size_t size) {
  ready();
  Digest digest;
  gcry_md_hash_buffer(GCRY_MD_SHA256, digest.data(), data, size);
  return digest;
}

void blake2b(uint8_t* out, size_t size, const uint8_t* first, size_t first_size,
             const uint8_t* second, size_t second_size) {
  ready();
  assert(size == 32 || size == 64);
  gcry_md_hd_t handle = nullptr;
  gcry_md_open(&handle, size == 32 ? GCRY_MD_BLAKE2B_256 : GCRY_MD_BLAKE2B_512, 0);
  gcry_md_write(handle, first, first_size);
  if (second_size > 0) gcry_md_write(handle, second, second_size);
  std::memcpy(out, gcry_md_read(handle, 0), size);
  gcry_md_close(handle);
}

bool ed25519_verify(const PublicKeyBytes& key, const uint8_t* message, size_t size,
                    const SignatureBytes& signature) {
  ready();
  Sexp public_key, signature_value, data;
  if (gcry_sexp_build(&public_key.value, nullptr,
                      "(public-key(ecc(curve Ed25519)(flags eddsa)(q %b)))",
                      static_cast<int>(key.size()), key.data()) != 0 ||
      gcry_sexp_build(&signature_value.value, nullptr, "(sig-val(eddsa(r %b)(s %b)))", 32,
                      signature.data(), 32, signature.data() + 32) != 0 ||
      !data_sexp(data, message, size)) {
    return false;
  }
  return gcry_pk_verify(signature_value.value, data.value, public_key.value) == 0;
}

bool ed25519_sign(const uint8_t* seed, const uint8_t* message, size_t size,
                  SignatureBytes& signature) {
  ready();
  Sexp secret_key, data, result;
  if (!secret_key_sexp(secret_key, seed) || !data_sexp(data, message, size) ||
      gcry_pk_sign(&result.value, data.value, secret_key.value) != 0) {
    return false;
  }
  return token_bytes(result.value, "r", signature.data(), 32) &&
         token_bytes(result.value, "s", signature.data() + 32, 32);
}

bool ed25519_generate(uint8_t* seed, PublicKeyBytes& key) {
  // An Ed25519 secret key is any 32 random bytes; libgcrypt's own key generation would draw
  // them from its generator, which this file does not use (host/system_random.h says why).
  return system_random(seed, ED25519_KEY_SIZE) && ed25519_public_key(seed, key);
}

bool ed25519_public_key(const uint8_t* seed, PublicKeyBytes& key) {
  ready();
  Sexp secret_key;
  gcry_ctx_t context = nullptr;
  if (!secret_key_sexp(secret_key, seed) ||
      gcry_mpi_ec_new(&context, secret_key.value, nullptr) != 0) {
    return false;
  }
  // The point in the encoding of RFC 8032, made from the seed.
  gcry_mpi_t point = gcry_mpi_ec_get_mpi("q@eddsa", context, 1);
  unsigned int bits = 0;
  const void* encoded = point != nullptr ? gcry_mpi_get_opaque(point, &bits) : nullptr;
  const bool found = encoded != nullptr && bits == 8 * ED25519_KEY_SIZE;
  if (found) std::memcpy(key.data(), encoded, ED25519_KEY_SIZE);
  gcry_mpi_release(point);
  gcry_ctx_release(context);
  return found;
}

bool scrypt(const std::string& password, const uint8_t* salt, size_t salt_size, uint64_t n,
            uint64_t p, uint8_t* out, size_t out_size) {
  ready();
  // libgcrypt takes scrypt's N as the sub-algorithm and p as the iteration count.
  if (n > static_cast<uint64_t>(INT32_MAX) || p > static_cast<uint64_t>(INT32_MAX)) return false;
  return gcry_kdf_derive(password.data(), password.size(), GCRY_KDF_SCRYPT, static_cast<int>(n),
                         salt, salt_size, static_cast<unsigned long>(p), out_size, out) == 0;
}

}  // namespace jex

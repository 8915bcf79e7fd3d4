// minisign's signature file: an untrusted comment line; the base64 of the algorithm "ED"
// (Ed25519 over the BLAKE2b-512 hash of the file), the key id and the signature; the trusted
// comment line; and the base64 of the global signature, Ed25519 over the signature and the
// trusted comment's text, which binds the comment to the file's signature. Ed25519 is
// deterministic, and no time is in the comment, so the same file signs to the same text.

#include "pack/jexpack_sfx.h"

#include <filesystem>

#include "archive/digest.h"
#include "archive/signing_key.h"
#include "pack/jexpack_output.h"
#include "pack/jexpack_text.h"

namespace jex {

namespace {

std::vector<uint8_t> read_whole(const std::string& path) {
  SourceFile file(path);
  std::vector<uint8_t> bytes(static_cast<size_t>(file.size()));
  file.read(bytes.data(), bytes.size());
  return bytes;
}

}  // namespace

std::vector<uint8_t> read_stub(const std::string& system, const std::string& given,
                               const std::string& installed_dir) {
  if (system != "linux" && system != "windows") {
    throw PackError("--sfx " + system + ": give linux or windows");
  }
  if (!given.empty()) return read_whole(given);
  const std::string name = system == "linux" ? STUB_LINUX : STUB_WINDOWS;
  std::vector<std::filesystem::path> places;
  const std::string here = program_directory();
  if (!here.empty()) {
    places.push_back(std::filesystem::path(here) / name);
    places.push_back(std::filesystem::path(here) / ".." / "lib" / "jex" / name);
  }
  places.push_back(std::filesystem::path(installed_dir) / name);
  std::string looked;
  for (const std::filesystem::path& place : places) {
    std::error_code error;
    if (std::filesystem::is_regular_file(place, error)) return read_whole(place.string());
    looked += (looked.empty() ? "" : ", ") + place.lexically_normal().string();
  }
  throw PackError("no " + system + " program for the installer: none at " + looked +
                  "; give one with --stub");
}

std::string sfx_output_name(const std::string& system) {
  return system == "windows" ? "SETUP.EXE" : "SETUP";
}

std::string minisig_text(const SecretKey& key, const std::string& file_name,
                         const std::function<size_t(uint64_t, uint8_t*, size_t)>& read,
                         uint64_t size) {
  Blake2bStream hash;
  std::vector<uint8_t> buffer(1 << 20);
  for (uint64_t done = 0; done < size;) {
    const size_t part = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size - done));
    const size_t got = read(done, buffer.data(), part);
    if (got != part) throw PackError(file_name + ": the file ended while it was signed");
    hash.add(buffer.data(), got);
    done += got;
  }
  uint8_t message[64];
  hash.finish(message);
  SignatureBytes signature;
  if (!ed25519_sign(key.seed.data(), message, sizeof message, signature)) {
    throw PackError("the key can't sign");
  }
  std::vector<uint8_t> line = {'E', 'D'};
  line.insert(line.end(), key.id.begin(), key.id.end());
  line.insert(line.end(), signature.begin(), signature.end());

  const std::string comment = "file:" + file_name;
  std::vector<uint8_t> global_message(signature.begin(), signature.end());
  global_message.insert(global_message.end(), comment.begin(), comment.end());
  SignatureBytes global;
  if (!ed25519_sign(key.seed.data(), global_message.data(), global_message.size(), global)) {
    throw PackError("the key can't sign");
  }
  return "untrusted comment: signature from jexpack secret key " + key_id_text(key.id) + "\n" +
         base64_encode(line.data(), line.size()) + "\ntrusted comment: " + comment + "\n" +
         base64_encode(global.data(), global.size()) + "\n";
}

}  // namespace jex

// What jexpack puts around an archive: the program of a self-extracting installer before it,
// and a detached minisign signature of the whole file beside it.

#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pack/jexpack_keys.h"

namespace jex {

// The stub file names, in the library directory (lib/jex/) and beside jexpack in the build.
constexpr char STUB_LINUX[] = "sfx-linux";
constexpr char STUB_WINDOWS[] = "sfx-windows.exe";

// The program for --sfx system ("linux" or "windows"): the file given (--stub), or else the
// stub beside the running jexpack (in the build tree), in ../lib/jex/ from it (installed
// anywhere) or in installed_dir. Throws PackError naming the places looked in when none is
// there, or when the system is neither.
std::vector<uint8_t> read_stub(const std::string& system, const std::string& given,
                               const std::string& installed_dir);

// The default output name of a self-extracting installer for the system.
std::string sfx_output_name(const std::string& system);

// The text of NAME.minisig for a file of size bytes read through read: minisign's prehashed
// signature (BLAKE2b-512 of the file) and the trusted comment "file:NAME", signed with key, so
// that `minisign -Vm NAME -p KEY.pub` checks it.
std::string minisig_text(const SecretKey& key, const std::string& file_name,
                         const std::function<size_t(uint64_t, uint8_t*, size_t)>& read,
                         uint64_t size);

}  // namespace jex

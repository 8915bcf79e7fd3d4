// The integrity block in whole runs: archives made by the packer's library, installed through
// the test host. A damaged entry being replaced stops the run before anything is written, the
// probe included, and every old file stays (new files, written while they are checked, are
// tests/staging_test.cc's); damaged headers and untrusted signatures stop the run before the
// plan; bytes after the data area that are no valid block are said, and refused with --trust.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "control/run.h"
#include "host/system_random.h"
#include "pack/jexpack_build.h"
#include "pack/jexpack_keys.h"
#include "tests/support/archive_reader.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

namespace jex {
namespace {

// Packs a two-entry archive in memory, alters or re-signs its bytes, and runs the whole program on
// it. pack builds the archive, install runs it on a fresh host that already holds old versions of
// both files, and the Outcome it returns is checked against OLD_FILES, NEW_FILES or another
// Outcome. read_archive_bytes supplies the offsets that split an archive into headers, data area
// and block, so that a test can aim at one of them. Runs share no host, as install makes its own.
const std::string README = "Read me first.\r\n" + std::string(150, 'r') + "\r\n";
const std::string OLD_README = "the old readme";
const std::string OLD_PROGRAM = "the old program";

// Writes 300 lines whose numbers start to repeat after 101 lines: i = 0, 1, 2, 3 give 0, 37, 74
// and 10. The repeats leave something to compress, and with no randomness separate calls return
// equal text, which NEW_FILES relies on.
std::string program_text() {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "line " + std::to_string(i * 37 % 101) + "\n";
  return text;
}

// README.TXT stored, PROGRAM.DAT compressed, both replacing files already there.
std::vector<uint8_t> pack(const PackOptions& options) {
  TempDir dir;
  PackRecipe recipe;
  recipe.title = "INTEGRITY";
  recipe.default_dir = "\\APP\\";
  // The stamp has to be a constant: one test cuts a packed archive at the length of another, which
  // works only if both packs agree up to the end of the data area.
  recipe.stamp = DosStamp{0x53C0, 0x18CF};
  EntryRecipe readme;
  readme.source = dir.write("readme.txt", README);
  readme.compression = Compression::STORED;
  readme.mode = MODE_REPLACE;
  EntryRecipe program;
  program.source = dir.write("program.dat", program_text());
  program.compression = Compression::COMPRESSED;
  program.mode = MODE_REPLACE;
  // README.TXT must stay first. Tests take the lower part of the data area and the first entry
  // header to be its own.
  recipe.entries = {readme, program};
  return pack_to_memory(recipe, options);
}

struct Outcome {
  int status = 0;
  std::string output;
  std::string errors;
  std::map<std::string, std::string> files;  // in C:\APP
  bool temporaries_left = false;
  bool opened_in_target = false;  // any file in C:\APP was opened to be written (or probed)
  bool operator==(const Outcome&) const = default;
};

Outcome install(const std::vector<uint8_t>& archive, const std::vector<std::string>& keys = {},
                const std::map<std::string, std::string>& key_files = {},
                const char* option = nullptr) {
  TestHost host;
  host.add_file("C:\\SETUP.JEX", archive);
  host.add_file("C:\\APP\\README.TXT", OLD_README);
  host.add_file("C:\\APP\\PROGRAM.DAT", OLD_PROGRAM);
  for (const auto& [path, text] : key_files) host.add_file(path, text);
  host.type("Y");
  std::vector<std::string> args = {"jex"};
  for (const std::string& key : keys) {
    args.push_back("--trust");
    args.push_back(key);
  }
  if (option != nullptr) args.push_back(option);
  args.push_back("SETUP");
  Outcome outcome;
  outcome.status = run_program(host, args);
  outcome.output = host.output;
  outcome.errors = host.errors;
  for (const auto& [key, file] : host.files) {
    if (key.rfind("C:\\APP\\", 0) == 0) {
      outcome.files[key.substr(7)] = std::string(file.data.begin(), file.data.end());
    }
  }
  outcome.temporaries_left = !host.temporaries().empty();
  for (const auto& [key, count] : host.open_count) {
    // The plan opens the old files to read their stamps; anything else opened there is written.
    if (key.rfind("C:\\APP\\", 0) == 0 && key != "C:\\APP\\README.TXT" &&
        key != "C:\\APP\\PROGRAM.DAT") {
      outcome.opened_in_target = true;
    }
  }
  return outcome;
}

// Both maps copy the strings above while static objects are initialised, which happens in order of
// definition. They must stay below README, OLD_README and OLD_PROGRAM, or they would copy strings
// not yet constructed.
const std::map<std::string, std::string> OLD_FILES = {{"PROGRAM.DAT", OLD_PROGRAM},
                                                      {"README.TXT", OLD_README}};
const std::map<std::string, std::string> NEW_FILES = {{"PROGRAM.DAT", program_text()},
                                                      {"README.TXT", README}};

TEST(integrity, a_sound_archive_installs_and_says_nothing_new) {
  const std::vector<uint8_t> with_block = pack({});
  PackOptions bare;
  bare.integrity = false;
  const Outcome checked = install(with_block);
  EXPECT_EQ(0, checked.status) << checked.output;
  EXPECT_EQ(NEW_FILES, checked.files);
  EXPECT_EQ(install(pack(bare)).output, checked.output);
}

TEST(integrity, every_flipped_data_byte_stops_the_run_before_anything_is_written) {
  const std::vector<uint8_t> archive = pack({});
  const ReadArchive read = read_archive_bytes(archive);
  ASSERT_TRUE(read.block.present);
  ASSERT_EQ(2u, read.entries.size());
  ASSERT_EQ(1u, read.block.stored_hashes.size());  // PROGRAM.DAT's stream
  const std::string names[] = {"README.TXT", "PROGRAM.DAT"};
  for (uint64_t at = read.data_start; at < read.end_of_data; ++at) {
    for (const uint8_t flip : {0x01, 0x80}) {
      SCOPED_TRACE("byte " + std::to_string(at) + " xor " + std::to_string(flip));
      std::vector<uint8_t> damaged = archive;
      damaged[at] ^= flip;
      const size_t hit = at < read.entries[1].data_offset ? 0 : 1;
      const Outcome outcome = install(damaged);
      // The stream's own hash sees even a flip in its padding bits, which decode to nothing.
      EXPECT_EQ(EXIT_ARCHIVE, outcome.status);
      EXPECT_NE(std::string::npos,
                outcome.output.find("Archive SETUP.JEX is damaged: the data of entry " +
                                    names[hit] + " do not match its hash\n"))
          << outcome.output;
      EXPECT_EQ("jex: SETUP.JEX: damaged: the data of entry " + names[hit] +
                    " do not match its hash; nothing installed\n",
                outcome.errors);
      EXPECT_EQ(OLD_FILES, outcome.files);
      EXPECT_FALSE(outcome.opened_in_target) << "not even the probe";
      EXPECT_FALSE(outcome.temporaries_left);
    }
  }
}

// A writer that changes the archive once it has been checked, as the first file is made: the
// check while writing still keeps the changed entry out, and the old file stays.
TEST(integrity, a_byte_changed_after_the_check_is_still_never_installed) {
  class ChangingHost : public TestHost {
   public:
    uint64_t at = 0;
    bool changed = false;
    std::unique_ptr<FileHandle> create_temporary(const std::string& path) override {
      if (!changed) {
        files[key("C:\\SETUP.JEX")].data[at] ^= 0x40;
        changed = true;
      }
      return TestHost::create_temporary(path);
    }
  };
  const std::vector<uint8_t> archive = pack({});
  const ReadArchive read = read_archive_bytes(archive);
  const std::string names[] = {"README.TXT", "PROGRAM.DAT"};
  for (size_t hit = 0; hit < 2; ++hit) {
    SCOPED_TRACE(names[hit]);
    ChangingHost host;
    host.at = read.entries[hit].data_offset + 5;
    host.add_file("C:\\SETUP.JEX", archive);
    host.add_file("C:\\APP\\README.TXT", OLD_README);
    host.add_file("C:\\APP\\PROGRAM.DAT", OLD_PROGRAM);
    host.type("Y");
    const int status = run_program(host, {"jex", "SETUP"});
    EXPECT_TRUE(host.changed);
    // The stored entry is read after the change and refused. The compressed one may come from
    // what the archive's stream read before the change (the whole of this small archive): then
    // the bytes installed are the ones checked. Never the changed ones.
    const std::string& old_file = hit == 0 ? OLD_README : OLD_PROGRAM;
    const std::string& new_file = hit == 0 ? README : program_text();
    const std::string installed = host.file_text("C:\\APP\\" + names[hit]);
    if (hit == 0 || status != 0) {
      EXPECT_EQ(EXIT_ENTRY_FAILED, status) << host.output;
      EXPECT_NE(std::string::npos, host.output.find("Entry " + names[hit] + " is damaged"))
          << host.output;
      EXPECT_EQ(old_file, installed);
    } else {
      EXPECT_EQ(new_file, installed);
    }
    EXPECT_EQ(hit == 0 ? program_text() : README,
              host.file_text("C:\\APP\\" + names[1 - hit]));
    EXPECT_TRUE(host.temporaries().empty());
  }
}

TEST(integrity, every_flipped_header_byte_stops_the_run_before_the_plan) {
  const std::vector<uint8_t> archive = pack({});
  const ReadArchive read = read_archive_bytes(archive);
  // A flip may hit a length or the end of a string as well as plain text, so the headers can
  // become unreadable or merely different. The loop therefore demands the status and leaves the
  // wording open.
  for (uint64_t at = 0; at < read.data_start; ++at) {
    SCOPED_TRACE("byte " + std::to_string(at));
    std::vector<uint8_t> damaged = archive;
    damaged[at] ^= 0x01;
    const Outcome outcome = install(damaged);
    EXPECT_EQ(EXIT_ARCHIVE, outcome.status) << outcome.output;
    EXPECT_EQ(std::string::npos, outcome.output.find("Action  Filename.ext")) << outcome.output;
    EXPECT_EQ(OLD_FILES, outcome.files);
  }
  std::vector<uint8_t> title = archive;
  // Byte 2 is the first letter of the title, so INTEGRITY becomes XNTEGRITY. No length changes and
  // the headers still parse, which leaves the header hash to object, so its exact message can be
  // demanded.
  title[2] = 'X';
  EXPECT_NE(std::string::npos,
            install(title).output.find(
                "Archive SETUP.JEX is damaged: its headers do not match its integrity block\n"));
}

// A key pair as jexpack keygen makes it, in memory.
struct KeyPair {
  SecretKey secret;
  std::string public_file;
};

KeyPair make_key() {
  KeyPair pair;
  EXPECT_TRUE(ed25519_generate(pair.secret.seed.data(), pair.secret.public_key.key));
  EXPECT_TRUE(system_random(pair.secret.id.data(), KEY_ID_SIZE));
  pair.secret.public_key.id = pair.secret.id;
  pair.public_file = format_public_key(pair.secret.public_key);
  return pair;
}

TEST(integrity, trust_installs_only_what_a_trusted_key_signed) {
  const KeyPair publisher = make_key();
  const KeyPair stranger = make_key();
  const std::string id = key_id_text(publisher.secret.id);
  PackOptions signing;
  signing.sign = block_signer(publisher.secret);
  const std::vector<uint8_t> signed_archive = pack(signing);
  PackOptions by_stranger;
  by_stranger.sign = block_signer(stranger.secret);
  PackOptions bare;
  bare.integrity = false;

  // The title changed, and the block's header hash made again to fit: only the signature can
  // tell.
  const ReadArchive read = read_archive_bytes(signed_archive);
  std::vector<uint8_t> retitled = signed_archive;
  retitled[2] = 'X';
  // The digest covers everything before the data area, and the block keeps it 12 bytes after its
  // own start. Without this step the header hash would already betray the change, and the case
  // could not show that the signature catches it.
  const Digest rehashed = digest_of(retitled.data(), read.data_start);
  std::copy(rehashed.begin(), rehashed.end(),
            retitled.begin() + static_cast<long>(read.end_of_data + 12));
  // An entry's flags changed (stored becomes prompt), likewise.
  std::vector<uint8_t> remoded = signed_archive;
  // Flips bits 2 and 3 of a byte in README.TXT's entry header. That header also lies before
  // data_start, so the digest must be remade here too.
  remoded[read.first_entry_pos + 26] ^= 0x0C;
  const Digest remoded_hash = digest_of(remoded.data(), read.data_start);
  std::copy(remoded_hash.begin(), remoded_hash.end(),
            remoded.begin() + static_cast<long>(read.end_of_data + 12));

  // Both files are on the host in every case, so --trust alone decides which key counts. The
  // two-key case names the stranger's first, so the run has to go on past a key that does not
  // match.
  const std::map<std::string, std::string> KEYS = {{"C:\\PUBLISH.PUB", publisher.public_file},
                                                   {"C:\\STRANGE.PUB", stranger.public_file}};
  const struct {
    const char* what;
    std::vector<uint8_t> archive;
    std::vector<std::string> trusted;
    int status;
    std::string line;
  } CASES[] = {
      {"signed by the trusted key", signed_archive, {"C:\\PUBLISH.PUB"}, EXIT_OK,
       "Installing INTEGRITY\nSigned by trusted key " + id + "\n\n"},
      {"signed by one of two trusted keys", signed_archive,
       {"C:\\STRANGE.PUB", "C:\\PUBLISH.PUB"}, EXIT_OK, "Signed by trusted key " + id + "\n"},
      {"signed by another key", pack(by_stranger), {"C:\\PUBLISH.PUB"}, EXIT_ARCHIVE,
       "Archive SETUP.JEX is refused: it is signed by key " + key_id_text(stranger.secret.id) +
           ", which is not trusted\n"},
      {"a block without a signature", pack({}), {"C:\\PUBLISH.PUB"}, EXIT_ARCHIVE,
       "Archive SETUP.JEX is refused: it is not signed"},
      {"no block at all", pack(bare), {"C:\\PUBLISH.PUB"}, EXIT_ARCHIVE,
       "Archive SETUP.JEX is refused: it is not signed"},
      {"the title changed", retitled, {"C:\\PUBLISH.PUB"}, EXIT_ARCHIVE,
       "Archive SETUP.JEX is refused: its signature by key " + id + " is not valid\n"},
      {"an entry's flags changed", remoded, {"C:\\PUBLISH.PUB"}, EXIT_ARCHIVE,
       "Archive SETUP.JEX is refused: its signature by key " + id + " is not valid\n"},
      {"not trusted: the signer is named, unchecked", signed_archive, {}, EXIT_OK,
       "Installing INTEGRITY\nSigned by key " + id + " (not checked: no --trust)\n\n"},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.what);
    const Outcome outcome = install(c.archive, c.trusted, KEYS);
    EXPECT_EQ(c.status, outcome.status) << outcome.output;
    EXPECT_NE(std::string::npos, outcome.output.find(c.line)) << outcome.output;
    EXPECT_EQ(c.status == EXIT_OK ? NEW_FILES : OLD_FILES, outcome.files);
    if (c.status != EXIT_OK) {
      EXPECT_EQ(std::string::npos, outcome.output.find("Action  Filename.ext"));
    }
  }

  const Outcome no_key = install(signed_archive, {"C:\\MISSING.PUB"}, KEYS);
  EXPECT_EQ(EXIT_USAGE, no_key.status);
  EXPECT_NE(std::string::npos, no_key.output.find("Unable to read public key file C:\\MISSING.PUB"));
  // install puts SETUP.JEX on the host, so this file can be read but holds no public key. The run
  // must fail on its content, where the case above fails on reading.
  const Outcome not_a_key = install(signed_archive, {"C:\\SETUP.JEX"}, KEYS);
  EXPECT_EQ(EXIT_USAGE, not_a_key.status);
  EXPECT_EQ(OLD_FILES, not_a_key.files);
}

// jex --test checks what an installation would check, every entry's data included, and writes
// nothing: not the files, not the probe.
TEST(integrity, test_checks_every_entry_and_writes_nothing) {
  const KeyPair publisher = make_key();
  const KeyPair stranger = make_key();
  PackOptions signing;
  signing.sign = block_signer(publisher.secret);
  const std::vector<uint8_t> signed_archive = pack(signing);
  PackOptions bare;
  bare.integrity = false;
  const ReadArchive read = read_archive_bytes(signed_archive);
  auto flipped = [&](size_t entry) {
    std::vector<uint8_t> copy = signed_archive;
    copy[read.entries[entry].data_offset + 7] ^= 0x04;
    return copy;
  };
  const std::map<std::string, std::string> KEYS = {{"C:\\PUBLISH.PUB", publisher.public_file},
                                                   {"C:\\STRANGE.PUB", stranger.public_file}};
  const std::string TESTED = "2 entries tested against the archive's integrity block: ";
  const struct {
    const char* what;
    std::vector<uint8_t> archive;
    std::vector<std::string> trusted;
    int status;
    std::vector<std::string> lines;
  } CASES[] = {
      {"sound", signed_archive, {}, 0,
       {"Testing README.TXT", "Testing PROGRAM.DAT", TESTED + "no problems found\n"}},
      {"sound, trusted", signed_archive, {"C:\\PUBLISH.PUB"}, 0,
       {"Signed by trusted key", TESTED + "no problems found\n"}},
      {"stored byte flipped", flipped(0), {}, 3,
       {"Entry README.TXT is damaged: its data do not match the archive's hash of them\n",
        "Testing PROGRAM.DAT", TESTED + "1 damaged\n"}},
      {"compressed byte flipped", flipped(1), {"C:\\PUBLISH.PUB"}, 3,
       {"Entry PROGRAM.DAT is damaged: its data do not match", TESTED + "1 damaged\n"}},
      {"another key", signed_archive, {"C:\\STRANGE.PUB"}, 3, {"which is not trusted"}},
      {"no block", pack(bare), {}, 0,
       {"The archive has no integrity block", "2 entries tested: no problems found\n"}},
      {"no block, trusted", pack(bare), {"C:\\PUBLISH.PUB"}, 3, {"it is not signed"}},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.what);
    const Outcome outcome = install(c.archive, c.trusted, KEYS, "--test");
    EXPECT_EQ(c.status, outcome.status) << outcome.output;
    for (const std::string& line : c.lines) {
      EXPECT_NE(std::string::npos, outcome.output.find(line)) << line << "\n" << outcome.output;
    }
    EXPECT_EQ(std::string::npos, outcome.output.find("(Y/N)")) << "nothing is asked";
    EXPECT_EQ(c.status != 0, !outcome.errors.empty()) << outcome.errors;
    EXPECT_EQ(OLD_FILES, outcome.files);
    EXPECT_FALSE(outcome.opened_in_target);
  }
}

// A check long enough to be noticed shows its progress before the files' lines, as a file being
// written does (here the new file's own check, as it is written); a short one shows nothing
// (a_sound_archive_installs_and_says_nothing_new).
TEST(integrity, a_long_check_shows_its_progress) {
  TempDir dir;
  PackRecipe recipe;
  recipe.default_dir = "\\APP\\";
  EntryRecipe big;
  big.source = dir.write("big.bin", std::string(64u << 20, 'b'));
  big.compression = Compression::STORED;
  recipe.entries = {big};
  recipe.stamp = DosStamp{0x53C0, 0x18CF};
  TestHost host;
  host.drives[2].space = DiskSpace{1u << 20, 1u << 21, 512, 8};  // 4 GB free
  host.add_file("C:\\SETUP.JEX", pack_to_memory(recipe, {}));
  host.type("Y");
  ASSERT_EQ(0, run_program(host, {"jex", "SETUP"})) << host.output.substr(0, 2000);
  const size_t checking = host.output.find("Checking the archive's data" + std::string(12, ' ') +
                                           "      \b\b\b\b  0%\b\b\b\b  1%");
  ASSERT_NE(std::string::npos, checking) << host.output.substr(0, 2000);
  const size_t done = host.output.find(" 99%\b\b\b\b100%\n", checking);
  EXPECT_NE(std::string::npos, done);
  EXPECT_LT(done, host.output.find("Creating BIG.BIN"));

  // --test shows the same line before its line for the entry.
  host.output.clear();
  EXPECT_EQ(0, run_program(host, {"jex", "--test", "SETUP"}));
  EXPECT_LT(host.output.find("Checking the archive's data"), host.output.find("Testing BIG.BIN"));
}

// Bytes after the data area that are no block this installer can check: the run goes on as
// without a block, but says so under the title and on standard error, and --trust refuses it.
TEST(integrity, bytes_after_the_data_area_that_are_no_block_are_said_and_refused_with_trust) {
  PackOptions bare;
  bare.integrity = false;
  const std::vector<uint8_t> plain = pack(bare);
  const std::vector<uint8_t> with_block = pack({});
  const std::vector<uint8_t> block(with_block.begin() + static_cast<long>(plain.size()),
                                   with_block.end());
  auto changed = [&](size_t at, uint8_t value) {
    std::vector<uint8_t> copy = block;
    copy[at] = value;
    return copy;
  };
  std::vector<uint8_t> cut = block;  // a block that lost bytes in its middle
  cut.erase(cut.begin() + 50, cut.begin() + 60);
  std::vector<uint8_t> too_long = block;  // the trailer claims more than the file has
  too_long[too_long.size() - 8] = 0xFF;
  too_long[too_long.size() - 7] = 0xFF;
  const std::string not_a_block = " after the data area are no integrity block";
  const struct {
    const char* what;
    std::vector<uint8_t> tail;
    std::string reason;  // empty: nothing to say
  } TAILS[] = {
      {"nothing", {}, ""},
      {"one appended byte", {'\n'}, "the 1 byte after the data area is no integrity block"},
      {"text", {'j', 'u', 'n', 'k', '\n'}, "the 5 bytes" + not_a_block},
      {"the block's magic at the end alone", {'J', 'E', 'X', 'I'}, "the 4 bytes" + not_a_block},
      {"a block with a byte appended", [&] {
         std::vector<uint8_t> more = block;
         more.push_back(0);
         return more;
       }(), "the " + std::to_string(block.size() + 1) + " bytes" + not_a_block},
      {"a block of an unknown version", changed(4, 9),
       "its version 9 is newer than this installer knows"},
      {"a block with an unknown hash", changed(10, 7), "its hash 7 is unknown to this installer"},
      {"a block whose start is not its magic", changed(0, 'X'),
       "it is not a valid integrity block"},
      {"a block cut in its middle", cut, "it is not a valid integrity block"},
      {"a trailer longer than the file", too_long,
       "the " + std::to_string(block.size()) + " bytes" + not_a_block},
  };
  const KeyPair publisher = make_key();
  const std::map<std::string, std::string> KEYS = {{"C:\\PUBLISH.PUB", publisher.public_file}};
  const Outcome expected = install(plain);
  ASSERT_EQ(0, expected.status);
  for (const auto& tail : TAILS) {
    SCOPED_TRACE(tail.what);
    std::vector<uint8_t> archive = plain;
    archive.insert(archive.end(), tail.tail.begin(), tail.tail.end());
    const Outcome outcome = install(archive);
    EXPECT_EQ(0, outcome.status) << outcome.output;
    EXPECT_EQ(NEW_FILES, outcome.files);
    const std::string line = "Integrity block not checked: " + tail.reason + "\n";
    if (tail.reason.empty()) {
      EXPECT_EQ(expected, outcome);
      continue;
    }
    EXPECT_NE(std::string::npos, outcome.output.find("Installing INTEGRITY\n" + line + "\n"))
        << outcome.output;
    EXPECT_EQ("jex: SETUP.JEX: integrity block not checked: " + tail.reason + "\n", outcome.errors);

    const Outcome trusted = install(archive, {"C:\\PUBLISH.PUB"}, KEYS);
    EXPECT_EQ(EXIT_ARCHIVE, trusted.status);
    EXPECT_NE(std::string::npos,
              trusted.output.find("Archive SETUP.JEX is refused: its integrity block is not "
                                  "checked (" + tail.reason + "), and --trust asks for a "
                                  "signature by a trusted key\n"))
        << trusted.output;
    EXPECT_EQ(OLD_FILES, trusted.files);
  }
  // A valid block that does not begin where the data area ends speaks for other data.
  std::vector<uint8_t> shifted = plain;
  shifted.push_back(0);
  shifted.insert(shifted.end(), block.begin(), block.end());
  const Outcome outcome = install(shifted);
  EXPECT_EQ(EXIT_ARCHIVE, outcome.status);
  EXPECT_NE(std::string::npos, outcome.output.find("does not end where its integrity block begins"));
}

// A writer that changes the archive's first bytes while jex reads it: the run uses the bytes
// that were read once, hashed and checked, throughout; never a title of one version and a
// directory or entries of the other.
TEST(integrity, the_header_used_is_the_header_verified) {
  const KeyPair publisher = make_key();
  PackOptions signing;
  signing.sign = block_signer(publisher.secret);
  PackOptions bare;
  bare.integrity = false;
  // The other version: a title and a directory of the same lengths, the rest as it was.
  const auto evil = [](std::vector<uint8_t> bytes) {
    const ReadArchive read = read_archive_bytes(bytes);
    bytes[2 + 7] = 'X';                              // INTEGRITY -> INTEGRIXY
    std::copy_n("EVL", 3, bytes.begin() + static_cast<long>(read.first_entry_pos - 5));
    return bytes;
  };
  const std::vector<uint8_t> signed_archive = pack(signing);
  const std::vector<uint8_t> plain = pack(bare);
  const struct {
    const char* what;
    std::vector<uint8_t> first, later;
    bool trust;
    int status;
    const char* title;  // the one version the run shows
    const char* dir;
  } CASES[] = {
      {"signed, changed after the first read", signed_archive, evil(signed_archive), true,
       EXIT_OK, "INTEGRITY", "C:\\APP\\"},
      {"changed for the first read only, then signed", evil(signed_archive), signed_archive, true,
       EXIT_ARCHIVE, nullptr, nullptr},
      {"no block, changed after the first read", plain, evil(plain), false, EXIT_OK, "INTEGRITY",
       "C:\\APP\\"},
      {"no block, changed for the first read only", evil(plain), plain, false, EXIT_OK,
       "INTEGRIXY", "C:\\EVL\\"},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.what);
    TestHost host;
    host.add_file("C:\\SETUP.JEX", c.first);
    host.changed_after_first_read[host.key("C:\\SETUP.JEX")] = c.later;
    host.add_file("C:\\PUBLISH.PUB", publisher.public_file);
    host.type("Y");
    std::vector<std::string> args = {"jex", "--yes"};
    if (c.trust) args.insert(args.end(), {"--trust", "C:\\PUBLISH.PUB"});
    args.push_back("SETUP");
    EXPECT_EQ(c.status, run_program(host, args)) << host.output;
    EXPECT_TRUE(host.changed_after_first_read.empty());  // the change did happen
    const bool apps = host.files.count(host.key("C:\\APP\\README.TXT")) != 0;
    const bool evils = host.files.count(host.key("C:\\EVL\\README.TXT")) != 0;
    if (c.title == nullptr) {
      EXPECT_NE(std::string::npos,
                host.output.find("Archive SETUP.JEX is damaged: its headers do not match its "
                                 "integrity block\n"))
          << host.output;
      EXPECT_FALSE(apps || evils);
      continue;
    }
    const std::string other_title = c.title == std::string("INTEGRITY") ? "INTEGRIXY" : "INTEGRITY";
    const std::string other_dir = c.dir == std::string("C:\\APP\\") ? "C:\\EVL\\" : "C:\\APP\\";
    EXPECT_NE(std::string::npos, host.output.find(std::string("Installing ") + c.title + "\n"));
    EXPECT_NE(std::string::npos, host.output.find(c.dir)) << host.output;
    EXPECT_EQ(std::string::npos, host.output.find(other_title)) << host.output;
    EXPECT_EQ(std::string::npos, host.output.find(other_dir)) << host.output;
    EXPECT_EQ(c.dir == std::string("C:\\APP\\"), apps);
    EXPECT_EQ(c.dir == std::string("C:\\EVL\\"), evils);
  }
}

}  // namespace
}  // namespace jex

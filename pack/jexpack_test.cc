// The packer's logic: names, stamps, layout against an independent reader, the format's limits,
// the compression choice and manifests.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

#include "archive/integrity.h"
#include "host/cp437.h"
#include "pack/jexpack_build.h"
#include "pack/jexpack_manifest.h"
#include "pack/jexpack_text.h"
#include "tests/support/archive_reader.h"
#include "tests/support/temp_dir.h"

namespace jex {
namespace {

// Packed as the archive holds it: the time is 10 * 2048 + 30 * 32 + 0 = 0x53C0, with seconds
// counted in twos, and the date is 12 * 512 + 6 * 32 + 15 = 0x18CF, with years counted from 1980.
const DosStamp WORKED_STAMP{0x53C0, 0x18CF};  // 10:30:00 on 15 June 1992

struct NameCase {
  const char* name;
  const char* problem;  // part of the reason, or "" for a valid name
};
// Several rows depend on the order of the checks in dos_name_problem. "A.B.C" has to be caught for
// its second dot, and ".." has to be caught before it is split at a dot, or it would be reported
// as having nothing before the dot.
const NameCase NAME_CASES[] = {
    {"README.TXT", ""},
    {"A", ""},
    {"12345678.123", ""},
    {"NO_EXT", ""},
    {"$&'()-@^.{}~", ""},
    {"\x82T\x82.TXT", ""},  // code page 437 letters are allowed
    {"", "empty"},
    {"123456789.TXT", "more than 8"},
    {"README.TEXT", "more than 3"},
    {"A.B.C", "more than one dot"},
    {".TXT", "nothing before the dot"},
    {"README.", "nothing after the dot"},
    {"readme.txt", "lower-case letter 'r'"},
    {"READ ME.TXT", "character ' '"},
    {"A*B.TXT", "character '*'"},
    {"DIR\\A.TXT", "character '\\'"},
    {"..", "names a directory"},
    {"NUL.TXT", "DOS device"},
    {"COM1", "DOS device"},
    {"A\tB", "control character"},
};

TEST(jexpack, dos_names_are_checked) {
  for (const NameCase& c : NAME_CASES) {
    SCOPED_TRACE(c.name);
    const std::string problem = dos_name_problem(c.name);
    // An empty expectation needs the exact comparison: find("") succeeds in any string, so the
    // substring check below would accept a refusal of a valid name.
    if (*c.problem == '\0') {
      EXPECT_EQ("", problem);
    } else {
      EXPECT_NE(std::string::npos, problem.find(c.problem)) << problem;
    }
  }
}

TEST(jexpack, default_dir_takes_the_archive_form) {
  EXPECT_EQ("\\DEMO\\", normalize_default_dir("DEMO"));
  EXPECT_EQ("\\DEMO\\", normalize_default_dir("/DEMO/"));
  EXPECT_EQ("\\GAMES\\DEMO\\", normalize_default_dir("\\GAMES/DEMO"));
  // A lone separator yields only empty parts, so the result is the root. Empty input is different:
  // it stays empty and means that no directory is given.
  EXPECT_EQ("\\", normalize_default_dir("\\"));
  EXPECT_EQ("", normalize_default_dir(""));
  EXPECT_THROW(normalize_default_dir("\\..\\"), PackError);
  EXPECT_THROW(normalize_default_dir("demo"), PackError);
  // 66 characters fit; 67 do not.
  std::string dir;
  // Four parts make 52 characters. A fifth of 13 and the added trailing backslash give 66. In the
  // refused case the last two parts take 14, so the result is 52 + 14 + 1 = 67.
  for (int i = 0; i < 4; ++i) dir += "\\ABCDEFGH.IJK";  // 13 each
  EXPECT_EQ(66u, normalize_default_dir(dir + "\\ABCDEFGH.IJK").size());
  EXPECT_THROW(normalize_default_dir(dir + "\\ABCDEFGH.IJ\\A"), PackError);
}

TEST(jexpack, code_page_437_both_ways) {
  EXPECT_EQ("Caf\x82 \xCD", utf8_to_cp437("Café ═", "title"));
  // The packer's own (std::string), which shows control bytes as '?' as the console does.
  EXPECT_EQ("Café ═", cp437_to_utf8(std::string("Caf\x82 \xCD")));
  // The literal is split in two because a hex escape takes as many hex digits as follow: written
  // in one piece, the final b would become part of the escape.
  EXPECT_EQ("a?b", cp437_to_utf8(std::string("a\x1b"
                                             "b")));  // no escape reaches a terminal
  try {
    // The snowman takes three bytes in UTF-8. The message has to quote all three, not just the
    // byte at which the conversion stopped.
    utf8_to_cp437("snow ☃", "title");
    FAIL() << "no error";
  } catch (const PackError& error) {
    EXPECT_NE(std::string::npos, std::string(error.what()).find("\"☃\" is not a character"));
  }
  // The packer shows and takes every character as the installer does (one table, host/cp437.h).
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    SCOPED_TRACE(byte);
    const std::string cp437(1, static_cast<char>(byte));
    // The argument's type picks the overload: a string_view reaches the shared table directly,
    // while the std::string on the next line goes through the packer's wrapper. Bytes from 0x80 up
    // are not control bytes, so both must agree, and converting back must give the same byte.
    const std::string shown = cp437_to_utf8(std::string_view(cp437));  // the installer's
    EXPECT_EQ(shown, cp437_to_utf8(cp437));
    EXPECT_EQ(cp437, utf8_to_cp437(shown, "title"));
  }
}

struct StampCase {
  const char* text;
  uint16_t time;
  uint16_t date;
  const char* error;  // part of the message, or "" when it parses
};
// Expected words are written out as the packing formula where that helps: 23:59:58 is 23 * 2048 +
// 59 * 32 + 29, the 29 being 58 / 2. The date 33 is 1 * 32 + 1, the first of January in year 0 of
// the format, 1980. An odd second is refused in a written date but rounded down in a POSIX time.
const StampCase STAMP_CASES[] = {
    {"1992-06-15 10:30:00", 0x53C0, 0x18CF, ""},
    {"1992-06-15T10:30", 0x53C0, 0x18CF, ""},
    {"1980-01-01 00:00:00", 0, 33, ""},
    {"2107-12-31 23:59:58", 23 * 2048 + 59 * 32 + 29, 127 * 512 + 12 * 32 + 31, ""},
    {"2000-02-29 12:00:00", 12 * 2048, 20 * 512 + 2 * 32 + 29, ""},
    {"@708604200", 0x53C0, 0x18CF, ""},  // 1992-06-15 10:30:00 UTC
    {"@708604201", 0x53C0, 0x18CF, ""},  // POSIX times keep to the 2-second step below
    {"1992-06-15 10:30:01", 0, 0, "odd seconds"},
    {"1979-12-31 23:59:58", 0, 0, "1979"},
    {"2108-01-01 00:00:00", 0, 0, "2108"},
    {"1999-02-29 00:00:00", 0, 0, "not a real date"},
    {"1992-13-01 00:00:00", 0, 0, "not a real date"},
    {"1992-06-15 24:00:00", 0, 0, "not a real date"},
    {"15.6.1992", 0, 0, "not a stamp"},
    {"1992-06-15 10:30:00 extra", 0, 0, "not a stamp"},
    {"@", 0, 0, "not a POSIX time"},
    {"@0", 0, 0, "1970"},
};

TEST(jexpack, stamps_are_parsed_or_refused) {
  for (const StampCase& c : STAMP_CASES) {
    SCOPED_TRACE(c.text);
    if (*c.error == '\0') {
      const DosStamp stamp = parse_stamp(c.text, "--stamp");
      EXPECT_EQ(c.time, stamp.time);
      EXPECT_EQ(c.date, stamp.date);
    } else {
      try {
        parse_stamp(c.text, "--stamp");
        ADD_FAILURE() << "no error";
      } catch (const PackError& error) {
        EXPECT_NE(std::string::npos, std::string(error.what()).find(c.error)) << error.what();
      }
    }
  }
  // The opposite direction, which gives the seconds even when they are zero.
  EXPECT_EQ("1992-06-15 10:30:00", format_stamp(WORKED_STAMP));
}

// The worked example of docs/format.md, packed from real files, read back by the test reader.
TEST(jexpack, packs_fields_and_offsets_in_layout_order) {
  TempDir dir;
  const std::string readme(100, 'r');
  std::string program;
  // Since 7 is odd, i * 7 runs through all 256 byte values before it repeats, so the 600 bytes
  // include zeros and values above 0x7F.
  for (int i = 0; i < 600; ++i) program += static_cast<char>(i * 7);
  PackRecipe recipe;
  recipe.title = "DEMO";
  recipe.default_dir = "DEMO";
  recipe.display_check = true;
  recipe.required_level = 2;
  recipe.stamp = WORKED_STAMP;
  EntryRecipe first;
  // No name is given here, so the entry has to get README.TXT from its lower-case source file. The
  // second entry overrides what demo.bin would have given it.
  first.source = dir.write("readme.txt", readme);
  first.compression = Compression::STORED;
  first.mode = MODE_PROMPT;
  EntryRecipe second;
  second.source = dir.write("demo.bin", program);
  second.name = "DEMO.EXE";
  second.compression = Compression::STORED;
  second.mode = MODE_UPDATE;
  second.run = true;
  second.look_back = true;
  second.display_mask = 0x1C;
  // An entry's own stamp wins over the recipe's. The first entry has none and takes WORKED_STAMP.
  second.stamp = DosStamp{0x1234, 0x2345};
  recipe.entries = {first, second};

  PackResult result;
  const std::vector<uint8_t> bytes = pack_to_memory(recipe, {}, &result);
  const ReadArchive archive = read_archive_bytes(bytes);
  ASSERT_TRUE(archive.complete);
  EXPECT_EQ("DEMO", archive.title);
  EXPECT_EQ(1, archive.format_version);
  EXPECT_EQ(2, archive.entry_count);
  // The check sets bit 0 and the required level sits above it: 1 + 2 * 2 = 5.
  EXPECT_EQ(0x05, archive.display_flags);
  EXPECT_EQ("\\DEMO\\", archive.default_dir);
  // The two entries fill the bytes from 21 to 75, which makes 27 bytes each. Data follows at once:
  // the first entry's 100 bytes start at 75 and the second's 600 at 175, so the data area ends at
  // 775.
  EXPECT_EQ(21u, archive.first_entry_pos);
  EXPECT_EQ(75u, archive.data_start);
  ASSERT_EQ(2u, archive.entries.size());

  const ReadEntry& e0 = archive.entries[0];
  EXPECT_EQ("README.TXT", e0.name);
  EXPECT_EQ(100u, e0.stored_size);
  EXPECT_EQ(100u, e0.original_size);
  EXPECT_EQ(0x53C0, e0.file_time);
  EXPECT_EQ(0x18CF, e0.file_date);
  // The mask of an entry that sets none.
  EXPECT_EQ(0x1F, e0.display_mask);
  EXPECT_EQ(0x04, e0.flags);  // stored, prompt
  EXPECT_EQ(75u, e0.data_offset);
  EXPECT_EQ(std::vector<uint8_t>(readme.begin(), readme.end()), e0.data);

  const ReadEntry& e1 = archive.entries[1];
  EXPECT_EQ("DEMO.EXE", e1.name);
  EXPECT_EQ(600u, e1.stored_size);
  EXPECT_EQ(0x1234, e1.file_time);
  EXPECT_EQ(0x2345, e1.file_date);
  EXPECT_EQ(0x1C, e1.display_mask);
  // The mode is held from bit 2 upward, so update (2) contributes 0x08. Look-back adds 0x02 and
  // run adds 0x20, together 0x2A.
  EXPECT_EQ(0x2A, e1.flags);  // look-back, update, run
  EXPECT_EQ(175u, e1.data_offset);
  EXPECT_EQ(std::vector<uint8_t>(program.begin(), program.end()), e1.data);
  // 775 bytes of header, table and data plus 44 + 64 + 8 = 116 for the block make 891.
  EXPECT_EQ(bytes.size(), result.size);
  // The integrity block follows the data area: the fixed part, two hashes and the trailer.
  EXPECT_EQ(bytes.size(), archive.end_of_data + 44 + 2 * 32 + 8);
  const ReadBlock& block = archive.block;
  ASSERT_TRUE(block.present);
  EXPECT_EQ(1, block.version);
  EXPECT_EQ(0, block.flags);
  EXPECT_EQ(2, block.entry_count);
  EXPECT_EQ(2, block.hash_id);  // SHA-256 by 64 KiB pieces
  auto bytes_of_digest = [](const Digest& digest) {
    return std::vector<uint8_t>(digest.begin(), digest.end());
  };
  // Each entry is a single piece: its hash is the SHA-256 of that piece's SHA-256.
  auto one_piece = [](const std::vector<uint8_t>& data) {
    // Holds only for data of at most 64 KiB. Longer data has several piece hashes, and the outer
    // hash would then run over all of them in a row.
    const Digest piece = digest_of(data.data(), data.size());
    return digest_of(piece.data(), piece.size());
  };
  // The header hash covers everything before the data area, which is the header and the entry
  // table, 75 bytes here.
  EXPECT_EQ(bytes_of_digest(digest_of(bytes.data(), 75)), block.header_hash);
  ASSERT_EQ(2u, block.entry_hashes.size());
  EXPECT_EQ(bytes_of_digest(one_piece(e0.data)), block.entry_hashes[0]);
  EXPECT_EQ(bytes_of_digest(one_piece(e1.data)), block.entry_hashes[1]);
  EXPECT_TRUE(block.signature.empty());

  // Without the block the archive ends with its data, as the worked example in docs/format.md.
  PackOptions bare;
  bare.integrity = false;
  // 775 is 75 bytes of header and table plus 100 and 600 of data. Leaving the block out must not
  // change a byte before it.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 775), pack_to_memory(recipe, bare));
  // Bytes after a name's zero byte are zero, as the packer writes them.
  EXPECT_TRUE(std::all_of(bytes.begin() + 21 + 10, bytes.begin() + 21 + 13,
                          [](uint8_t b) { return b == 0; }));
}

TEST(jexpack, header_fields_at_their_extremes) {
  PackRecipe recipe;
  recipe.title = std::string(80, 'T');
  recipe.format_version = -32768;
  // The level is a signed field of three bits, so -4 is stored as 4. Placed above the check bit,
  // it gives the flags value 0x08 expected below.
  recipe.required_level = -4;  // field value 4
  // A delete entry needs no source file, but it must then carry its own name, as there is no path
  // to derive one from.
  EntryRecipe gone;
  gone.name = "OLD.DAT";
  gone.mode = MODE_DELETE;
  gone.display_mask = 0;
  // Not a real date or time. The two words must pass through unchanged rather than be validated or
  // normalized.
  gone.stamp = DosStamp{0xFFFF, 0xFFFF};
  recipe.entries = {gone};
  const ReadArchive archive = read_archive_bytes(pack_to_memory(recipe));
  ASSERT_TRUE(archive.complete);
  EXPECT_EQ(recipe.title, archive.title);
  EXPECT_EQ(-32768, archive.format_version);
  EXPECT_EQ(0x08, archive.display_flags);  // no check, level field 4
  EXPECT_EQ("", archive.default_dir);
  ASSERT_EQ(1u, archive.entries.size());
  EXPECT_EQ("OLD.DAT", archive.entries[0].name);
  EXPECT_EQ(0u, archive.entries[0].stored_size);
  EXPECT_EQ(0x10, archive.entries[0].flags);
  EXPECT_EQ(0, archive.entries[0].display_mask);
  EXPECT_EQ(0xFFFF, archive.entries[0].file_date);
}

// A file modified at 1992-06-15 14:30:07 UTC, packed alone with its own stamp.
std::string file_modified_in_1992(TempDir& dir) {
  const std::string path = dir.write("A.TXT", "a");
  // File times use their own clock, whose epoch differs between platforms, so the POSIX time has
  // to be converted with from_sys. The value is 708604200, the 10:30:00 of the stamp cases, plus
  // 14407 seconds: four hours and seven seconds.
  std::filesystem::last_write_time(
      path,
      std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(708618607))));
  return path;
}

// Sets no stamp in the recipe or in the entry, which leaves the packer only the file's
// modification time. The callers rely on that to test the default.
ReadArchive pack_alone(const std::string& path) {
  PackRecipe recipe;
  EntryRecipe entry;
  entry.source = path;
  recipe.entries = {entry};
  return read_archive_bytes(pack_to_memory(recipe));
}

#ifdef _WIN32
// Local time is the system's zone's, whatever the C library would make of TZ: a TZ it reads as
// New York moves no stamp.
TEST(jexpack, default_stamp_follows_the_system_zone_not_tz) {
  TempDir dir;
  const std::string path = file_modified_in_1992(dir);
  // The machine's zone is unknown, so no fixed stamp can be expected. The test compares a pack
  // made before TZ is set with one made after.
  const ReadArchive plain = pack_alone(path);
  _putenv_s("TZ", "EST5EDT");
  _tzset();
  const ReadArchive with_tz = pack_alone(path);
  // An empty value removes the variable on Windows. It is restored before the first ASSERT, which
  // could leave the test early and let the setting reach later tests.
  _putenv_s("TZ", "");
  _tzset();
  ASSERT_EQ(1u, plain.entries.size());
  ASSERT_EQ(1u, with_tz.entries.size());
  EXPECT_EQ(plain.entries[0].file_time, with_tz.entries[0].file_time);
  EXPECT_EQ(plain.entries[0].file_date, with_tz.entries[0].file_date);
}
#else
TEST(jexpack, default_stamp_is_the_local_modification_time) {
  TempDir dir;
  // The rule in the string itself puts daylight time between the second Sunday of March and the
  // first Sunday of November. June falls inside it, so local time is UTC less four hours.
  setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);  // no time zone files needed
  tzset();
  // 1992-06-15 14:30:07 UTC is 10:30:07 daylight time in New York.
  const ReadArchive archive = pack_alone(file_modified_in_1992(dir));
  // Restored before the ASSERT below, which returns from the test when it fails.
  unsetenv("TZ");
  tzset();
  ASSERT_EQ(1u, archive.entries.size());
  // The seconds field holds 3, for 6 seconds: the file's odd 7 is rounded down, as a POSIX time
  // is.
  EXPECT_EQ(0x53C3, archive.entries[0].file_time);  // 10:30:06
  EXPECT_EQ(0x18CF, archive.entries[0].file_date);
}
#endif

struct LimitCase {
  const char* what;
  // A plain function pointer, so the lambdas in the table may not capture. What they need comes
  // through the arguments, including the directory in which they create their files.
  void (*change)(PackRecipe& recipe, TempDir& dir);
  const char* message;
};

// One byte of content is enough: the limits concern names and counts, and
// limits_themselves_are_accepted relies on each file taking a single byte of data.
EntryRecipe file_entry(TempDir& dir, const std::string& name) {
  EntryRecipe entry;
  entry.source = dir.write(name, "x");
  return entry;
}

// Each row breaks one rule and expects the part of the message that tells it from other refusals.
// The 1821 entries share one name as well, so their number has to be reported before any clash of
// names.
const LimitCase LIMIT_CASES[] = {
    {"title of 81", [](PackRecipe& s, TempDir&) { s.title = std::string(81, 'T'); },
     "has 81 characters; an archive's title holds at most 80"},
    {"title with a control character", [](PackRecipe& s, TempDir&) { s.title = "A\x07"; },
     "control character"},
    {"default directory of 67",
     [](PackRecipe& s, TempDir&) {
       // Seven parts of 9 characters and one of 3 make 66. The trailing backslash that
       // normalize_default_dir adds brings it to 67, so the limit applies to the finished form,
       // not to what was typed.
       s.default_dir = "\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\AB";
     },
     "has 67 characters; an archive's default directory holds at most 66"},
    {"1821 entries",
     [](PackRecipe& s, TempDir& d) { s.entries.assign(1821, file_entry(d, "A.TXT")); },
     "1821 entries; an archive holds at most 1820"},
    {"invalid name",
     [](PackRecipe& s, TempDir& d) {
       s.entries = {file_entry(d, "A.TXT")};
       // The source is valid and readable, so the given name is the only thing that can be
       // refused.
       s.entries[0].name = "TOO_LONG_NAME.TXT";
     },
     "\"TOO_LONG_NAME.TXT\" is not a valid DOS 8.3 name: more than 8 characters before the dot"},
    {"derived name", [](PackRecipe& s, TempDir& d) { s.entries = {file_entry(d, "notes.text")}; },
     "\"NOTES.TEXT\" is not a valid DOS 8.3 name: more than 3 characters after the dot; give "
     "the entry a name"},
    {"missing file",
     [](PackRecipe& s, TempDir& d) {
       s.entries = {EntryRecipe{}};
       s.entries[0].source = d / "NONE.TXT";
     },
     "NONE.TXT: No such file or directory"},
    {"directory",
     [](PackRecipe& s, TempDir& d) {
       s.entries = {EntryRecipe{}};
       s.entries[0].source = d.path().string();
       // A temporary directory's own name may not be a valid DOS name. Giving one lets the packer
       // get as far as finding out that the source is a directory.
       s.entries[0].name = "DIR";
     },
     "is a directory"},
    {"no source", [](PackRecipe& s, TempDir&) { s.entries = {EntryRecipe{}}; },
     "entry 1: needs a source file (only a delete entry may go without)"},
    {"required level 4", [](PackRecipe& s, TempDir&) { s.required_level = 4; }, "holds -4 to 3"},
    {"format version", [](PackRecipe& s, TempDir&) { s.format_version = 40000; }, "does not fit"},
};

TEST(jexpack, refuses_what_the_format_cannot_hold) {
  for (const LimitCase& c : LIMIT_CASES) {
    SCOPED_TRACE(c.what);
    // Created anew for each case, so files written for one case cannot affect the next.
    TempDir dir;
    PackRecipe recipe;
    c.change(recipe, dir);
    try {
      pack_to_memory(recipe);
      // ADD_FAILURE rather than FAIL: the loop goes on, and the remaining cases are still tried.
      ADD_FAILURE() << "no error";
    } catch (const PackError& error) {
      EXPECT_NE(std::string::npos, std::string(error.what()).find(c.message)) << error.what();
    }
  }
}

TEST(jexpack, limits_themselves_are_accepted) {
  TempDir dir;
  PackRecipe recipe;
  recipe.title = std::string(80, 'T');
  // One letter less than the refused case: 63 + 2 + 1 = 66 characters with the trailing backslash.
  recipe.default_dir = "\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\A";
  recipe.stamp = WORKED_STAMP;
  // Copies a single entry, so the 1820 entries read the same one-byte file. Only their names are
  // then made distinct, from A0.TXT to A1819.TXT.
  recipe.entries.assign(1820, file_entry(dir, "A.TXT"));
  for (size_t i = 0; i < recipe.entries.size(); ++i) {
    recipe.entries[i].name = "A" + std::to_string(i) + ".TXT";  // names may not clash
  }
  const ReadArchive archive = read_archive_bytes(pack_to_memory(recipe));
  EXPECT_TRUE(archive.complete);
  EXPECT_EQ(1820, archive.entry_count);
  EXPECT_EQ(66u, archive.default_dir.size());
  // The 1819 entries before the last hold one byte each, so the last one's data starts that far
  // into the data area. A wrong offset anywhere in the run would show here.
  EXPECT_EQ(archive.data_start + 1819, archive.entries.back().data_offset);
}

// The fixed seed makes the bytes the same in each run. Noise like this has no repetition for a
// compressor to use, which is what the callers want from it.
std::vector<uint8_t> random_bytes(size_t size) {
  std::mt19937 generator(42);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(generator());
  return bytes;
}

TEST(jexpack, compresses_only_what_shrinks_unless_told) {
  TempDir dir;
  std::string text;
  for (int i = 0; i < 200; ++i) text += "The quick brown fox jumps over the lazy dog. ";
  PackRecipe recipe;
  recipe.stamp = WORKED_STAMP;
  // One recipe object is changed and pushed again and again, so a setting stays in force for later
  // entries until it is replaced.
  EntryRecipe entry;
  entry.source = dir.write("TEXT.TXT", text);
  recipe.entries.push_back(entry);  // auto: shrinks
  entry.source = dir.write("NOISE.BIN", random_bytes(5000));
  recipe.entries.push_back(entry);  // auto: would grow
  entry.compression = Compression::COMPRESSED;
  // The source is still NOISE.BIN, and two entries may not have the same name. The name is cleared
  // again below so that the next entry takes its name from its file.
  entry.name = "NOISE2.BIN";
  recipe.entries.push_back(entry);  // forced
  entry.name.clear();
  entry.source = dir.write("TEXT2.TXT", text);
  entry.compression = Compression::STORED;
  recipe.entries.push_back(entry);  // stored
  entry.source = dir.write("EMPTY.TXT", "");
  entry.compression = Compression::AUTO;
  recipe.entries.push_back(entry);  // nothing to shrink

  const ReadArchive archive = read_archive_bytes(pack_to_memory(recipe));
  ASSERT_EQ(5u, archive.entries.size());
  EXPECT_EQ(FLAG_COMPRESSED, archive.entries[0].flags & FLAG_COMPRESSED);
  EXPECT_LT(archive.entries[0].stored_size, text.size());
  EXPECT_EQ(text.size(), archive.entries[0].original_size);
  EXPECT_EQ(0, archive.entries[1].flags & FLAG_COMPRESSED);
  EXPECT_EQ(5000u, archive.entries[1].stored_size);
  EXPECT_EQ(FLAG_COMPRESSED, archive.entries[2].flags & FLAG_COMPRESSED);
  // A forced entry keeps its compressed form even when that is no smaller than the 5000 bytes it
  // came from.
  EXPECT_GE(archive.entries[2].stored_size, 5000u);
  EXPECT_EQ(0, archive.entries[3].flags & FLAG_COMPRESSED);
  // With nothing to gain, an empty file stays stored under the automatic choice.
  EXPECT_EQ(0, archive.entries[4].flags & FLAG_COMPRESSED);
  EXPECT_EQ(0u, archive.entries[4].stored_size);
  // The block holds the hash of each compressed entry's stream, taken as its entry hashes are,
  // so that the streams can be checked before anything is decoded.
  EXPECT_EQ(INTEGRITY_STORED_HASHES, archive.block.flags);
  // One hash for each compressed entry, not one for each entry: only entries 0 and 2 are
  // compressed, so position 1 in this list belongs to entry 2.
  ASSERT_EQ(2u, archive.block.stored_hashes.size());
  for (const size_t i : {0, 1}) {
    const std::vector<uint8_t>& stream = archive.entries[i == 0 ? 0 : 2].data;
    const Digest digest = entry_digest_of(EntryHash::SHA256_PIECES, stream.data(), stream.size());
    EXPECT_EQ(std::vector<uint8_t>(digest.begin(), digest.end()), archive.block.stored_hashes[i]);
  }
}

// Entries of every kind, compressed side by side: the archive, the progress shown and the
// first error must not depend on how many entries are compressed at once.
TEST(jexpack, the_threads_change_nothing) {
  TempDir dir;
  PackRecipe recipe;
  recipe.stamp = WORKED_STAMP;
  std::mt19937 generator(7);
  for (int i = 0; i < 40; ++i) {
    EntryRecipe entry;
    std::string text;
    // Every ninth file is empty. Of the others, every fifth may reach almost 70000 bytes, beyond
    // one 64 KiB piece, and the rest stay below 5000. The varied sizes let workers finish out of
    // order.
    const size_t size = i % 9 == 0 ? 0 : generator() % (i % 5 == 0 ? 70000 : 5000);
    while (text.size() < size) text += "entry " + std::to_string(generator() % 100) + " ";
    text.resize(size);
    entry.source = dir.write("F" + std::to_string(i) + ".TXT", text);
    // Replaces the text file as the source with noise of the same size, so the automatic choice
    // meets both data that shrinks and data that does not.
    if (i % 7 == 3) entry.source = dir.write("R" + std::to_string(i) + ".BIN", random_bytes(size));
    if (i % 11 == 4) entry.compression = Compression::STORED;
    if (i % 13 == 6) entry.compression = Compression::COMPRESSED;
    recipe.entries.push_back(entry);
    // The deletion goes in at index 21, between entries with data, so each later file sits one
    // index above its number. With LAST.TXT there are 40 + 1 + 1 = 42 entries.
    if (i == 20) {
      EntryRecipe deletion;
      deletion.name = "OLD.TXT";
      deletion.mode = MODE_DELETE;
      recipe.entries.push_back(deletion);
    }
  }
  // The last entry is large enough for the encoder's own threads.
  std::string last;
  while (last.size() < 400000) last += std::to_string(generator() % 1000) + "\n";
  recipe.entries.push_back({});
  recipe.entries.back().source = dir.write("LAST.TXT", last);

  // What the progress showed: "NAME DONE/TOTAL", one after another.
  const auto pack = [&](int threads, std::vector<std::string>& shown) {
    PackOptions options;
    options.threads = threads;
    const std::thread::id caller = std::this_thread::get_id();
    options.progress = [&](const std::string& name, size_t done, size_t total) {
      // The callback must run on the thread that called the packer, however many workers there
      // are, so a caller needs no locking in it.
      EXPECT_EQ(caller, std::this_thread::get_id());
      shown.push_back(name + " " + std::to_string(done) + "/" + std::to_string(total));
    };
    return pack_to_memory(recipe, options);
  };
  // Each entry's progress rises to its size, entry after entry; how many steps it shows on the
  // way depends on the timing.
  const auto entries_shown = [](const std::vector<std::string>& shown) {
    std::vector<std::string> ends;
    for (size_t k = 0; k < shown.size(); ++k) {
      // A DOS name cannot contain a space, so the first space ends it. For "F1.TXT 10/10" the name
      // has 6 characters and the slash is at 9, which leaves the 9 - 6 - 1 = 2 characters of "10".
      const std::string name = shown[k].substr(0, shown[k].find(' '));
      const size_t slash = shown[k].find('/');
      const std::string done = shown[k].substr(name.size() + 1, slash - name.size() - 1);
      // While the next line belongs to the same entry, this one is only a step on the way and may
      // not exceed it. stoul stops at the slash, so it reads just the part done.
      if (k + 1 < shown.size() && shown[k + 1].starts_with(name + " ")) {
        EXPECT_LE(std::stoul(done), std::stoul(shown[k + 1].substr(name.size() + 1))) << shown[k];
        continue;
      }
      // The last line of an entry has to show it complete, with done equal to total. Only then is
      // its name recorded.
      EXPECT_EQ(done, shown[k].substr(slash + 1)) << shown[k];
      ends.push_back(name);
    }
    return ends;
  };
  std::vector<std::string> alone_shown;
  // The archive made with one thread is the reference for the other thread counts.
  const std::vector<uint8_t> alone = pack(1, alone_shown);
  const ReadArchive archive = read_archive_bytes(alone);
  ASSERT_TRUE(archive.complete);
  ASSERT_EQ(42u, archive.entries.size());
  for (int threads : {2, 3, 8}) {
    SCOPED_TRACE(threads);
    std::vector<std::string> shown;
    EXPECT_EQ(alone, pack(threads, shown));
    // Compares only the order in which entries finish, because the steps in between may differ
    // from run to run.
    EXPECT_EQ(entries_shown(alone_shown), entries_shown(shown));
  }

  // The first entry that cannot be read is the one reported, though later ones are read
  // ahead: here a directory, then a missing file.
  recipe.entries[30].source = dir.path().string();
  recipe.entries[30].name = "DIR";
  recipe.entries[35].source = dir / "NONE.TXT";
  // With four threads the missing file at 35 may fail before the directory at 30 is reached. The
  // error for 30 must still be the one thrown, as it is with one thread.
  for (int threads : {1, 4}) {
    PackOptions options;
    options.threads = threads;
    try {
      pack_to_memory(recipe, options);
      ADD_FAILURE() << "no error";
    } catch (const PackError& error) {
      EXPECT_NE(std::string::npos, std::string(error.what()).find("is a directory"))
          << error.what();
    }
  }
}

TEST(jexpack, manifest_round_trip) {
  PackRecipe recipe;
  // Both kinds of quotes and a letter outside ASCII, so the writer has to quote the title in a way
  // that the parser undoes exactly.
  recipe.title = "Café \"DEMO\" 'quoted'";
  recipe.default_dir = "\\GAMES\\DEMO\\";
  recipe.format_version = -3;
  recipe.display_check = true;
  recipe.required_level = -2;
  recipe.stamp = WORKED_STAMP;
  EntryRecipe a;
  a.source = "/data/files/readme.txt";
  a.name = "README.TXT";
  a.compression = Compression::STORED;
  a.mode = MODE_PROMPT;
  a.display_mask = 0x1C;
  EntryRecipe b;
  b.source = "/data/other/setup.exe";
  b.compression = Compression::COMPRESSED;
  // A mode without a name of its own, which the manifest has to carry as a number.
  b.mode = 6;
  b.look_back = true;
  b.run = true;
  b.display_mask = 0xE1;
  b.stamp = DosStamp{0xFFFF, 0};  // no real date: kept as words
  EntryRecipe c;
  c.name = "OLD.DAT";
  c.mode = MODE_DELETE;
  // Must survive although the recipe has a stamp: losing it would give this entry the common stamp
  // instead of the file's.
  c.stamp_from_file = true;
  EntryRecipe d;
  d.source = "/data/files/sub/x.dat";
  // Equal to the recipe's stamp on purpose. It must come back as the entry's own and not be
  // dropped as redundant, or the comparison below fails.
  d.stamp = DosStamp{0x53C0, 0x18CF};
  recipe.entries = {a, b, c, d};

  const std::string text = format_manifest(recipe, "/data/files");
  EXPECT_NE(std::string::npos, text.find("source = 'readme.txt'")) << text;
  // A source outside the manifest's directory is written with "..". Parsing has to fold
  // "/data/files/../other" back into "/data/other" for the recipes to be equal.
  EXPECT_NE(std::string::npos, text.find("source = '../other/setup.exe'")) << text;
  EXPECT_EQ(recipe, parse_manifest(text, "m.toml", "/data/files")) << text;
}

struct ManifestErrorCase {
  const char* text;
  const char* message;
};
// Where a position is given, it is the line and column of the value, not of the key: in the first
// row the string starts in column 9. For the unclosed string only the line is expected.
const ManifestErrorCase MANIFEST_ERRORS[] = {
    {"titel = \"A\"\n", "m.toml:1:9: unknown key \"titel\""},
    {"title = 5\n", "m.toml:1:9: title: expected a string"},
    {"\n[[entry]]\nsource = \"A\"\nmode = \"upgrade\"\n",
     "m.toml:4:8: mode: \"upgrade\" is not bypass, prompt, update, replace, delete or 0 to 7"},
    {"[[entry]]\nmode = 8\n", "m.toml:2:8: mode: 8 is outside 0 to 7"},
    {"[[entry]]\ndisplay = [\"ega\", \"svga\"]\n", "\"svga\" is not none, cga, ega, vga or xga"},
    {"required_level = \"xga\"\n", "\"xga\" cannot be required"},
    {"stamp = 1992-06-15T10:30:01\n", "steps of 2 seconds"},
    {"stamp = 1992-06-15T10:30:00Z\n", "without a time zone"},
    {"stamp = 1970-01-01T00:00:00\n", "1970"},
    {"[defaults]\nname = \"A\"\n", "unknown key \"name\" (each entry gives its own)"},
    {"[[entry]]\ncompression = \"zip\"\n", "\"zip\" is not auto, stored or compressed"},
    {"title = \"A\n", "m.toml:1:"},
};

TEST(jexpack, manifest_errors_name_their_line) {
  for (const ManifestErrorCase& c : MANIFEST_ERRORS) {
    SCOPED_TRACE(c.text);
    try {
      parse_manifest(c.text, "m.toml", "");
      ADD_FAILURE() << "no error";
    } catch (const PackError& error) {
      EXPECT_NE(std::string::npos, std::string(error.what()).find(c.message)) << error.what();
    }
  }
}

TEST(jexpack, manifest_defaults_and_relative_sources) {
  // The last argument is the directory that relative sources are joined to. Absolute ones are left
  // as they are.
  const PackRecipe recipe = parse_manifest(
      "title = \"T\"\n[defaults]\nmode = \"replace\"\nrun = true\n"
      "[[entry]]\nsource = \"files/A.TXT\"\n[[entry]]\nsource = \"/abs/B.TXT\"\nrun = false\n",
      "demo/m.toml", "demo");
  ASSERT_EQ(2u, recipe.entries.size());
  EXPECT_EQ("demo/files/A.TXT", recipe.entries[0].source);
  EXPECT_EQ(MODE_REPLACE, recipe.entries[0].mode);
  EXPECT_TRUE(recipe.entries[0].run);
  EXPECT_EQ("/abs/B.TXT", recipe.entries[1].source);
  EXPECT_EQ(MODE_REPLACE, recipe.entries[1].mode);
  // An entry's explicit false has to override the default's true, so a value that is given must be
  // told apart from one that is absent.
  EXPECT_FALSE(recipe.entries[1].run);
}

}  // namespace
}  // namespace jex

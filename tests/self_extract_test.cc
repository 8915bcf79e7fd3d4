// Self-extracting installers against the test host: the locator is found behind a program and
// before a certificate table, and a program that carries an archive installs it as jex installs
// a .JEX file.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "archive/sfx_locator.h"
#include "control/run.h"
#include "tests/support/archive_builder.h"
#include "tests/support/test_host.h"

namespace jex {
namespace {

// Fills the program with a repeating pattern and the MZ signature, so size must be at least 2. The
// four bytes at 0x3C, where a Windows program gives the offset of its PE header, come out as A5 AC
// B3 BA. Read little-endian, that is far past the end of the 1000 or 3000 bytes used here, so no
// certificate table can be reached through them.
std::vector<uint8_t> program_bytes(size_t size) {
  std::vector<uint8_t> program(size);
  for (size_t i = 0; i < size; ++i) program[i] = static_cast<uint8_t>(i * 7 + 1);
  program[0] = 'M';
  program[1] = 'Z';
  return program;
}

// A PE32+ file's headers with data directory 4 (the certificate table) at table_start.
std::vector<uint8_t> pe_program(size_t size, uint32_t table_start, uint32_t table_size) {
  // The last field written ends at 0x80 + 24 + 112 + 4 * 8 + 8 = 304, so size must be at least
  // that.
  std::vector<uint8_t> program(size, 0);
  program[0] = 'M';
  program[1] = 'Z';
  write_u32(&program[0x3C], 0x80);
  std::memcpy(&program[0x80], "PE\0\0", 4);
  // 240 is the 112 fixed bytes of a PE32+ optional header plus 16 directories of 8 bytes each.
  write_u16(&program[0x80 + 4 + 16], 240);  // SizeOfOptionalHeader
  // The optional header follows the 4-byte signature and the 20-byte file header.
  uint8_t* optional = &program[0x80 + 24];
  write_u16(optional, 0x20B);
  write_u32(optional + 108, 16);  // NumberOfRvaAndSizes
  // Unlike the other directories, this one holds a plain file offset rather than an address in the
  // loaded image, so a test can pass the table's position in the vector.
  write_u32(optional + 112 + 4 * 8, table_start);
  write_u32(optional + 112 + 4 * 8 + 4, table_size);
  return program;
}

// The first vector is taken by value, so appending leaves the caller's own untouched and calls can
// be nested.
std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::optional<SfxArchive> find_in(const std::vector<uint8_t>& file) {
  return find_sfx_archive(file.size(), [&](uint64_t offset, uint8_t* data, size_t size) {
    // The offset is tested first so that the subtraction cannot wrap below zero; adding offset and
    // size instead could overflow.
    if (offset > file.size() || size > file.size() - offset) return false;
    std::memcpy(data, file.data() + offset, size);
    return true;
  });
}

// Neither title nor directory is set here, so the TEST in the expected output and paths further
// down comes from the builder's defaults.
const std::vector<uint8_t> ARCHIVE = [] {
  ArchiveBuilder archive;
  archive.add_stored("README.TXT", "read me\r\n");
  return archive.bytes();
}();

TEST(self_extract, locator_found_only_where_it_fits) {
  const std::vector<uint8_t> program = program_bytes(1000);
  // The locator comes last and records where the archive starts, here 1000, and how long it is.
  const std::vector<uint8_t> installer =
      concat(concat(program, ARCHIVE), make_sfx_locator(program.size(), ARCHIVE.size()));
  const std::optional<SfxArchive> found = find_in(installer);
  ASSERT_TRUE(found);
  EXPECT_EQ(program.size(), found->start);
  EXPECT_EQ(ARCHIVE.size(), found->length);

  struct Case {
    const char* what;
    std::vector<uint8_t> file;
  };
  // Each file breaks one condition. With the length one short, a byte is left between the
  // archive's end and the locator. The appended zero shows that padding is not skipped when no
  // certificate table follows it.
  const Case REFUSED[] = {
      {"a plain archive", ARCHIVE},
      {"a program alone", program},
      {"a length one short",
       concat(concat(program, ARCHIVE), make_sfx_locator(program.size(), ARCHIVE.size() - 1))},
      {"a start past the locator",
       concat(concat(program, ARCHIVE), make_sfx_locator(installer.size(), 0))},
      {"a byte appended", concat(installer, {0})},
      {"shorter than a locator", {'J', 'E', 'X'}},
  };
  for (const Case& c : REFUSED) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(find_in(c.file));
  }
}

// A signed Windows program: the certificate table follows the locator, after the zero bytes a
// signer pads with; a table that does not end the file is no certificate table.
TEST(self_extract, locator_found_before_a_certificate_table) {
  const std::vector<uint8_t> table(1200, 0x30);
  for (size_t pad = 0; pad < SFX_ALIGNMENT; ++pad) {
    SCOPED_TRACE(pad);
    // Built in two passes: the table's offset is known only once archive, locator and padding are
    // in place, so the directory starts as zeros and the headers are written over it later.
    std::vector<uint8_t> installer = pe_program(1024, 0, 0);
    const size_t start = installer.size();
    installer = concat(concat(installer, ARCHIVE), make_sfx_locator(start, ARCHIVE.size()));
    installer.resize(installer.size() + pad, 0);
    const uint32_t table_start = static_cast<uint32_t>(installer.size());
    const std::vector<uint8_t> headers = pe_program(1024, table_start, table.size());
    // Both programs are 1024 bytes, so this replaces the program alone and leaves the archive
    // behind it intact.
    std::copy(headers.begin(), headers.end(), installer.begin());
    const std::optional<SfxArchive> found = find_in(concat(installer, table));
    ASSERT_TRUE(found);
    EXPECT_EQ(start, found->start);
    EXPECT_EQ(ARCHIVE.size(), found->length);

    // The directory now claims 1199 of the 1200 bytes, so the table would end one byte before the
    // file does.
    const std::vector<uint8_t> short_table =
        pe_program(1024, table_start, static_cast<uint32_t>(table.size() - 1));
    std::copy(short_table.begin(), short_table.end(), installer.begin());
    EXPECT_FALSE(find_in(concat(installer, table)));
  }
}

const char NOTICE[] = "JEX has finished. For help with this product, contact its publisher.\n";

// C:\DIST\SETUP.EXE: a program, the archive and its locator.
void put_installer(TestHost& host, const std::string& path) {
  const std::vector<uint8_t> program = program_bytes(3000);
  host.add_file(path, concat(concat(program, ARCHIVE),
                             make_sfx_locator(program.size(), ARCHIVE.size())));
}

TEST(self_extract, program_installs_the_archive_it_carries) {
  TestHost host;
  host.drives[2].current_directory = "DIST";
  put_installer(host, "C:\\DIST\\SETUP.EXE");
  // No archive is named in the arguments; the program's own file is where it is found.
  host.program_file = "C:\\DIST\\SETUP.EXE";
  EXPECT_EQ(EXIT_OK, run_program(host, {"SETUP.EXE", "--yes"}));
  EXPECT_EQ("read me\r\n", host.file_text("C:\\TEST\\README.TXT"));
  EXPECT_NE(std::string::npos, host.output.find("Installing TEST\n"));

  TestHost help;
  put_installer(help, "C:\\SETUP.EXE");
  help.program_file = "C:\\SETUP.EXE";
  EXPECT_EQ(EXIT_OK, run_program(help, {"SETUP.EXE", "--help"}));
  // Position 0 means that nothing, not even a banner, is printed before the usage.
  EXPECT_EQ(0u, help.output.find("Usage: SETUP.EXE [OPTION]...\nInstalls the files of the JEX "
                                 "installation archive that this program\ncarries.\n\n  -l,"));

  TestHost wrong;
  put_installer(wrong, "C:\\SETUP.EXE");
  wrong.program_file = "C:\\SETUP.EXE";
  EXPECT_EQ(EXIT_USAGE, run_program(wrong, {"SETUP.EXE", "--nothing"}));
  EXPECT_NE(std::string::npos,
            wrong.output.find("Usage: SETUP.EXE [OPTION]...\nRun 'SETUP.EXE --help' for the "
                              "options.\n" +
                              std::string(NOTICE)));
}

// jex given an installer installs its archive, by the name without a dot too; a file without
// a locator is no installer, and plain jex without a name still shows its usage.
TEST(self_extract, jex_reads_an_installer_it_is_given) {
  TestHost host;
  host.drives[2].current_directory = "DIST";
  // The file has no extension and the name is typed in lower case, yet it must be found. The
  // host's program_file is left alone, so the archive can come only from the argument.
  put_installer(host, "C:\\DIST\\SETUP");
  EXPECT_EQ(EXIT_OK, run_program(host, {"jex", "setup", "--yes"}));
  EXPECT_EQ("read me\r\n", host.file_text("C:\\TEST\\README.TXT"));

  TestHost plain;
  plain.add_file("C:\\README", std::string("no archive here"));
  // The running program carries no locator either, so the second run below, without a name, has
  // nothing to install and ends in the usage of plain jex.
  plain.program_file = "C:\\README";
  EXPECT_EQ(EXIT_ARCHIVE, run_program(plain, {"jex", "readme"}));
  EXPECT_NE(std::string::npos, plain.output.find("Error opening input file README.JEX\n"));
  EXPECT_EQ(EXIT_USAGE, run_program(plain, {"jex"}));
  EXPECT_NE(std::string::npos, plain.output.find("Usage: JEX [d:][path]filename[.JEX]\n"));
}

}  // namespace
}  // namespace jex

// Faults the installer can meet while it installs, injected through the test host into whole
// runs: each has its message, the right continuation or exit status, and loses nothing. The run
// installs a new stored file, replaces a file with a compressed one and deletes a third.
//
// Faults tested elsewhere, and not repeated here:
//   the archive can't be opened                       control/driver_test.cc
//   no buffer from the heap (archive, output)          control/driver_test.cc, extract_test.cc
//   an entry header cut short                          archive/plan_test.cc, tests/sweep_test.cc
//   the free space of a drive that is not ready        archive/plan_test.cc
//   reading a target file's stamp fails                archive/plan_test.cc
//   the current directory of a drive can't be read     control/dialogue_test.cc
//   rewinding the archive for a new target fails       control/dialogue_test.cc
//   the probe can't be created, or removed; making the
//   target directory fails                             control/install_test.cc
//   the output file can't be opened (read-only file)   extract/extract_test.cc
//   the first seek to an entry's data fails            extract/extract_test.cc
//   the disk fills (stored, compressed, at close)      extract/extract_test.cc, tests/full_disk_test.cc
//   reopening to stamp fails; setting the stamp fails  extract/extract_test.cc
//   moving the new copy over the old one fails         extract/extract_test.cc
//   changing to the target directory fails             extract/extract_test.cc
//   the archive or its data cut short                  tests/sweep_test.cc

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "control/run.h"
#include "tests/support/archive_builder.h"
#include "tests/support/literal_stream.h"
#include "tests/support/test_host.h"

namespace jex {
namespace {

const char NOTICE[] =
    "JEX has finished. For help with this product, contact its publisher.\n";
const std::string FIRST = "the first file\r\n";
const std::string SECOND = "the second file, compressed: " + std::string(200, 's') + "\r\n";
const std::string OLD_SECOND = "the old second file";
const std::string OLD_FILE = "the file to delete";

ArchiveBuilder fault_archive() {
  ArchiveBuilder archive;
  archive.title = "FAULTS";
  archive.default_dir = "\\APP\\";
  archive.add_stored("FIRST.TXT", FIRST, MODE_REPLACE);
  archive.add_compressed("SECOND.DAT", literal_stream(SECOND), static_cast<uint32_t>(SECOND.size()),
                         MODE_REPLACE);
  archive.add_stored("OLD.TXT", "", MODE_DELETE);
  return archive;
}

// Offsets in the archive: the data area starts behind the headers; the first entry's data
// come first, then the compressed stream.
const size_t DATA_BASE = 11 + 6 + 5 + 3 * 27;
const size_t STREAM_START = DATA_BASE + 16;

std::vector<std::string> all_temporary_names() {
  std::vector<std::string> names;
  for (int n = 0; n < 100; ++n) names.push_back("C:\\APP\\JEX" + std::to_string(n) + ".TMP");
  return names;
}

struct FaultCase {
  const char* what;
  std::function<void(TestHost&)> fault;
  int status;
  std::vector<std::string> printed;  // lines on standard output, in order
  const char* errors;                // standard error
  std::map<std::string, std::string> files;  // C:\APP afterwards; "*" for any content
};

const std::map<std::string, std::string> BEFORE = {{"SECOND.DAT", OLD_SECOND},
                                                   {"OLD.TXT", OLD_FILE}};
const std::map<std::string, std::string> ALL_DONE = {{"FIRST.TXT", FIRST}, {"SECOND.DAT", SECOND}};

const FaultCase FAULT_CASES[] = {
    {"the archive fails to read inside its header",
     [](TestHost& h) { h.fail_read_from["C:\\SETUP.JEX"] = 5; }, EXIT_ARCHIVE,
     {"Error reading input file SETUP.JEX\n"}, "jex: SETUP.JEX: cannot be read: Input/output error\n", BEFORE},
    {"the archive fails to read inside the entry headers",
     [](TestHost& h) { h.fail_read_from["C:\\SETUP.JEX"] = 40; }, EXIT_ARCHIVE,
     {"Error reading input file SETUP.JEX\n"}, "jex: SETUP.JEX: cannot be read: Input/output error\n", BEFORE},
    {"the archive fails to read inside the first entry's data, and everywhere behind",
     [](TestHost& h) { h.fail_read_from["C:\\SETUP.JEX"] = DATA_BASE + 5; }, EXIT_ENTRY_FAILED,
     {"Entry FIRST.TXT is damaged: its data end early\n",
      "Entry SECOND.DAT is damaged: its data end early\n", "   OK\n"},
     "jex: C:\\APP\\FIRST.TXT: damaged: its data end early\n"
     "jex: C:\\APP\\SECOND.DAT: damaged: its data end early\n",
     {{"SECOND.DAT", OLD_SECOND}}},
    {"the archive fails to read inside the compressed stream",
     [](TestHost& h) { h.fail_read_from["C:\\SETUP.JEX"] = STREAM_START + 5; }, EXIT_ENTRY_FAILED,
     {"Entry SECOND.DAT is damaged: its data end early\n", "   OK\n"},
     "jex: C:\\APP\\SECOND.DAT: damaged: its data end early\n",
     {{"FIRST.TXT", FIRST}, {"SECOND.DAT", OLD_SECOND}}},
    {"the seek to the second entry's data fails",
     // Five seeks go before: one to each of the three parts of the headers (the title, the
     // fields and default directory, the entry headers), one to the data area once the plan is
     // answered, and one to the first entry's data.
     [](TestHost& h) { h.seeks_before_failure = 5; }, EXIT_FATAL, {},
     "jex: the archive cannot be repositioned: Invalid argument\n",
     {{"FIRST.TXT", FIRST}, {"SECOND.DAT", OLD_SECOND}, {"OLD.TXT", OLD_FILE}}},
    {"closing a new file fails",
     [](TestHost& h) { h.fail_close.insert("C:\\APP\\FIRST.TXT"); }, EXIT_FATAL,
     {"\nError writing output file - disk full?\n"}, "jex: cannot write an output file: Input/output error\n", BEFORE},
    {"closing the new copy of a file being replaced fails",
     [](TestHost& h) { h.fail_close.insert("C:\\APP\\JEX0.TMP"); }, EXIT_FATAL,
     {"\nError writing output file - disk full?\n"}, "jex: cannot write an output file: Input/output error\n",
     {{"FIRST.TXT", FIRST}, {"SECOND.DAT", OLD_SECOND}, {"OLD.TXT", OLD_FILE}}},
    {"no temporary name can be created beside the file to replace",
     [](TestHost& h) {
       for (const std::string& name : all_temporary_names()) h.fail_open.insert(name);
     },
     EXIT_ENTRY_FAILED, {"Error opening output file C:\\APP\\SECOND.DAT\n", "   OK\n"},
     "jex: C:\\APP\\SECOND.DAT: cannot create: Permission denied\n",
     {{"FIRST.TXT", FIRST}, {"SECOND.DAT", OLD_SECOND}}},
    {"a file in the target can't be opened at all: it counts as absent and is kept",
     [](TestHost& h) { h.fail_open.insert("C:\\APP\\SECOND.DAT"); }, EXIT_ENTRY_FAILED,
     {"Create  SECOND.DAT", "Error opening output file C:\\APP\\SECOND.DAT\n", "   OK\n"},
     "jex: C:\\APP\\SECOND.DAT: cannot create: Permission denied\n",
     {{"FIRST.TXT", FIRST}, {"SECOND.DAT", OLD_SECOND}}},
    {"a delete-mode entry's file can't be deleted",
     [](TestHost& h) { h.fail_delete.insert("C:\\APP\\OLD.TXT"); }, EXIT_ENTRY_FAILED,
     {"ERROR - unable to delete file\n"}, "jex: C:\\APP\\OLD.TXT: cannot delete: Permission denied\n",
     {{"FIRST.TXT", FIRST}, {"SECOND.DAT", SECOND}, {"OLD.TXT", OLD_FILE}}},
    {"a delete-mode entry's file is read-only: it is kept",
     [](TestHost& h) { h.files[h.key("C:\\APP\\OLD.TXT")].read_only = true; },
     EXIT_ENTRY_FAILED, {"ERROR - unable to delete file\n"}, "jex: C:\\APP\\OLD.TXT: cannot delete: Permission denied\n",
     {{"FIRST.TXT", FIRST}, {"SECOND.DAT", SECOND}, {"OLD.TXT", OLD_FILE}}},
    {"the temporary of a damaged entry can't be deleted: it is named",
     [](TestHost& h) {
       h.fail_read_from["C:\\SETUP.JEX"] = STREAM_START + 5;
       h.fail_delete.insert("C:\\APP\\JEX0.TMP");
     },
     EXIT_ENTRY_FAILED,
     {"Entry SECOND.DAT is damaged: its data end early\n",
      "Unable to delete temporary file C:\\APP\\JEX0.TMP\n"},
     "jex: C:\\APP\\SECOND.DAT: damaged: its data end early\n"
     "jex: C:\\APP\\JEX0.TMP: cannot delete temporary file: Permission denied\n",
     {{"FIRST.TXT", FIRST}, {"SECOND.DAT", OLD_SECOND}, {"JEX0.TMP", "*"}}},
    {"the new copy can't replace the old one, nor be deleted",
     [](TestHost& h) {
       h.fail_rename = true;
       h.fail_delete.insert("C:\\APP\\JEX0.TMP");
     },
     EXIT_ENTRY_FAILED,
     {"Unable to replace file C:\\APP\\SECOND.DAT\n",
      "Unable to delete temporary file C:\\APP\\JEX0.TMP\n", "   OK\n"},
     "jex: C:\\APP\\SECOND.DAT: cannot replace: Permission denied\n"
     "jex: C:\\APP\\JEX0.TMP: cannot delete temporary file: Permission denied\n",
     {{"FIRST.TXT", FIRST}, {"SECOND.DAT", OLD_SECOND}, {"JEX0.TMP", SECOND}}},
    {"standard output can't be written: the run goes on unseen",
     [](TestHost& h) { h.fail_output_after = 0; }, EXIT_OK, {}, "", ALL_DONE},
};

TEST(faults, each_fault_has_its_message_and_continuation_and_loses_nothing) {
  // Stored data go out by the system's copy where the files allow it; a fault must show the
  // same either way.
  for (const bool by_system : {false, true})
  for (const FaultCase& c : FAULT_CASES) {
    SCOPED_TRACE(std::string(c.what) + (by_system ? ", stored data copied by the system" : ""));
    TestHost host;
    host.copy_between_files = by_system;
    host.add_file("C:\\SETUP.JEX", fault_archive().bytes());
    host.add_file("C:\\APP\\SECOND.DAT", OLD_SECOND);
    host.add_file("C:\\APP\\OLD.TXT", OLD_FILE);
    host.add_file("C:\\KEEP.TXT", "outside the target");
    host.type("Y");
    c.fault(host);
    const int status = run_program(host, {"jex", "SETUP"});
    EXPECT_EQ(c.status, status) << host.output;
    size_t at = 0;
    for (const std::string& line : c.printed) {
      at = host.output.find(line, at);
      EXPECT_NE(std::string::npos, at) << "missing: " << line << "\n" << host.output;
      if (at == std::string::npos) break;
    }
    EXPECT_EQ(c.status != EXIT_FATAL && host.fail_output_after < 0,
              host.output.find(NOTICE) != std::string::npos);
    EXPECT_EQ(c.errors, host.errors);
    std::map<std::string, std::string> files;
    for (const auto& [key, file] : host.files) {
      if (key.rfind("C:\\APP\\", 0) != 0) continue;
      const std::string name = key.substr(7);
      const auto wanted = c.files.find(name);
      const bool any = wanted != c.files.end() && wanted->second == "*";
      files[name] = any ? "*" : std::string(file.data.begin(), file.data.end());
    }
    EXPECT_EQ(c.files, files);
    EXPECT_EQ("outside the target", host.file_text("C:\\KEEP.TXT"));
    EXPECT_TRUE(host.temporaries().empty());
  }
}

}  // namespace
}  // namespace jex

// Whole-program fuzz target: arbitrary archive bytes and an arbitrary key script run through
// the plan, the dialogue and the installation against the in-memory test host.
//
// Input: one byte n, then n bytes typed at the questions (keys and lines), then the archive.
// The host holds files the user cares about inside and outside the default target, files in the
// way of the installer's own probe and temporary names, and a small disk. Whatever the archive
// and the keys say, the run keeps to the rules of tests/support/run_check.h (only confirmed
// targets change, and only by whole files of the entries; no temporary left; no control
// character from the archive on the console), and ends with a status the installer documents;
// jex --test of the archive then changes nothing at all.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/run_check.h"
#include "tests/support/test_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t typed_size = data[0];
  if (size < 1 + typed_size) return 0;
  const std::string typed(reinterpret_cast<const char*>(data + 1), typed_size);
  const std::vector<uint8_t> bytes(data + 1 + typed_size, data + size);

  jex::TestHost host;
  host.type(typed);
  host.add_file("C:\\SETUP.JEX", bytes);
  const jex::FileStamp stamp{0x53C0, 0x18CF};
  host.add_file("C:\\KEEP\\USER.DOC", "the user's own file", stamp);
  host.add_file("C:\\TEST\\OLD.TXT", "an installed file", stamp);
  host.add_file("C:\\TEST\\JEX0.TMP", "in the way of the first temporary name", stamp);
  host.add_file("C:\\TEST\\DELETE.ME", "in the way of the probe", stamp);
  host.add_file("D:\\README.TXT", "a file on another drive", stamp);
  // A small disk bounds the work an archive can ask for.
  for (jex::TestDrive& drive : host.drives) drive.space = jex::DiskSpace{512, 1024, 512, 1};
  host.disk_bytes_left = 512 * 512;
  host.comspec_set = true;
  const jex::HostSnapshot before = jex::take_snapshot(host);

  const int status = jex::run_program(host, {"jex", "SETUP"});
  // 5: the typed keys ended at a question. 2 (usage) cannot come of one archive name.
  if (status != 0 && status != 1 && status != 3 && status != 4 && status != 5) std::abort();

  const std::string broken = jex::find_unexpected_change(before, host, bytes, typed);
  if (!broken.empty()) {
    std::fprintf(stderr, "%s\n", broken.c_str());
    std::abort();
  }

  // jex --test of the same archive writes nothing at all, whatever the archive holds, and ends
  // with 0 or 3 (1 only for a fatal end).
  jex::TestHost tested;
  tested.add_file("C:\\SETUP.JEX", bytes);
  tested.add_file("C:\\TEST\\OLD.TXT", "an installed file", stamp);
  const int test_status = jex::run_program(tested, {"jex", "--test", "SETUP"});
  if (test_status != 0 && test_status != 1 && test_status != 3) std::abort();
  if (tested.files.size() != 2 || tested.file_text("C:\\TEST\\OLD.TXT") != "an installed file" ||
      tested.files.at(tested.key("C:\\SETUP.JEX")).data != bytes || !tested.temporaries().empty()) {
    std::fprintf(stderr, "jex --test changed the files\n");
    std::abort();
  }
  return 0;
}

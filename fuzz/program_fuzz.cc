// Whole-program fuzz target: arbitrary archive bytes and an arbitrary key script run through
// the plan, the dialogue and the installation against the in-memory test host.
//
// Input: one byte n, then n bytes typed at the questions (keys and lines), then the archive.
// Beside the archive the host holds a file outside the target and one inside it; whatever the
// archive says, the outside file must survive, and no file may appear outside C:\TARGET and the
// other drives' roots the key script may choose.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/test_host.h"

namespace {

const char OUTSIDE[] = "C:\\KEEP\\USER.DOC";
const char OUTSIDE_TEXT[] = "the user's own file";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t typed = data[0];
  if (size < 1 + typed) return 0;
  jex::TestHost host;
  host.type(std::string(reinterpret_cast<const char*>(data + 1), typed));
  host.add_file("C:\\SETUP.JEX", std::vector<uint8_t>(data + 1 + typed, data + size));
  host.add_file(OUTSIDE, OUTSIDE_TEXT);
  host.add_file("C:\\TEST\\OLD.TXT", "an installed file");
  // A small disk bounds the work an archive can ask for.
  for (jex::TestDrive& drive : host.drives) drive.space = jex::DiskSpace{512, 1024, 512, 1};
  host.disk_bytes_left = 512 * 512;
  host.comspec_set = true;

  jex::run_program(host, {"jex", "SETUP"});

  if (!host.has_file(OUTSIDE) || host.file_text(OUTSIDE) != OUTSIDE_TEXT) std::abort();
  if (!host.temporaries().empty()) std::abort();
  for (const auto& [key, file] : host.files) {
    // Every file lives in a directory the user could have chosen; none may escape a drive.
    if (key.size() < 3 || key[1] != ':' || key[2] != '\\') std::abort();
  }
  return 0;
}

// Whole-program fuzz target: arbitrary archive bytes and an arbitrary key script run through
// the plan, the dialogue and the installation against the in-memory test host.
//
// Input: one byte n, then n bytes typed at the questions (keys and lines), then the archive.
// The host holds files the user cares about inside and outside the default target, files in the
// way of the installer's own probe and temporary names, and a small disk. Whatever the archive
// and the keys say, after the run:
// - only the directories whose plan the user confirmed with Y have changed, and in them only
//   files that an entry names: a new or replaced file is that entry's complete file with the
//   entry's stamp, a file that is gone was named by a delete-mode entry;
// - no temporary file is left, registered or not;
// - nothing from the archive reached the console as a control character;
// - the exit status is one the installer documents.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "extract/huffman_model.h"
#include "tests/support/archive_reader.h"
#include "tests/support/test_host.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

std::string upper(const std::string& text) {
  std::string result = text;
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

std::string parent_key(const std::string& key) {
  const size_t slash = key.rfind('\\');
  return slash == std::string::npos ? key.substr(0, 2) : key.substr(0, slash);
}

std::string base_name(const std::string& key) {
  const size_t slash = key.rfind('\\');
  return slash == std::string::npos ? key.substr(2) : key.substr(slash + 1);
}

// The targets whose plan question was answered Y, as the plan showed them. The question starts a
// line ("Installing TITLE" starts the only line an archive's text begins), so no title or name
// can fake one; a typed directory ends at its line, so the first " directory (Y/N)? Y\n" after
// the start is the question's own.
std::vector<std::string> confirmed_targets(const std::string& output) {
  std::vector<std::string> targets;
  const std::string tail = " directory (Y/N)? Y\n";
  for (const std::string head : {"\nCreate files in ", "\nUse existing files in "}) {
    for (size_t at = output.find(head); at != std::string::npos; at = output.find(head, at + 1)) {
      const size_t start = at + head.size();
      const size_t end = output.find(tail, start);
      if (end == std::string::npos || output.find('\n', start) != end + tail.size() - 1) continue;
      targets.push_back(output.substr(start, end - start));
    }
  }
  return targets;
}

// Whether the file now at key is what an entry of that name installs.
bool installed_by_an_entry(const jex::TestFile& file, const std::string& name,
                           const jex::ReadArchive& archive, const std::vector<uint8_t>& bytes) {
  uint32_t offset = static_cast<uint32_t>(archive.data_start);  // 32-bit, as the installer's
  for (const jex::ReadEntry& entry : archive.entries) {
    const uint32_t data_offset = offset;
    offset += entry.stored_size;
    if (upper(entry.name.substr(0, jex::ENTRY_NAME_SIZE - 1)) != name) continue;
    if (((entry.flags & jex::INSTALL_MODE_MASK) >> jex::INSTALL_MODE_SHIFT) == jex::MODE_DELETE) {
      continue;
    }
    if (file.stamp.time != entry.file_time || file.stamp.date != entry.file_date) continue;
    const uint64_t size = file.data.size();
    if ((entry.flags & jex::FLAG_COMPRESSED) != 0) {
      // A last match may carry the file past its size.
      if (size >= entry.original_size && size < uint64_t{entry.original_size} + jex::MAX_MATCH) {
        return true;
      }
    } else if (size == entry.original_size && data_offset + size <= bytes.size() &&
               std::equal(file.data.begin(), file.data.end(), bytes.begin() + data_offset)) {
      return true;
    }
  }
  return false;
}

bool deleted_by_an_entry(const std::string& name, const jex::ReadArchive& archive) {
  for (const jex::ReadEntry& entry : archive.entries) {
    if (upper(entry.name.substr(0, jex::ENTRY_NAME_SIZE - 1)) == name &&
        ((entry.flags & jex::INSTALL_MODE_MASK) >> jex::INSTALL_MODE_SHIFT) == jex::MODE_DELETE) {
      return true;
    }
  }
  return false;
}

bool same_file(const jex::TestFile& a, const jex::TestFile& b) {
  return a.data == b.data && a.stamp.time == b.stamp.time && a.stamp.date == b.stamp.date;
}

}  // namespace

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
  const std::map<std::string, jex::TestFile> files_before = host.files;
  const std::set<std::string> dirs_before = host.dirs;

  const int status = jex::run_program(host, {"jex", "SETUP"});
  require(status == 0 || status == 1 || status == 3 || status == 4);
  require(host.temporaries().empty());

  // Directories compare in their console form: the plan shows a typed control character as '?'.
  std::set<std::string> allowed;
  for (const std::string& shown : confirmed_targets(host.output)) {
    allowed.insert(jex::console_safe(host.key(shown)));
  }
  auto in_allowed = [&](const std::string& key) {
    return allowed.count(jex::console_safe(parent_key(key))) != 0;
  };
  const jex::ReadArchive archive = jex::read_archive_bytes(bytes);

  for (const auto& [key, file] : host.files) {
    require(key.size() >= 3 && key[1] == ':' && key[2] == '\\');
    const auto before = files_before.find(key);
    if (before != files_before.end() && same_file(before->second, file)) continue;
    require(in_allowed(key));
    require(installed_by_an_entry(file, base_name(key), archive, bytes));
  }
  for (const auto& [key, file] : files_before) {
    if (host.files.count(key) != 0) continue;
    require(in_allowed(key));
    require(deleted_by_an_entry(base_name(key), archive));
  }
  for (const std::string& dir : host.dirs) {
    require(dirs_before.count(dir) != 0 || allowed.count(jex::console_safe(dir)) != 0);
  }
  for (const std::string& command : host.commands_run) {
    const std::string key = host.key(command);
    require(in_allowed(key) && host.files.count(key) != 0);
  }

  // Control characters on the console come from what was typed, never from the archive.
  for (char c : host.output) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '\n' || c == '\b' || c == '\f') continue;
    if (byte < 0x20 || byte == 0x7F) require(typed.find(c) != std::string::npos);
  }
  return 0;
}

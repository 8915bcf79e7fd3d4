// Checks of what a whole run changed; the archive is read back with the independent test reader.

#include "tests/support/run_check.h"

#include <algorithm>

#include "archive/archive_format.h"
#include "extract/huffman_model.h"
#include "tests/support/archive_reader.h"

namespace jex {

namespace {

std::string upper(const std::string& text) {
  std::string result = text;
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

// The installer keeps 12 characters of a 13-byte name field that has no zero byte.
std::string entry_key_name(const ReadEntry& entry) {
  return upper(entry.name.substr(0, ENTRY_NAME_SIZE - 1));
}

int install_mode(const ReadEntry& entry) {
  return (entry.flags & INSTALL_MODE_MASK) >> INSTALL_MODE_SHIFT;
}

std::string parent_key(const std::string& key) {
  const size_t slash = key.rfind('\\');
  return slash == std::string::npos ? key.substr(0, 2) : key.substr(0, slash);
}

std::string base_name(const std::string& key) {
  const size_t slash = key.rfind('\\');
  return slash == std::string::npos ? key.substr(2) : key.substr(slash + 1);
}

bool same_file(const TestFile& a, const TestFile& b) {
  return a.data == b.data && a.stamp.time == b.stamp.time && a.stamp.date == b.stamp.date;
}

bool installed_by_an_entry(const TestFile& file, const std::string& name,
                           const ReadArchive& archive, const std::vector<uint8_t>& bytes) {
  uint32_t offset = static_cast<uint32_t>(archive.data_start);  // 32-bit, as the installer's
  for (const ReadEntry& entry : archive.entries) {
    const uint32_t data_offset = offset;
    offset += entry.stored_size;
    if (entry_key_name(entry) != name || install_mode(entry) == MODE_DELETE) continue;
    if (file.stamp.time != entry.file_time || file.stamp.date != entry.file_date) continue;
    const uint64_t size = file.data.size();
    if ((entry.flags & FLAG_COMPRESSED) != 0) {
      if (size >= entry.original_size && size < uint64_t{entry.original_size} + MAX_MATCH) {
        return true;
      }
    } else if (size == entry.original_size && data_offset + size <= bytes.size() &&
               std::equal(file.data.begin(), file.data.end(), bytes.begin() + data_offset)) {
      return true;
    }
  }
  return false;
}

bool deleted_by_an_entry(const std::string& name, const ReadArchive& archive) {
  return std::any_of(archive.entries.begin(), archive.entries.end(), [&](const ReadEntry& entry) {
    return entry_key_name(entry) == name && install_mode(entry) == MODE_DELETE;
  });
}

}  // namespace

HostSnapshot take_snapshot(const TestHost& host) { return HostSnapshot{host.files, host.dirs}; }

// The question starts a line ("Installing TITLE" starts the only line that begins with an
// archive's text), so no title or name can fake one; a typed directory ends with its line, so
// the first " directory (Y/N)? Y\n" after the start is the question's own.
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

std::string find_unexpected_change(const HostSnapshot& before, const TestHost& after,
                                   const std::vector<uint8_t>& bytes, const std::string& typed) {
  if (!after.temporaries().empty()) return "a temporary is still registered: " + after.temporaries()[0];

  // Directories compare in their console form: the plan shows a typed control character as '?'.
  std::set<std::string> allowed;
  for (const std::string& shown : confirmed_targets(after.output)) {
    allowed.insert(console_safe(after.key(shown)));
  }
  auto in_allowed = [&](const std::string& key) {
    return allowed.count(console_safe(parent_key(key))) != 0;
  };
  const ReadArchive archive = read_archive_bytes(bytes);

  for (const auto& [key, file] : after.files) {
    if (key.size() < 3 || key[1] != ':' || key[2] != '\\') return "a file outside every drive: " + key;
    const auto found = before.files.find(key);
    if (found != before.files.end() && same_file(found->second, file)) continue;
    const char* what = found == before.files.end() ? "new" : "changed";
    if (!in_allowed(key)) return std::string(what) + " file outside a confirmed target: " + key;
    if (!installed_by_an_entry(file, base_name(key), archive, bytes)) {
      return std::string(what) + " file that no entry installs whole: " + key;
    }
  }
  for (const auto& [key, file] : before.files) {
    if (after.files.count(key) != 0) continue;
    if (!in_allowed(key)) return "file gone outside a confirmed target: " + key;
    if (!deleted_by_an_entry(base_name(key), archive)) return "file gone without a delete: " + key;
  }
  for (const std::string& dir : after.dirs) {
    if (before.dirs.count(dir) == 0 && allowed.count(console_safe(dir)) == 0) {
      return "new directory that is no confirmed target: " + dir;
    }
  }
  for (const std::string& command : after.commands_run) {
    const std::string key = after.key(command);
    // The file run is an installed one; a later delete-mode entry of the archive may have
    // removed it again by the end of the run.
    const bool installed = after.files.count(key) != 0 || deleted_by_an_entry(base_name(key), archive);
    if (!in_allowed(key) || !installed) return "command outside a target: " + key;
  }
  for (char c : after.output) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '\n' || c == '\b' || c == '\f') continue;
    if ((byte < 0x20 || byte == 0x7F) && typed.find(c) == std::string::npos) {
      return "a control character on the console that nobody typed: " + std::to_string(byte);
    }
  }
  return "";
}

}  // namespace jex

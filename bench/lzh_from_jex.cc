// Wraps the entries of a JEX archive in an LHA archive, so that lhasa extracts exactly the
// streams that jex installs: a compressed entry's stream becomes an -lh1- entry byte for byte,
// a stored entry an -lh0- one. Each LHA entry has the JEX entry's name and DOS stamp, and the
// CRC-16 of the original file, read from ORIGINALS/NAME, so lhasa checks every byte it writes.
//
//   lzh_from_jex ARCHIVE.JEX ORIGINALS OUT.lzh

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "tests/support/archive_reader.h"
#include "tests/support/lzh_writer.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: lzh_from_jex ARCHIVE.JEX ORIGINALS OUT.lzh\n");
    return 2;
  }
  const jex::ReadArchive archive = jex::read_archive_bytes(jex::read_file_bytes(argv[1]));
  if (!archive.complete) {
    std::fprintf(stderr, "lzh_from_jex: %s is not a complete archive\n", argv[1]);
    return 1;
  }
  jex::LzhWriter lzh;
  for (const jex::ReadEntry& entry : archive.entries) {
    const std::string original_path = std::string(argv[2]) + "/" + entry.name;
    const std::vector<uint8_t> original = jex::read_file_bytes(original_path);
    if (original.size() != entry.original_size) {
      std::fprintf(stderr, "lzh_from_jex: %s does not have the entry's size\n",
                   original_path.c_str());
      return 1;
    }
    jex::LzhEntry lzh_entry;
    lzh_entry.name = entry.name;
    lzh_entry.compressed = (entry.flags & jex::FLAG_COMPRESSED) != 0;
    lzh_entry.original_size = entry.original_size;
    lzh_entry.original_crc = jex::lha_crc16(original);
    lzh_entry.file_time = entry.file_time;
    lzh_entry.file_date = entry.file_date;
    lzh.add(lzh_entry, entry.data);
  }
  const std::vector<uint8_t> bytes = lzh.finish();
  std::ofstream out(argv[3], std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) {
    std::fprintf(stderr, "lzh_from_jex: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}

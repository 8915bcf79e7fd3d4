// Compresses every file listed in a list file (one path a line) with our encoder, one stream per
// file, and prints the total input and output bytes, like bench/Lh1Encode.java does for jLHA;
// encode_vs_jlha.sh times both. The files are compressed as jexpack compresses entries: side by
// side on the cores at hand (pack/encoder_pool.h), read a little ahead of their turn. Given an
// output directory, it also writes each stream there as N.lh1 (N the file's line number, from
// 0). --no-threads keeps everything on one thread.

#include <algorithm>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "pack/encoder_pool.h"

int main(int argc, char** argv) {
  int threads = 0;
  if (argc > 1 && std::string(argv[1]) == "--no-threads") {
    threads = 1;
    --argc;
    ++argv;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: encode_bench [--no-threads] LIST [OUTPUT_DIR]\n");
    return 2;
  }
  std::vector<std::string> names;
  std::ifstream list(argv[1]);
  for (std::string name; std::getline(list, name);) {
    if (!name.empty()) names.push_back(name);
  }
  const std::string output_dir = argc > 2 ? argv[2] : "";

  std::deque<std::vector<uint8_t>> ahead;  // read, stream not taken yet
  size_t ahead_bytes = 0;
  jex::CompressionPool pool(threads);
  const size_t read_ahead_bytes = std::max(
      jex::READ_AHEAD_BYTES_LEAST,
      jex::READ_AHEAD_BYTES_PER_THREAD * static_cast<size_t>(pool.threads()));
  unsigned long long in = 0, out = 0;
  size_t next_to_read = 0;
  for (size_t index = 0; index < names.size(); ++index) {
    while (next_to_read < names.size() &&
           (ahead.empty() ||
            (pool.threads() > 1 && ahead_bytes < read_ahead_bytes &&
             ahead.size() < static_cast<size_t>(jex::READ_AHEAD_PER_THREAD * pool.threads())))) {
      const std::string& name = names[next_to_read];
      std::ifstream file(name, std::ios::binary);
      if (!file) {
        std::fprintf(stderr, "cannot read %s\n", name.c_str());
        return 1;
      }
      file.seekg(0, std::ios::end);
      std::vector<uint8_t>& data = ahead.emplace_back(static_cast<size_t>(file.tellg()));
      file.seekg(0);
      file.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
      ahead_bytes += data.size();
      pool.add(data, next_to_read + 1 == names.size());
      ++next_to_read;
    }
    const std::vector<uint8_t> stream = pool.take_next();
    in += ahead.front().size();
    out += stream.size();
    ahead_bytes -= ahead.front().size();
    ahead.pop_front();
    if (!output_dir.empty()) {
      std::ofstream(output_dir + "/" + std::to_string(index) + ".lh1", std::ios::binary)
          .write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
    }
  }
  std::printf("%llu %llu\n", in, out);
  return 0;
}

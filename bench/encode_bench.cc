// Compresses every file listed in a list file (one path a line) with our encoder, one stream per
// file, and prints the total input and output bytes, like bench/Lh1Encode.java does for jLHA;
// encode_vs_jlha.sh times both. Given an output directory, it also writes each stream there as
// N.lh1 (N the file's line number, from 0). --no-threads keeps the encoder on one thread.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "pack/encoder.h"

int main(int argc, char** argv) {
  jex::EncoderOptions options;
  if (argc > 1 && std::string(argv[1]) == "--no-threads") {
    options.use_threads = false;
    --argc;
    ++argv;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: encode_bench [--no-threads] LIST [OUTPUT_DIR]\n");
    return 2;
  }
  std::ifstream list(argv[1]);
  const std::string output_dir = argc > 2 ? argv[2] : "";
  unsigned long long in = 0, out = 0;
  int index = 0;
  std::vector<uint8_t> data;
  for (std::string name; std::getline(list, name);) {
    if (name.empty()) continue;
    std::ifstream file(name, std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "cannot read %s\n", name.c_str());
      return 1;
    }
    file.seekg(0, std::ios::end);
    data.resize(static_cast<size_t>(file.tellg()));
    file.seekg(0);
    file.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    const std::vector<uint8_t> stream = jex::compress(data, options);
    in += data.size();
    out += stream.size();
    if (!output_dir.empty()) {
      std::ofstream(output_dir + "/" + std::to_string(index) + ".lh1", std::ios::binary)
          .write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
    }
    ++index;
  }
  std::printf("%llu %llu\n", in, out);
  return 0;
}

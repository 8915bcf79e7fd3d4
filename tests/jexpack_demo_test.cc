// The demonstration archive demo/DEMO.JEX is what jexpack makes of demo/demo.toml. Run the test
// with JEX_REGENERATE=1 to write the archive afresh after changing the manifest or the files.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "pack/jexpack_build.h"
#include "pack/jexpack_compress.h"
#include "pack/jexpack_manifest.h"
#include "tests/support/archive_reader.h"

namespace jex {
namespace {

const std::string DEMO_DIR = std::string(JEX_SOURCE_DIR) + "/demo";

TEST(demo_archive, is_jexpacks_archive_of_its_manifest) {
  const PackSpec spec = read_manifest(DEMO_DIR + "/demo.toml");
  const std::string path = DEMO_DIR + "/DEMO.JEX";
  if (std::getenv("JEX_REGENERATE") != nullptr) create_archive(path, spec);
  const std::vector<uint8_t> built = pack_to_memory(spec);
  const std::vector<uint8_t> fixture = read_file_bytes(path);
  if (built != fixture && !encoder_available()) {
    GTEST_SKIP() << "a packer without the encoder cannot make the compressed entries";
  }
  EXPECT_EQ(built, fixture) << "regenerate with JEX_REGENERATE=1";

  // What demo/README.md promises.
  const ReadArchive archive = read_archive_bytes(fixture);
  EXPECT_TRUE(archive.complete);
  EXPECT_EQ("JEX Demonstration", archive.title);
  EXPECT_EQ("\\JEXDEMO\\", archive.default_dir);
  EXPECT_EQ(0x01, archive.display_flags);
  ASSERT_EQ(4u, archive.entries.size());
  EXPECT_EQ("OLDNOTES.TXT", archive.entries[3].name);
  EXPECT_EQ(0x10, archive.entries[3].flags);
}

}  // namespace
}  // namespace jex

// The demonstration archive demo/DEMO.JEX is what jexpack makes of demo/demo.toml. Run the test
// with JEX_REGENERATE=1 to write the archive afresh after changing the manifest or the files.
// The compressed data are not compared, so a better encoder does not make the archive stale:
// demo_archive_test.cc installs it and compares the files.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "pack/jexpack_build.h"
#include "pack/jexpack_manifest.h"
#include "tests/support/archive_reader.h"

namespace jex {
namespace {

const std::string DEMO_DIR = std::string(JEX_SOURCE_DIR) + "/demo";

TEST(demo_archive, headers_are_jexpacks_for_its_manifest) {
  const PackRecipe recipe = read_manifest(DEMO_DIR + "/demo.toml");
  const std::string path = DEMO_DIR + "/DEMO.JEX";
  if (std::getenv("JEX_REGENERATE") != nullptr) create_archive(path, recipe);
  const ReadArchive built = read_archive_bytes(pack_to_memory(recipe));
  const ReadArchive kept = read_archive_bytes(read_file_bytes(path));
  EXPECT_TRUE(kept.complete) << "regenerate with JEX_REGENERATE=1";
  EXPECT_EQ(built.title, kept.title);
  EXPECT_EQ(built.format_version, kept.format_version);
  EXPECT_EQ(built.display_flags, kept.display_flags);
  EXPECT_EQ(built.default_dir, kept.default_dir);
  ASSERT_EQ(built.entries.size(), kept.entries.size()) << "regenerate with JEX_REGENERATE=1";
  for (size_t i = 0; i < built.entries.size(); ++i) {
    const ReadEntry& want = built.entries[i];
    const ReadEntry& got = kept.entries[i];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(want.name, got.name);
    EXPECT_EQ(want.original_size, got.original_size);
    EXPECT_EQ(want.file_time, got.file_time);
    EXPECT_EQ(want.file_date, got.file_date);
    EXPECT_EQ(want.display_mask, got.display_mask);
    EXPECT_EQ(want.flags, got.flags);
    if (!(want.flags & 0x01)) {
      EXPECT_EQ(want.data, got.data);
    }
  }

  // What demo/README.md promises.
  EXPECT_EQ("JEX Demonstration", kept.title);
  EXPECT_EQ("\\JEXDEMO\\", kept.default_dir);
  EXPECT_EQ(0x01, kept.display_flags);
  ASSERT_EQ(4u, kept.entries.size());
  EXPECT_EQ(0x04, kept.entries[0].flags);  // README.TXT stored, prompt
  EXPECT_EQ(0x09, kept.entries[1].flags);  // GUIDE.TXT compressed, update
  EXPECT_EQ(0x0D, kept.entries[2].flags);  // ORDER.TXT compressed, replace
  EXPECT_EQ(0x10, kept.entries[3].flags);  // OLDNOTES.TXT delete
}

}  // namespace
}  // namespace jex

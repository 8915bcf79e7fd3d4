// `jexpack list`: an archive's fields for people (a header block and one row per entry) and for
// scripts (JSON, every field by its name in the archive's layout).

#pragma once

#include <string>

#include "pack/jexpack_read.h"

namespace jex {

std::string format_listing(const std::string& path, const ArchiveListing& listing);
std::string format_listing_json(const std::string& path, const ArchiveListing& listing);

// Flags and display masks in words: "compressed, update, run"; "ega,vga,xga".
std::string describe_flags(uint8_t flags);
std::string describe_display_mask(uint8_t mask);

}  // namespace jex

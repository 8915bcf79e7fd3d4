// What a whole run on the test host may have changed, checked against the archive it ran on and
// the keys that were typed. Shared by the whole-program fuzz target and the sweeps, which run
// archives that nobody has looked at.
//
// The rules: only the directories whose plan the user confirmed with Y change, and in them only
// files that an entry names. A new or replaced file is that entry's complete file with the
// entry's stamp (a stored entry's exact bytes; a compressed entry's size, which a last match may
// pass by up to 59 bytes); a file that is gone was named by a delete-mode entry; a new directory
// is a confirmed target. No temporary is registered, no command ran outside a confirmed target,
// and every control character on the console was typed, none came from the archive.

#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/test_host.h"

namespace jex {

struct HostSnapshot {
  std::map<std::string, TestFile> files;
  std::set<std::string> dirs;
};

HostSnapshot take_snapshot(const TestHost& host);

// The targets whose plan question was answered Y, as the plan showed them.
std::vector<std::string> confirmed_targets(const std::string& output);

// An empty string when the run kept to the rules, else what broke them first.
std::string find_unexpected_change(const HostSnapshot& before, const TestHost& after,
                                   const std::vector<uint8_t>& archive, const std::string& typed);

}  // namespace jex

// Placeholder until the target dialogue lands: ends the run.
#include "control/run.h"

namespace jex {
Step run_dialogue(Run&) { return Step::END; }
}  // namespace jex

// Placeholder until the installation run lands: ends the run.
#include "control/run.h"

namespace jex {
Step run_installation(Run&) { return Step::END; }
}  // namespace jex

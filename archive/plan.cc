// Placeholder until the plan pass lands: ends the run.
#include "archive/plan.h"

namespace jex {
PlanOutcome run_plan(PlanPass&, bool&) { return PlanOutcome::END_OF_RUN; }
}  // namespace jex

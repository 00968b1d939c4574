/*
 * Holds the one shared state record; resetting nulls its pointers without freeing them.
 */
#include "setup/core/setup_state.h"

namespace setup {

SetupDriver gSetup;

VOID ResetSetupDriver() { gSetup = SetupDriver{}; }

}  // namespace setup

/* A library a test plug-in links against, exporting a "Configure" that is
 * not the plug-in's own. */
#include "engine/hooks/vqframehook.h"

VQ_HOOK_EXPORT int vq_test_dependency_configure_calls;

int Configure(void** ctxp, int argc, char* argv[], int argv_max) {
  (void)ctxp;
  (void)argc;
  (void)argv;
  (void)argv_max;
  vq_test_dependency_configure_calls++;
  return 0;
}

/* Referenced by the plug-in, so the link keeps this library. */
VQ_HOOK_EXPORT int VqTestDependencyMarker(void) {
  return 7;
}

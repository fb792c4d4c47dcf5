/* The frame-hook plug-ins of the tests, one source built with different
 * entry points. Each instance adds its first argument (1 without one) to
 * every luma byte of the picture. */
#include <stdlib.h>
#include <string.h>

#include "engine/hooks/vqframehook.h"
#include "tests/engine/hooks/plugins/testhookrecord.h"

VQ_HOOK_EXPORT struct VqTestHookRecord vq_test_hook_record;

#ifdef WITH_DEPENDENCY
int VqTestDependencyMarker(void);
#endif

struct Instance {
  int number;
  int add;
};

#ifdef WITH_CONFIGURE
int Configure(void** ctxp, int argc, char* argv[], int argv_max) {
  struct VqTestHookRecord* r = &vq_test_hook_record;
  struct Instance* instance;
  int i;
  r->configure_calls++;
  r->configure_argc = argc;
  r->configure_argv_max = argv_max;
  for (i = 0; i < argc && i < VQ_TEST_MAX_ARGS; ++i) {
    strncpy(r->configure_argv[i], argv[i], sizeof r->configure_argv[i] - 1);
    r->configure_argv[i][sizeof r->configure_argv[i] - 1] = 0;
  }
  if (CONFIGURE_RESULT != 0) return CONFIGURE_RESULT;
  instance = calloc(1, sizeof *instance);
  if (!instance) return -1;
  instance->number = r->configure_calls;
  instance->add = argc > 1 ? atoi(argv[1]) : 1;
  *ctxp = instance;
  return 0;
}
#endif

void Process(void* ctx, VqHookPicture* picture, int pix_fmt, int width, int height, int64_t pts) {
  struct VqTestHookRecord* r = &vq_test_hook_record;
  const struct Instance* instance = ctx;
  const int add = instance ? instance->add : 1;
  int x, y;
#ifdef WITH_DEPENDENCY
  if (VqTestDependencyMarker() != 7) return;
#endif
  if (r->process_calls < VQ_TEST_MAX_CALLS) {
    r->process_instances[r->process_calls] = instance ? instance->number : 0;
    r->process_pts[r->process_calls] = pts;
  }
  r->process_calls++;
  r->process_pix_fmt = pix_fmt;
  r->process_width = width;
  r->process_height = height;
  for (y = 0; y < height; ++y)
    for (x = 0; x < width; ++x) picture->data[0][y * picture->linesize[0] + x] += (uint8_t)add;
  /* Pointer changes are not the converter's business. */
  picture->data[0] = NULL;
  picture->linesize[0] = 0;
}

#ifdef WITH_RELEASE
void Release(void* ctx) {
  struct VqTestHookRecord* r = &vq_test_hook_record;
  const struct Instance* instance = ctx;
  if (r->release_calls < VQ_TEST_MAX_CALLS) r->release_instances[r->release_calls] = instance ? instance->number : 0;
  r->release_calls++;
  free(ctx);
}
#endif

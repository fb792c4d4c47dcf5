/* What the test plug-ins record of their calls; each exports one. */
#ifndef VQ_TEST_HOOK_RECORD_H
#define VQ_TEST_HOOK_RECORD_H

#include <stdint.h>

#define VQ_TEST_MAX_ARGS 8
#define VQ_TEST_MAX_CALLS 256

struct VqTestHookRecord {
  int configure_calls;
  int configure_argc;
  int configure_argv_max;
  char configure_argv[VQ_TEST_MAX_ARGS][128];
  int process_calls;
  /* The instance (numbered by its "Configure", 0 without one) of each call. */
  int process_instances[VQ_TEST_MAX_CALLS];
  int64_t process_pts[VQ_TEST_MAX_CALLS];
  int process_pix_fmt;
  int process_width;
  int process_height;
  int release_calls;
  int release_instances[VQ_TEST_MAX_CALLS];
};

#define VQ_TEST_HOOK_RECORD "vq_test_hook_record"

#endif

/* Vidquill frame-hook plug-ins: the interface a plug-in library implements.
 *
 * A plug-in is a shared object (built with -fPIC -shared) named by the job
 * option "vhook", whose value is the library's path followed by the plug-in's
 * own arguments, separated by blanks (or by "|" when the value holds one).
 * Every decoded video picture of the job passes each configured instance, in
 * the order the options were given.
 *
 * The library is opened once per process with RTLD_NOW | RTLD_LOCAL and never
 * closed. A relative path is taken from the current folder of the program.
 * Neither the current folder nor "PATH" is changed while it loads: a plug-in
 * that needs libraries of its own beside it finds them through its RUNPATH,
 * e.g. linked with -Wl,-rpath,'$ORIGIN'.
 *
 * Plug-ins run inside the converter's process, on the job's thread, without
 * any protection: a plug-in that crashes ends the program with it. Instances
 * of one library may run in several jobs, hence threads, at once, each with
 * its own context.
 */
#ifndef VIDQUILL_FRAMEHOOK_H
#define VIDQUILL_FRAMEHOOK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The picture handed to "Process": planes and the bytes per line of each.
 * The pixels may be changed in place; changes to the pointers or line sizes
 * are not seen by the converter. */
typedef struct VqHookPicture {
  uint8_t* data[4];
  int linesize[4];
} VqHookPicture;

/* Sets *ctxp to the instance's own context; 0 accepts, anything else
 * refuses the option. argv[0] is the library path as given, argv[1] to
 * argv[argc - 1] the arguments; argv_max is the table's highest index (63).
 * The table is valid during the call only, the strings as long as the job.
 * Optional when the option gives no arguments. */
typedef int (*VqHookConfigureFn)(void** ctxp, int argc, char* argv[], int argv_max);

/* Called for every picture. pix_fmt is the media libraries' pixel format
 * number (AV_PIX_FMT_*); pts is the picture's time in microseconds.
 * Required. */
typedef void (*VqHookProcessFn)(void* ctx, VqHookPicture* picture, int pix_fmt, int width, int height, int64_t pts);

/* Frees the instance at the end of the job. Optional; not called for an
 * instance whose "Configure" refused. */
typedef void (*VqHookReleaseFn)(void* ctx);

/* A plug-in exports these names with C linkage. (The converter itself only
 * looks them up, and leaves the prototypes out.) */
#ifndef VQ_HOOK_HOST
#if defined(__GNUC__)
#define VQ_HOOK_EXPORT __attribute__((visibility("default")))
#else
#define VQ_HOOK_EXPORT
#endif

VQ_HOOK_EXPORT int Configure(void** ctxp, int argc, char* argv[], int argv_max);
VQ_HOOK_EXPORT void Process(void* ctx, VqHookPicture* picture, int pix_fmt, int width, int height, int64_t pts);
VQ_HOOK_EXPORT void Release(void* ctx);
#endif

#ifdef __cplusplus
}
#endif

#endif /* VIDQUILL_FRAMEHOOK_H */

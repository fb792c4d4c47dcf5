// Linked into every test program: how ThreadSanitizer treats the libraries
// that are not built for it. Qt (with GLib, its event dispatcher) hands
// events, thread-pool tasks and images between threads through locks and
// atomics of its own that the sanitizer cannot see, so what Qt's code does is
// ignored. FFmpeg's codec threads share reference-counted buffers and slice
// jobs the same way; its own pthread locks still count, so only reports with
// FFmpeg's code on a stack are dropped. libxcb (under Qt's X11 platform and
// SDL's X11 driver both): memory its reader thread received into is reported
// against the next owner of that memory, and the drawing tests' X connection
// is torn down at exit with its lock held; reports with xcb's code on a stack
// are dropped the same way (ignoring what it calls would unpair Xlib's locks,
// which the X extension libraries take too). Our code stays checked: a race
// with both sides in it still fails the test.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so.6\n"
         "called_from_lib:libQt6Gui.so.6\n"
         "called_from_lib:libQt6Widgets.so.6\n"
         "called_from_lib:libQt6XcbQpa.so.6\n"
         "called_from_lib:libglib-2.0.so.0\n"
         "mutex:libxcb.so.1\n"
         "race:libavutil.so.57\n"
         "race:libavcodec.so.59\n"
         "race:libxcb.so.1\n";
}

// Qt is not built with ThreadSanitizer: its cross-thread event posting
// allocates in one thread and frees in another behind futexes the sanitizer
// cannot see. Ignoring what Qt's own code does keeps every access of ours checked.
extern "C" const char* __tsan_default_suppressions() { return "called_from_lib:libQt6Core.so.6\n"; }

// Under AddressSanitizer every test program holds SDL 1.2 open until the leak
// check at exit. SDL keeps a block from its start in its own data after
// SDL_Quit; once the player's loader closes the library that pointer goes with
// it, and the block reads as a leak whose only frame lies in an unmapped
// module, which no suppression can name. Held open, SDL's data is still
// scanned and the block is reachable, as it is in the program. The player's
// loader still opens and closes the library as in the program; only the
// mapping outlives it.
#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>

namespace {
[[maybe_unused]] void* const heldSDL = dlopen("libSDL-1.2.so.0", RTLD_NOW | RTLD_LOCAL);
}
#endif

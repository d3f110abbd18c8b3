// What an exception that nothing catches ends in. The run time's default
// handler names the exception's type on the standard error stream before it
// aborts, and brings a type-name demangler and a formatted printer with it,
// some 70 KB of the program. A GUI program has no such stream for the player
// to see, so this handler, found by the linker in its place, aborts at once.

#include <cstdlib>
#include <exception>

namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

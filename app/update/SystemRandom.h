#pragma once
// Random bytes from the system's preferred generator, for names that others
// must not guess.

#include <cstddef>

// Fills size bytes at buffer. bcrypt.dll, which holds the generator, is no
// KnownDLL: it is loaded on first use, from System32 only. Raises
// EWin32Error when it cannot be loaded or the generator fails.
void SystemRandom(void* buffer, std::size_t size);

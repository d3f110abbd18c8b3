#pragma once
// FUZZ_NO_COVERAGE keeps libFuzzer's coverage feedback out of a function of a
// fuzz target: for helpers that run over every byte of a big buffer, where
// the feedback says nothing about the code under test and costs more than the
// work itself.

#if defined(__clang__)
#define FUZZ_NO_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define FUZZ_NO_COVERAGE
#endif

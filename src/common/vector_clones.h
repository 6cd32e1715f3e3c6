#pragma once

// Marks a kernel whose loops the compiler turns into vector code: on x86-64
// it is built twice, for the portable baseline (SSE2 only) and for AVX2, and
// the loader picks the copy the processor runs (GCC's function
// multiversioning). Elsewhere, and in builds where the second copy is not
// wanted, the baseline alone:
// - ThreadSanitizer: the loader picks the copy before the sanitizer's runtime
//   is up, which that runtime does not survive;
// - clang: only the fuzzing build uses it, and that build looks for faults,
//   not for speed.
#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && !defined(__clang__) &&       \
    !defined(__SANITIZE_THREAD__)
#define TESSALINE_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define TESSALINE_VECTOR_CLONES
#endif

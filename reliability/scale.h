// How big a scenario runs in this build. The programs under test are built
// with the same sanitizers as the tests; under AddressSanitizer or
// ThreadSanitizer each thread and request costs several times its plain
// price (ten thousand waiting calls take some 4.5 GB under AddressSanitizer),
// so sanitized builds run smaller sizes, which still cross every path. The
// figures are the plain build's.
#pragma once

namespace orvel::reliability {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// `plain` in a plain build, `sanitized` under a sanitizer.
constexpr int Sized(int plain, int sanitized) { return kSanitized ? sanitized : plain; }

}  // namespace orvel::reliability

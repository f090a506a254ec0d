#pragma once

// Whether this build runs under a sanitizer. A test whose work a sanitizer makes many times slower
// may do less of it there, where what it checks stays the same; each such test says why.

namespace test_support {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED_BUILD = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool SANITIZED_BUILD = true;
#else
constexpr bool SANITIZED_BUILD = false;
#endif
#else
constexpr bool SANITIZED_BUILD = false;
#endif

// Whether this build runs under the thread sanitizer alone (it sees races, not reads out of bounds).
#if defined(__SANITIZE_THREAD__)
constexpr bool THREAD_SANITIZED_BUILD = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool THREAD_SANITIZED_BUILD = true;
#else
constexpr bool THREAD_SANITIZED_BUILD = false;
#endif
#else
constexpr bool THREAD_SANITIZED_BUILD = false;
#endif

} // namespace test_support

// VEK_TEST_HAS_ASAN is 1 when the test is built with AddressSanitizer (gcc says so with
// __SANITIZE_ADDRESS__, clang through __has_feature), so that tests that use the runtime's hooks or
// expect its reports work under both compilers.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define VEK_TEST_HAS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEK_TEST_HAS_ASAN 1
#endif
#endif

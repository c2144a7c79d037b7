// What the address-sanitizer build does beyond the ordinary one.
//
// In that build released scratch bytes are poisoned and the register store moves to a
// new block on every write or delete, so that a view used after it was invalidated is
// reported at the read instead of returning whatever bytes lie there now. The other
// builds compile the marks below to nothing.
#ifndef VELORA_RUNTIME_SANITIZER_H_
#define VELORA_RUNTIME_SANITIZER_H_

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define VELORA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELORA_ASAN 1
#endif
#endif

#ifdef VELORA_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace velora {

#ifdef VELORA_ASAN
inline constexpr bool kAsanBuild = true;
inline void AsanPoison(const void* p, size_t n) { ASAN_POISON_MEMORY_REGION(p, n); }
inline void AsanUnpoison(const void* p, size_t n) { ASAN_UNPOISON_MEMORY_REGION(p, n); }
#else
inline constexpr bool kAsanBuild = false;
inline void AsanPoison(const void*, size_t) {}
inline void AsanUnpoison(const void*, size_t) {}
#endif

}  // namespace velora

#endif  // VELORA_RUNTIME_SANITIZER_H_

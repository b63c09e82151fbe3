#pragma once
// An allocator whose blocks are wiped (OPENSSL_cleanse) before they go back
// to the system: a container of secrets leaves nothing behind when it grows,
// shrinks or dies.

#include <openssl/crypto.h>

#include <cstddef>
#include <new>
#include <string>

namespace lumora {

template <typename T>
struct CleansingAllocator {
  using value_type = T;
  CleansingAllocator() noexcept = default;
  template <typename U>
  CleansingAllocator(const CleansingAllocator<U>& /*unused*/) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept {
    OPENSSL_cleanse(p, n * sizeof(T));
    ::operator delete(p);
  }
  template <typename U>
  bool operator==(const CleansingAllocator<U>& /*unused*/) const noexcept {
    return true;
  }
};

// Text whose every buffer, the ones given up while it grows included, is
// wiped when freed. (Its short-string storage is wiped by its owners.)
using WipedString = std::basic_string<char, std::char_traits<char>, CleansingAllocator<char>>;

}  // namespace lumora

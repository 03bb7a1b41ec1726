#include "tests/imaging/allocation_peak.hpp"

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

// What the callers asked for, not what the allocator made of it: glibc rounds a large block up
// to whole pages and sanitizers do not, so counting usable sizes would make the same decode cost
// more in one build than in another. Each block carries its requested size in a header in front
// of it, as large as the block's alignment so that what follows stays aligned.
std::atomic<std::int64_t> held{0};
std::atomic<std::int64_t> peak{0};

constexpr std::size_t kPlainHeader = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

std::size_t header_for(std::align_val_t align) {
  return std::max(static_cast<std::size_t>(align), kPlainHeader);
}

void count(std::size_t size) {
  const std::int64_t now = held += static_cast<std::int64_t>(size);
  std::int64_t seen = peak.load();
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
}

// The block's size sits in the last bytes of its header, just before what the caller gets.
std::size_t& size_of(void* p) {
  return *(static_cast<std::size_t*>(p) - 1);
}

void* hand_out(void* block, std::size_t header, std::size_t size) {
  if (block == nullptr) return nullptr;
  void* p = static_cast<char*>(block) + header;
  size_of(p) = size;
  count(size);
  return p;
}

void release_block(void* p, std::size_t header) noexcept {
  if (p == nullptr) return;
  held -= static_cast<std::int64_t>(size_of(p));
  std::free(static_cast<char*>(p) - header);
}

void* allocate(std::size_t size) noexcept {
  if (size > SIZE_MAX - kPlainHeader) return nullptr;
  return hand_out(std::malloc(kPlainHeader + size), kPlainHeader, size);
}

void* allocate_aligned(std::size_t size, std::align_val_t align) noexcept {
  const std::size_t header = header_for(align);
  if (size > SIZE_MAX - header) return nullptr;
  void* block = nullptr;
  if (::posix_memalign(&block, header, header + size) != 0) return nullptr;
  return hand_out(block, header, size);
}

void release(void* p) noexcept {
  release_block(p, kPlainHeader);
}

void release(void* p, std::align_val_t align) noexcept {
  release_block(p, header_for(align));
}

void* or_throw(void* p) {
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

namespace tw::testing {

AllocationPeak::AllocationPeak() : start_(held.load()) {
  peak.store(start_);
}

std::uint64_t AllocationPeak::bytes() const {
  const std::int64_t most = peak.load() - start_;
  return most > 0 ? static_cast<std::uint64_t>(most) : 0;
}

}  // namespace tw::testing

// Every form of the global allocation functions, so that none of them reaches the sanitizer's
// or the standard library's own, which would not know these blocks.
void* operator new(std::size_t size) {
  return or_throw(allocate(size));
}
void* operator new[](std::size_t size) {
  return or_throw(allocate(size));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size);
}
void* operator new(std::size_t size, std::align_val_t align) {
  return or_throw(allocate_aligned(size, align));
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return or_throw(allocate_aligned(size, align));
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return allocate_aligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return allocate_aligned(size, align);
}
void operator delete(void* p) noexcept {
  release(p);
}
void operator delete[](void* p) noexcept {
  release(p);
}
void operator delete(void* p, std::size_t) noexcept {
  release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  release(p);
}
void operator delete(void* p, std::align_val_t align) noexcept {
  release(p, align);
}
void operator delete[](void* p, std::align_val_t align) noexcept {
  release(p, align);
}
void operator delete(void* p, std::size_t, std::align_val_t align) noexcept {
  release(p, align);
}
void operator delete[](void* p, std::size_t, std::align_val_t align) noexcept {
  release(p, align);
}
void operator delete(void* p, std::align_val_t align, const std::nothrow_t&) noexcept {
  release(p, align);
}
void operator delete[](void* p, std::align_val_t align, const std::nothrow_t&) noexcept {
  release(p, align);
}

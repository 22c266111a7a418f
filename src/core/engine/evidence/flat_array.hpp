// A growable array of plain records for the large tables of evidence: the
// store of runtime observations and the lookup tables of a build.
//
// Past kMapped bytes an array lives in its own memory mapping, which the
// kernel grows in place or moves (mremap) instead of copying it. A grown
// array thus leaves no outgrown copy behind in the heap: what it holds
// resident is what it uses (a store grown by doubling in the heap held
// about twice that). Smaller arrays use malloc.
//
// Growing keeps the old contents on failure (std::bad_alloc): callers that
// must change all or nothing reserve first.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

namespace nivorel::engine::evidence {

namespace flat_detail {
inline constexpr std::size_t kMapped = std::size_t{1} << 20;
// The usable size of a block of at least `bytes`.
std::size_t round_capacity(std::size_t bytes) noexcept;
// A block of `bytes` (round_capacity'd); throws std::bad_alloc.
void* allocate(std::size_t bytes);
// The same, all zero: a fresh mapping is, without writing a byte, so the
// pages cost nothing until they are used.
void* allocate_zeroed(std::size_t bytes);
// The block `p` of `old_bytes`, grown to `new_bytes` with its first `used`
// bytes kept; `p` stays valid and unchanged when this throws.
void* grow(void* p, std::size_t old_bytes, std::size_t new_bytes, std::size_t used);
void release(void* p, std::size_t bytes) noexcept;
// Hands back the whole pages of the first `front` bytes of the block `p`
// of `bytes`, when it is mapped; they read as zero if used again.
void release_front(void* p, std::size_t bytes, std::size_t front) noexcept;
}  // namespace flat_detail

template <class T>
class FlatArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  FlatArray() = default;
  FlatArray(const FlatArray&) = delete;
  FlatArray& operator=(const FlatArray&) = delete;
  FlatArray(FlatArray&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)),
        size_(std::exchange(o.size_, 0)),
        capacity_(std::exchange(o.capacity_, 0)),
        bytes_(std::exchange(o.bytes_, 0)) {}
  FlatArray& operator=(FlatArray&& o) noexcept {
    swap(o);
    return *this;
  }
  ~FlatArray() { flat_detail::release(data_, bytes_); }

  void swap(FlatArray& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
    std::swap(capacity_, o.capacity_);
    std::swap(bytes_, o.bytes_);
  }

  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  T& back() { return data_[size_ - 1]; }
  operator std::span<const T>() const { return {data_, size_}; }  // NOLINT

  // Room for `n` records in all.
  void reserve(std::size_t n) {
    if (n <= capacity_) return;
    if (n > static_cast<std::size_t>(-1) / (2 * sizeof(T))) throw std::bad_alloc();
    const std::size_t bytes = flat_detail::round_capacity(n * sizeof(T));
    data_ = static_cast<T*>(data_ ? flat_detail::grow(data_, bytes_, bytes, size_ * sizeof(T))
                                  : flat_detail::allocate(bytes));
    bytes_ = bytes;
    capacity_ = bytes / sizeof(T);
  }
  // Room for `n` more records, growing geometrically.
  void reserve_more(std::size_t n) {
    if (size_ + n > capacity_) reserve(std::max(size_ + n, 2 * capacity_));
  }
  // Within the capacity reserved.
  void push_back(const T& value) { data_[size_++] = value; }
  // Takes the records written past the end, up to `n` (within the capacity).
  void resize_within(std::size_t n) { size_ = n; }
  // `n` copies of `value`, replacing the contents.
  void assign(std::size_t n, const T& value) {
    size_ = 0;
    reserve(n);
    for (std::size_t i = 0; i < n; ++i) data_[i] = value;
    size_ = n;
  }
  void clear() noexcept { size_ = 0; }
  // `n` zero-filled records in fresh storage, replacing the contents and
  // the storage (kept as they were when this throws). For records whose
  // all-zero form means "empty".
  void assign_zeroed(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / (2 * sizeof(T))) throw std::bad_alloc();
    FlatArray fresh;
    fresh.bytes_ = flat_detail::round_capacity(n * sizeof(T));
    fresh.data_ = static_cast<T*>(flat_detail::allocate_zeroed(fresh.bytes_));
    fresh.capacity_ = fresh.bytes_ / sizeof(T);
    fresh.size_ = n;
    swap(fresh);
  }
  // Hands back to the system the memory of the first `n` records, which
  // nobody reads again until they are written anew (they read as zero
  // then): whole pages of a mapped array, nothing of one in the heap.
  void release_front(std::size_t n) noexcept { flat_detail::release_front(data_, bytes_, n * sizeof(T)); }
  // Sets every record's bytes to zero.
  void zero() noexcept {
    if (size_ > 0) std::memset(static_cast<void*>(data_), 0, size_ * sizeof(T));
  }

 private:
  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t bytes_ = 0;  // the block's size, which the capacity may not fill
};

}  // namespace nivorel::engine::evidence

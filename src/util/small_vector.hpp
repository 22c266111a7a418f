// A vector that keeps its first N elements inside the object itself and
// moves to the heap only beyond that. Used where a list is usually short and
// copied often (pending graph changes, adjacency lists, match bindings).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace nivorel::util {

// Elements live at data_, which points either at the inline_ bytes (capacity N) or at a heap block
// from grow_to; every path that frees the heap block points data_ back at inline_ and sets
// capacity_ to N.
template <class T, std::size_t N>
class SmallVector {
  static_assert(N > 0, "SmallVector needs at least one inline slot");

 public:
  using value_type = T;
  using size_type = std::size_t;
  using iterator = T*;
  using const_iterator = const T*;
  using reference = T&;
  using const_reference = const T&;

  SmallVector() noexcept = default;

  SmallVector(std::initializer_list<T> init) { append(init.begin(), init.end()); }

  template <std::input_iterator It>
  SmallVector(It first, It last) {
    append(first, last);
  }

  // Reserving other.size() gives the copy an exact-size block, though never less than N, so a copy
  // allocates at most once.
  SmallVector(const SmallVector& other) {
    reserve(other.size());
    append(other.begin(), other.end());
  }

  SmallVector(SmallVector&& other) noexcept(std::is_nothrow_move_constructible_v<T>) {
    take(std::move(other));
  }

  SmallVector& operator=(const SmallVector& other) {
    if (this != &other) {
      clear();
      reserve(other.size());
      append(other.begin(), other.end());
    }
    return *this;
  }

  // clear and release_heap leave this vector empty and inline, which take requires.
  SmallVector& operator=(SmallVector&& other) noexcept(std::is_nothrow_move_constructible_v<T>) {
    if (this != &other) {
      clear();
      release_heap();
      take(std::move(other));
    }
    return *this;
  }

  // Elements are destroyed before their storage is freed.
  ~SmallVector() {
    clear();
    release_heap();
  }

  T* data() noexcept { return data_; }
  const T* data() const noexcept { return data_; }
  size_type size() const noexcept { return size_; }
  size_type capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return size_ == 0; }
  // True while the elements live inside the object.
  bool is_inline() const noexcept { return data_ == inline_data(); }

  iterator begin() noexcept { return data_; }
  iterator end() noexcept { return data_ + size_; }
  const_iterator begin() const noexcept { return data_; }
  const_iterator end() const noexcept { return data_ + size_; }

  T& operator[](size_type i) noexcept { return data_[i]; }
  const T& operator[](size_type i) const noexcept { return data_[i]; }
  T& front() noexcept { return data_[0]; }
  const T& front() const noexcept { return data_[0]; }
  T& back() noexcept { return data_[size_ - 1]; }
  const T& back() const noexcept { return data_[size_ - 1]; }

  void reserve(size_type wanted) {
    if (wanted > capacity_) grow_to(wanted);
  }

  void push_back(const T& value) { emplace_back(value); }
  void push_back(T&& value) { emplace_back(std::move(value)); }

  template <class... Args>
  T& emplace_back(Args&&... args) {
    if (size_ == capacity_) {
      // Build the element first: the arguments may refer into this vector.
      T tmp(std::forward<Args>(args)...);
      // Capacity doubles from N, so with N = 4 it goes 4, 8, 16.
      grow_to(capacity_ * 2);
      ::new (static_cast<void*>(data_ + size_)) T(std::move(tmp));
    } else {
      ::new (static_cast<void*>(data_ + size_)) T(std::forward<Args>(args)...);
    }
    return data_[size_++];
  }

  // Requires a nonempty vector.
  void pop_back() noexcept {
    --size_;
    data_[size_].~T();
  }

  // Keeps the storage (inline or heap) for reuse.
  void clear() noexcept {
    std::destroy(data_, data_ + size_);
    size_ = 0;
  }

  // Shrinking keeps the capacity; growing reserves exactly n before constructing the new elements.
  void resize(size_type n) {
    if (n < size_) {
      std::destroy(data_ + n, data_ + size_);
      size_ = n;
      return;
    }
    reserve(n);
    for (; size_ < n; ++size_) ::new (static_cast<void*>(data_ + size_)) T();
  }

  void resize(size_type n, const T& value) {
    if (n < size_) {
      std::destroy(data_ + n, data_ + size_);
      size_ = n;
      return;
    }
    // The copy is taken before reserve because value may refer into this vector, which reserve can
    // move.
    T copy(value);
    reserve(n);
    for (; size_ < n; ++size_) ::new (static_cast<void*>(data_ + size_)) T(copy);
  }

  template <class It>
  void append(It first, It last) {
    // A forward range can be measured, so it needs at most one reallocation; a single-pass input
    // range grows by doubling in emplace_back.
    if constexpr (std::forward_iterator<It>) {
      reserve(size_ + static_cast<size_type>(std::distance(first, last)));
    }
    for (; first != last; ++first) emplace_back(*first);
  }

  // Compares sizes and elements only; capacity and inline or heap storage do not count.
  friend bool operator==(const SmallVector& a, const SmallVector& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  T* inline_data() noexcept { return reinterpret_cast<T*>(inline_); }
  const T* inline_data() const noexcept { return reinterpret_cast<const T*>(inline_); }

  void grow_to(size_type wanted) {
    // The capacity never drops below N, the inline size.
    size_type cap = std::max(wanted, size_type{N});
    T* fresh = static_cast<T*>(::operator new(cap * sizeof(T), std::align_val_t{alignof(T)}));
    std::uninitialized_move(data_, data_ + size_, fresh);
    // Moved-from originals are destroyed before release_heap frees a heap block; on inline storage
    // only the destroy happens.
    std::destroy(data_, data_ + size_);
    release_heap();
    data_ = fresh;
    capacity_ = cap;
  }

  // Leaves the vector in the inline state so later calls see consistent storage.
  void release_heap() noexcept {
    if (!is_inline()) {
      ::operator delete(data_, std::align_val_t{alignof(T)});
      data_ = inline_data();
      capacity_ = N;
    }
  }

  // Precondition: this vector is empty and inline.
  void take(SmallVector&& other) {
    // Inline elements live inside the other object and cannot be handed over, so they are moved
    // one by one and the source is cleared.
    if (other.is_inline()) {
      std::uninitialized_move(other.begin(), other.end(), data_);
      size_ = other.size_;
      other.clear();
      return;
    }
    // A heap block is taken over by pointer, and the source is reset to empty and inline so its
    // destructor frees nothing.
    data_ = other.data_;
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.data_ = other.inline_data();
    other.size_ = 0;
    other.capacity_ = N;
  }

  T* data_ = inline_data();
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = N;
  // Raw bytes, so no T is constructed until an element is added.
  alignas(T) unsigned char inline_[N * sizeof(T)];
};

}  // namespace nivorel::util

// Storage in an anonymous mapping of its own, for what a thread holds for as long as it runs.
// The C library serves a thread's blocks from a heap of that thread's (an arena), and a heap
// keeps the pages freed at its top after the thread has ended: no trim reaches them
// (give_back_free_memory returns only the free blocks inside a heap). A server that ran many
// short threads, each with a block of a megabyte, kept a megabyte a heap. The pages of an
// `OwnPages` go back to the system when it is destroyed, on whatever thread that happens.
//
// A fresh mapping costs a fault a page the first time each is written, several milliseconds a
// mebibyte on a virtual machine whose host takes back the guest's free memory. So the blocks of
// threads that come and go are taken with `take_pages` and handed back with `keep_pages`, which
// keeps a block, faulted in, for the next thread: as many as kMostKeptPages while other blocks
// are out (threads still running), a single one once none is; give_back_free_memory unmaps
// them all (give_back_kept_pages).
//
// The bytes of a fresh block are zero until written (a kept one holds what its last user left),
// and a page is resident only once touched. Move-only; one thread at a time uses an `OwnPages`.
// The functions may be called from any thread.
#pragma once

#include <cstddef>
#include <utility>

namespace kesa {

inline constexpr std::size_t kMostKeptPages = 8;

class OwnPages {
 public:
  OwnPages() = default;
  // `size` bytes, in whole pages; empty when `size` is 0 or the system refuses the mapping.
  explicit OwnPages(std::size_t size) noexcept;
  ~OwnPages();
  OwnPages(OwnPages&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  OwnPages& operator=(OwnPages&& other) noexcept;
  OwnPages(const OwnPages&) = delete;
  OwnPages& operator=(const OwnPages&) = delete;

  char* data() const { return data_; }
  std::size_t size() const { return size_; }  // as asked; 0 when empty
  explicit operator bool() const { return data_ != nullptr; }

 private:
  friend OwnPages take_pages(std::size_t size) noexcept;
  friend void keep_pages(OwnPages pages) noexcept;
  OwnPages(char* data, std::size_t size) noexcept : data_(data), size_(size) {}

  char* data_ = nullptr;
  std::size_t size_ = 0;
};

// A kept block of `size` bytes, else a fresh one; counted as out until handed to keep_pages.
OwnPages take_pages(std::size_t size) noexcept;

// Takes back a block from take_pages: kept for the next take_pages as far as the bounds above
// allow, the rest unmapped. An empty one only ends its count.
void keep_pages(OwnPages pages) noexcept;

// Unmaps every kept block.
void give_back_kept_pages() noexcept;

// How many blocks are kept now.
std::size_t kept_pages() noexcept;

}  // namespace kesa

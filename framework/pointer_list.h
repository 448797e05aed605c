// PointerList: a small doubly linked list of untyped pointers. It does not own what the items
// point to and takes no references. Each node is allocated on its own; a failed allocation
// leaves the list unchanged. No lock: its owner guards it.
#pragma once

#include "platform/types.h"

class PointerList {
 public:
  struct Node {
    Node* prev;
    Node* next;
    void* item;
  };

  PointerList() noexcept = default;
  ~PointerList() { Clear(); }
  PointerList(const PointerList&) = delete;
  PointerList& operator=(const PointerList&) = delete;

  // The new node, or null when it could not be allocated.
  Node* Append(void* item) noexcept;
  // Unlinks and frees the last node; nothing happens to an empty list.
  void RemoveLast() noexcept;
  bool Contains(const void* item) const noexcept;
  void Clear() noexcept;
  // Appends the other list's items in order; false at the first failed Append.
  bool AppendAll(const PointerList& other) noexcept;
  LONG Count() const noexcept { return count; }

 private:
  Node* first = nullptr;
  Node* last = nullptr;
  LONG count = 0;
};

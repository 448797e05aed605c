/*
 * Links nodes at the tail and frees them from either end, keeping first, last and count in step so
 * that an empty list has both ends null.
 */
#include "framework/pointer_list.h"

#include <new>
#include <utility>

PointerList::Node* PointerList::Append(void* item) noexcept {
  Node* node = new (std::nothrow) Node{last, nullptr, item};
  if (!node) return nullptr;
  (last ? last->next : first) = node;
  last = node;
  ++count;
  return node;
}

bool PointerList::Contains(const void* item) const noexcept {
  for (const Node* node = first; node; node = node->next) {
    if (node->item == item) return true;
  }
  return false;
}

void PointerList::RemoveLast() noexcept {
  if (!last) return;
  // With a single node, last becomes null here, so the next line clears first.
  Node* node = std::exchange(last, last->prev);
  (last ? last->next : first) = nullptr;
  delete node;
  --count;
}

void PointerList::Clear() noexcept {
  while (first) delete std::exchange(first, first->next);
  last = nullptr;
  count = 0;
}

bool PointerList::AppendAll(const PointerList& other) noexcept {
  for (const Node* node = other.first; node; node = node->next) {
    // Items appended before the failure stay in this list.
    if (!Append(node->item)) return false;
  }
  return true;
}

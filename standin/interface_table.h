// Interface lookup as data for the stand-in's objects: each class lists the identifiers it
// answers, in order. Every class derives its interfaces by single inheritance, so each listed
// identifier names the object's one interface pointer.
#pragma once

#include <initializer_list>

#include "platform/types.h"

namespace standin {

inline bool OffersInterface(REFIID riid, std::initializer_list<const IID*> offered) noexcept {
  for (const IID* iid : offered) {
    if (*iid == riid) return true;
  }
  return false;
}

}  // namespace standin

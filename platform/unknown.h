// The root interface of the platform's object model and the class factory interface.
//
// An interface is a struct of pure virtual methods in the platform's exact order, with no data
// and no virtual destructor (the destructor is protected so that nobody deletes through one);
// derived interfaces extend by single inheritance.
#pragma once

#include "platform/types.h"

#define INTERFACE_METHOD(result) virtual result STDMETHODCALLTYPE

struct IUnknown {
  INTERFACE_METHOD(HRESULT) QueryInterface(REFIID riid, void** ppvObject) = 0;
  INTERFACE_METHOD(ULONG) AddRef() = 0;
  INTERFACE_METHOD(ULONG) Release() = 0;

 protected:
  ~IUnknown() = default;
};
using LPUNKNOWN = IUnknown*;

struct IClassFactory : IUnknown {
  INTERFACE_METHOD(HRESULT) CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
  INTERFACE_METHOD(HRESULT) LockServer(BOOL fLock) = 0;

 protected:
  ~IClassFactory() = default;
};

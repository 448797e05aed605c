// PeImage: a DLL of the platform loaded into this process by the tests' own loader, so that
// tests can call the DLL's exports as a program on the platform would.
//
// The loader reads the PE/COFF image itself: it checks the headers and that the machine is
// this process's (i386 images in the 32-bit test program, x86-64 images in the 64-bit one),
// maps each section with the protection its header asks for, at the image's preferred base or
// elsewhere with the base relocations applied, fills every import from the resolver it is
// given (an import the resolver does not provide fails the load, naming it), sets up the
// image's thread-local storage, runs its TLS callbacks and calls its entry point with
// DLL_PROCESS_ATTACH; the destructor calls it with DLL_PROCESS_DETACH and unmaps the image.
//
// Every thread that calls into a loaded image needs the platform's thread environment block,
// which the DLL's C runtime reads through a segment register: the loading thread gets one
// from Load; any other thread holds a WindowsThread while it calls into an image.
//
// Calls into images (entry point, TLS callbacks) are made under the loader lock, which the
// platform functions that look images up (module handles and paths, page protections) take
// too; it is re-entrant, so the DLL may call them from its entry point, as on the platform.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/critical_section.h"
#include "platform/types.h"

// The address of the import `name` from `library` (as the image spells it: compare without
// regard to case), or null when the test's platform does not provide it.
using ImportResolver = std::function<void*(const std::string& library, const std::string& name)>;

enum class Placement {
  PreferredBase,  // at the image's preferred base; the load fails if that range is taken
  Elsewhere,      // at an address the system chooses, never the preferred base
};

// The platform's page protection values (VirtualProtect, VirtualQuery).
constexpr DWORD PAGE_NOACCESS = 0x01;
constexpr DWORD PAGE_READONLY = 0x02;
constexpr DWORD PAGE_READWRITE = 0x04;
constexpr DWORD PAGE_WRITECOPY = 0x08;
constexpr DWORD PAGE_EXECUTE = 0x10;
constexpr DWORD PAGE_EXECUTE_READ = 0x20;
constexpr DWORD PAGE_EXECUTE_READWRITE = 0x40;
constexpr DWORD PAGE_EXECUTE_WRITECOPY = 0x80;

// The loader lock: held while the loader calls into an image and while the platform
// functions read the list of loaded images.
CritSection& LoaderLock();

class PeImage {
 public:
  // Loads the image at `path`, which is also the path GetModuleFileName reports for it. Null,
  // with *error saying why, when the image cannot be loaded.
  static std::unique_ptr<PeImage> Load(const std::string& path, Placement placement,
                                       const ImportResolver& resolve, std::string* error);
  // The same from bytes already read (a test's altered copy of an image).
  static std::unique_ptr<PeImage> LoadBytes(std::vector<std::uint8_t> file,
                                            const std::string& path, Placement placement,
                                            const ImportResolver& resolve, std::string* error);
  // Calls the entry point with DLL_PROCESS_DETACH and unmaps the image, unless done already.
  ~PeImage();
  PeImage(const PeImage&) = delete;
  PeImage& operator=(const PeImage&) = delete;

  HMODULE handle() const { return reinterpret_cast<HMODULE>(base_); }
  std::uintptr_t base() const { return base_; }
  std::uintptr_t preferredBase() const { return preferredBase_; }
  const std::string& path() const { return path_; }
  // The last component of the path.
  std::string fileName() const;

  // The exported function of that name, or null.
  void* Export(const std::string& name) const;
  std::vector<std::string> ExportNames() const;

  // What the loader called in the image, in order: "tls-callback <n> <reason>" and
  // "entry <reason>", the reason as DLL_PROCESS_ATTACH and so on.
  std::vector<std::string> Calls() const;
  // The same as the destructor, now: afterwards only the counts below may be asked for.
  void Unload();
  // Kernel objects that the image created and had not closed when it was unloaded; Unload
  // closes them, as the platform does at the end of the process (which is when a program on
  // the platform would see them go).
  int handlesLeftOpen() const { return handlesLeftOpen_; }

  // Set by the platform's DisableThreadLibraryCalls for this image: the entry point no longer
  // hears of threads (its TLS callbacks still do, as on the platform).
  bool threadCallsDisabled() const;

  // --- For the platform functions that deal with images (tests/windows/dll_imports.cpp).

  // The loaded image with this handle, containing this address, or with this file name (no
  // folder, compared without regard to case); null if none. The caller holds the loader lock.
  static PeImage* FindByHandle_Locked(HMODULE handle) REQUIRES(LoaderLock());
  static PeImage* FindContaining_Locked(const void* address) REQUIRES(LoaderLock());
  static PeImage* FindByName_Locked(const std::string& name) REQUIRES(LoaderLock());
  static const std::vector<PeImage*>& All_Locked() REQUIRES(LoaderLock());

  void DisableThreadCalls_Locked() REQUIRES(LoaderLock());
  // A kernel object the image created, and one it closed (false if it was not the image's).
  void AdoptHandle_Locked(HANDLE handle) REQUIRES(LoaderLock());
  bool ForgetHandle_Locked(HANDLE handle) REQUIRES(LoaderLock());

  struct Region {
    std::uintptr_t start;
    std::size_t size;     // the pages from `start` on that share its protection
    DWORD protection;     // PAGE_...
  };
  // The pages of this image at `address` (which it contains).
  Region Query_Locked(const void* address) const REQUIRES(LoaderLock());
  // Gives the pages of [address, address + size) the protection; false for a range outside
  // the image or a protection it does not know. *previous gets the first page's.
  bool Protect_Locked(const void* address, std::size_t size, DWORD protection, DWORD* previous)
      REQUIRES(LoaderLock());

 private:
  friend class ImageBuilder;
  friend class WindowsThread;
  PeImage() = default;

  void CallTlsCallbacks_Locked(DWORD reason) REQUIRES(LoaderLock());
  BOOL CallEntry_Locked(DWORD reason) REQUIRES(LoaderLock());
  void Unmap() noexcept;

  std::string path_;
  std::uintptr_t base_ = 0;           // set while loading, then constant
  std::uintptr_t preferredBase_ = 0;  // set while loading, then constant
  std::size_t size_ = 0;              // set while loading, then constant
  std::uintptr_t entry_ = 0;          // 0: no entry point; set while loading, then constant
  std::map<std::string, std::uintptr_t> exports_;  // set while loading, then constant
  std::vector<std::uintptr_t> tlsCallbacks_;        // set while loading, then constant
  int tlsIndex_ = -1;  // the image's slot in each thread's TLS array; -1 without TLS
  std::vector<std::uint8_t> tlsTemplate_;           // initial data of each thread's block
  std::vector<DWORD> pageProtection_ GUARDED_BY(LoaderLock());
  std::vector<std::string> calls_ GUARDED_BY(LoaderLock());
  bool threadCallsDisabled_ GUARDED_BY(LoaderLock()) = false;
  std::vector<HANDLE> openHandles_ GUARDED_BY(LoaderLock());
  int handlesLeftOpen_ = 0;  // set by Unload
};

// Held by a thread other than the loading one while it calls into loaded images: gives the
// thread its thread environment block and tells the images (TLS callbacks; entry points that
// have not disabled thread calls) of its attach and, when it goes, of its detach. A thread
// that already has a block (the loading thread) may hold one too; then it does nothing.
class WindowsThread {
 public:
  WindowsThread();
  ~WindowsThread();
  WindowsThread(const WindowsThread&) = delete;
  WindowsThread& operator=(const WindowsThread&) = delete;

 private:
  bool entered_ = false;
};

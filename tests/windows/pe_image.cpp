/*
 * Maps a Windows DLL into this Linux process and calls it the way the platform's loader would.
 * ImageBuilder checks the file's headers, then maps, relocates, binds imports, reads exports and
 * thread-local storage, and sets page protections, in that order; PeImage::LoadBytes then lists
 * the image and sends it the attach calls. The image list and the thread-local indices in use are
 * shared state under LoaderLock, which callers of the _Locked methods must already hold.
 * WindowsThread sends thread attach and detach to listed images, and Unload sends process detach
 * before unmapping.
 */
#include "tests/windows/pe_image.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include "platform/kernel.h"
#include "tests/windows/pe_format.h"
#include "tests/windows/thread_environment.h"

namespace {

// This process's image kind.
#if defined(__i386__)
using Word = std::uint32_t;
using OptionalHeader = pe::OptionalHeader32;
// The image's code runs inside this process, so the accepted machine, header form, import flag and
// relocation type must all match the word size this program was compiled for. On other processors
// Word stays undefined and the build stops.
constexpr std::uint16_t kMachine = pe::kMachineI386;
constexpr std::uint16_t kOptionalMagic = pe::kOptionalMagic32;
constexpr Word kImportByOrdinal = pe::kImportByOrdinal32;
constexpr unsigned kAddressRelocation = pe::kRelocationHighLow;
#elif defined(__x86_64__)
using Word = std::uint64_t;
using OptionalHeader = pe::OptionalHeader64;
constexpr std::uint16_t kMachine = pe::kMachineAmd64;
constexpr std::uint16_t kOptionalMagic = pe::kOptionalMagic64;
constexpr Word kImportByOrdinal = pe::kImportByOrdinal64;
constexpr unsigned kAddressRelocation = pe::kRelocationDir64;
#endif

// Protections are recorded and applied in units of this size, so section addresses must be
// multiples of it; otherwise two sections could share a page and need different protections.
constexpr std::size_t kPage = 0x1000;

// The platform's conventions for the calls the loader makes into an image.
using EntryPoint = BOOL(WINAPI*)(HINSTANCE instance, DWORD reason, LPVOID reserved);
using TlsCallback = void(WINAPI*)(LPVOID instance, DWORD reason, LPVOID reserved);

std::string MachineName(std::uint16_t machine) {
  switch (machine) {
    case pe::kMachineI386: return "i386";
    case pe::kMachineAmd64: return "x86-64";
  }
  char text[16];
  std::snprintf(text, sizeof(text), "0x%04x", machine);
  return text;
}

std::string Hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

const char* ReasonName(DWORD reason) {
  switch (reason) {
    case DLL_PROCESS_ATTACH: return "DLL_PROCESS_ATTACH";
    case DLL_PROCESS_DETACH: return "DLL_PROCESS_DETACH";
    case DLL_THREAD_ATTACH: return "DLL_THREAD_ATTACH";
    case DLL_THREAD_DETACH: return "DLL_THREAD_DETACH";
  }
  return "?";
}

// Translates a PAGE_ constant into mmap flags. The match is on the whole value, so a constant
// combined with a modifier such as PAGE_GUARD gives -1, which Protect_Locked turns into a failure.
int LinuxProtection(DWORD protection) {
  switch (protection) {
    case PAGE_NOACCESS: return PROT_NONE;
    case PAGE_READONLY: return PROT_READ;
    case PAGE_READWRITE:
    // Write-copy can be plain read and write, because Map makes a private mapping whose changes no
    // other process sees.
    case PAGE_WRITECOPY: return PROT_READ | PROT_WRITE;
    // Code is readable on these processors whatever the page says.
    case PAGE_EXECUTE:
    case PAGE_EXECUTE_READ: return PROT_READ | PROT_EXEC;
    case PAGE_EXECUTE_READWRITE:
    case PAGE_EXECUTE_WRITECOPY: return PROT_READ | PROT_WRITE | PROT_EXEC;
  }
  return -1;
}

// Picks the one PAGE_ constant for a section's three access bits. Write implies read, as there is
// no write-only constant. For example, 0x60000000 (execute and read) gives PAGE_EXECUTE_READ, and
// 0xC0000000 (read and write) gives PAGE_READWRITE.
DWORD SectionProtection(std::uint32_t characteristics) {
  const bool read = characteristics & pe::kSectionRead;
  const bool write = characteristics & pe::kSectionWrite;
  const bool execute = characteristics & pe::kSectionExecute;
  if (execute) return write ? PAGE_EXECUTE_READWRITE : read ? PAGE_EXECUTE_READ : PAGE_EXECUTE;
  if (write) return PAGE_READWRITE;
  return read ? PAGE_READONLY : PAGE_NOACCESS;
}

// The images in load order, which is also the order of thread notifications. The pointers do not
// own; Unmap takes an image out before its memory goes.
std::vector<PeImage*>& Images() {
  static std::vector<PeImage*> images;  // guarded by the loader lock
  return images;
}

// Which TLS array entries the loaded images use.
std::set<int>& TlsIndices() {
  static std::set<int> indices;  // guarded by the loader lock
  return indices;
}

bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values other than EOF, and char may be signed,
           // hence the casts.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Each loaded image's block for one thread: a copy of its template.
void GiveBlock(thread_environment::Block* thread, int index, const std::vector<std::uint8_t>& data) {
  // At least one byte is requested because malloc(0) may return null, which the next line would
  // take for a lack of memory.
  void* block = std::malloc(std::max<std::size_t>(data.size(), 1));
  if (!block) std::abort();
  std::memcpy(block, data.data(), data.size());
  thread_environment::ImageTlsArray(thread)[index] = block;
}

void TakeBlock(thread_environment::Block* thread, int index) {
  void** array = thread_environment::ImageTlsArray(thread);
  std::free(array[index]);
  // Clearing the entry keeps a later TakeBlock harmless, since free accepts null, and leaves no
  // stale block for the next image that gets this index.
  array[index] = nullptr;
}

}  // namespace

CritSection& LoaderLock() {
  static CritSection lock;
  return lock;
}

// Reads and checks the file, maps it and fills it in; owns the mapping until it hands the
// image over.
class ImageBuilder {
 public:
  // Fail writes through error without testing it, so it must point to a string that outlives the
  // builder.
  ImageBuilder(std::vector<std::uint8_t> file, std::string* error)
      : file_(std::move(file)), error_(error) {}

  std::unique_ptr<PeImage> Build(const std::string& path, Placement placement,
                                 const ImportResolver& resolve) {
    image_.reset(new PeImage);
    // The path is set before any step runs because Fail puts the image's file name at the front of
    // its message.
    image_->path_ = path;
    // The order matters. Relocate must precede ReadTls, whose directory holds relocated addresses,
    // and Protect must come last because the steps before it write into pages that may end up
    // read-only. The first failing step stops the chain with its message in error_.
    if (!ReadHeaders() || !Map(placement) || !Relocate() || !Import(resolve) || !ReadExports() ||
        !ReadTls() || !Protect()) {
      return nullptr;
    }
    // An entry point RVA of 0 means the DLL has none; entry_ then stays 0 and CallEntry_Locked
    // reports success without a call.
    image_->entry_ =
        optional_.AddressOfEntryPoint ? image_->base_ + optional_.AddressOfEntryPoint : 0;
    // The move leaves image_ null, so the builder's destructor no longer unmaps the image it has
    // handed over.
    return std::move(image_);
  }

 private:
  bool Fail(const std::string& why) {
    *error_ = image_->fileName() + ": " + why;
    return false;
  }

  // Copies a record out of the file; false when the file is too short for it.
  template <class T>
  bool ReadFile(std::size_t offset, T* out) const {
    // Comparing with the bytes that remain, rather than adding offset and size, keeps a huge
    // offset from wrapping round and passing.
    if (offset > file_.size() || file_.size() - offset < sizeof(T)) return false;
    std::memcpy(out, file_.data() + offset, sizeof(T));
    return true;
  }

  // The address of the image's bytes at `rva`, when [rva, rva + size) lies in the image.
  template <class T = std::uint8_t>
  T* At(std::uint64_t rva, std::uint64_t size = sizeof(T)) const {
    // The same subtraction guards against overflow here. With size_ 0x3000, a 4-byte read at rva
    // 0x2FFE finds only 2 bytes left and gives null.
    if (rva > image_->size_ || image_->size_ - rva < size) return nullptr;
    return reinterpret_cast<T*>(image_->base_ + rva);
  }

  // A zero-terminated string at `rva`, within the image.
  bool StringAt(std::uint64_t rva, std::string* out) const {
    const char* start = At<const char>(rva, 1);
    if (!start) return false;
    const std::size_t room = image_->size_ - rva;
    const std::size_t length = strnlen(start, room);
    // strnlen returning all the room means no terminator was found before the image's end, so the
    // string is refused.
    if (length == room) return false;
    out->assign(start, length);
    return true;
  }

  // Reads the headers and section table from the file's bytes and checks them before anything is
  // mapped. Map and Protect rely on these checks: they copy and fill by the section ranges without
  // testing them again.
  bool ReadHeaders() {
    std::uint16_t dosSignature = 0;
    std::uint32_t newHeader = 0;
    if (!ReadFile(0, &dosSignature) || dosSignature != pe::kDosSignature) {
      return Fail("not an executable image (no MZ signature)");
    }
    std::uint32_t ntSignature = 0;
    if (!ReadFile(pe::kDosNewHeaderOffset, &newHeader) || !ReadFile(newHeader, &ntSignature) ||
        ntSignature != pe::kNtSignature) {
      return Fail("no PE signature where the DOS header points");
    }
    // This sum stays within the file's size, as the 4-byte signature at newHeader has just been
    // read in full.
    const std::size_t fileHeaderAt = newHeader + sizeof(ntSignature);
    if (!ReadFile(fileHeaderAt, &fileHeader_)) return Fail("file header cut short");
    if (fileHeader_.Machine != kMachine) {
      return Fail("machine " + MachineName(fileHeader_.Machine) + ", but this loader runs " +
                  MachineName(kMachine) + " images");
    }
    if (!(fileHeader_.Characteristics & pe::kFileExecutableImage) ||
        !(fileHeader_.Characteristics & pe::kFileDll)) {
      return Fail("not a DLL (file characteristics " + Hex(fileHeader_.Characteristics) + ")");
    }
    const std::size_t optionalAt = fileHeaderAt + sizeof(fileHeader_);
    std::uint16_t magic = 0;
    if (!ReadFile(optionalAt, &magic)) return Fail("optional header cut short");
    if (magic != kOptionalMagic) {
      return Fail("optional header magic " + Hex(magic) + " does not go with machine " +
                  MachineName(kMachine));
    }
    // The header must reach through the TLS slot, the highest one used here: 96 + 9 * 8 + 8 = 176
    // bytes in the 32-bit form and 192 in the 64-bit form. ReadFile still copies the whole record,
    // so the file must hold all 224 or 240 bytes.
    if (fileHeader_.SizeOfOptionalHeader <
            offsetof(OptionalHeader, Directories) + pe::kDirectoryTls * sizeof(pe::DataDirectory) +
                sizeof(pe::DataDirectory) ||
        !ReadFile(optionalAt, &optional_)) {
      return Fail("optional header too short for the directories the loader reads");
    }
    // Slot 9 exists only when the count is at least 10.
    if (optional_.NumberOfRvaAndSizes <= static_cast<std::uint32_t>(pe::kDirectoryTls)) {
      return Fail("fewer data directories than the loader reads");
    }
    if (optional_.SectionAlignment % kPage != 0) {
      return Fail("section alignment " + Hex(optional_.SectionAlignment) +
                  " is not a multiple of the page size");
    }
    if (optional_.ImageBase % kPage != 0 || optional_.SizeOfImage == 0 ||
        optional_.SizeOfHeaders > optional_.SizeOfImage ||
        optional_.SizeOfHeaders > file_.size()) {
      return Fail("image base or sizes out of range");
    }
    sections_.resize(fileHeader_.NumberOfSections);
    // The table's place follows from the size the file header states, not from sizeof(optional_),
    // since the two may differ.
    const std::size_t sectionsAt = optionalAt + fileHeader_.SizeOfOptionalHeader;
    for (std::size_t i = 0; i < sections_.size(); ++i) {
      pe::SectionHeader& section = sections_[i];
      if (!ReadFile(sectionsAt + i * sizeof(section), &section)) {
        return Fail("section table cut short");
      }
      // The larger size is taken because either may exceed the other: raw data is padded to the
      // file alignment, while a section with zeroed space is larger in memory. The 64-bit type
      // keeps the sum with VirtualAddress from wrapping.
      const std::uint64_t span = std::max(section.VirtualSize, section.SizeOfRawData);
      if (section.VirtualAddress % kPage != 0 ||
          section.VirtualAddress + span > optional_.SizeOfImage) {
        return Fail("section " + SectionName(section) + " lies outside the image");
      }
      if (section.SizeOfRawData != 0 &&
          (section.PointerToRawData > file_.size() ||
           file_.size() - section.PointerToRawData < section.SizeOfRawData)) {
        return Fail("section " + SectionName(section) + " has data past the end of the file");
      }
    }
    image_->preferredBase_ = static_cast<std::uintptr_t>(optional_.ImageBase);
    // Rounded up to whole pages, as protections are kept by page: a SizeOfImage of 0x5200 gives
    // 0x6000, six entries in pageProtection_.
    image_->size_ = (optional_.SizeOfImage + kPage - 1) / kPage * kPage;
    return true;
  }

  static std::string SectionName(const pe::SectionHeader& section) {
    return std::string(section.Name, strnlen(section.Name, sizeof(section.Name)));
  }

  // Reserves the whole image as one writable, zeroed mapping and copies headers and sections to
  // their RVAs. The pages stay writable until Protect, so that the steps in between can patch
  // them.
  bool Map(Placement placement) {
    const std::size_t size = image_->size_;
    void* wanted = reinterpret_cast<void*>(image_->preferredBase_);
    void* memory = MAP_FAILED;
    if (placement == Placement::PreferredBase) {
      // MAP_FIXED_NOREPLACE makes the call fail when something already lies in the range; plain
      // MAP_FIXED would silently replace this process's own mappings.
      memory = mmap(wanted, size, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
      if (memory == MAP_FAILED) {
        return Fail("preferred base " + Hex(image_->preferredBase_) + " is taken: " +
                    std::strerror(errno));
      }
      if (memory != wanted) {  // a kernel that does not know the flag takes it as a hint
        munmap(memory, size);
        return Fail("preferred base " + Hex(image_->preferredBase_) + " is taken");
      }
    } else {
      // Holding the preferred range (where it is free) keeps the system from choosing it.
      void* blocker = mmap(wanted, size, PROT_NONE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
      memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      // The blocker is released only after the second mapping exists; released earlier, the
      // preferred range would be open to the system's choice again.
      if (blocker != MAP_FAILED) munmap(blocker, size);
      if (memory == MAP_FAILED) return Fail(std::string("cannot map: ") + std::strerror(errno));
      if (memory == wanted) {
        munmap(memory, size);
        return Fail("the system placed the image at its preferred base");
      }
    }
    // From here the image owns the mapping, and a later failure releases it through Unmap in the
    // builder's destructor.
    image_->base_ = reinterpret_cast<std::uintptr_t>(memory);

    std::memcpy(memory, file_.data(), optional_.SizeOfHeaders);
    for (const pe::SectionHeader& section : sections_) {
      // Nothing is copied for uninitialised data, since the anonymous mapping already reads as
      // zero.
      if (section.Characteristics & pe::kSectionUninitializedData) continue;
      // Copies no more than the section's size in memory, leaving out file padding. VirtualSize
      // 0x1234 with 0x1400 raw bytes copies 0x1234; VirtualSize 0x3000 with 0x200 raw bytes copies
      // 0x200 and leaves the rest zero. A VirtualSize of 0 means the raw size counts.
      const std::size_t bytes = section.VirtualSize
                                    ? std::min(section.VirtualSize, section.SizeOfRawData)
                                    : section.SizeOfRawData;
      std::memcpy(At(section.VirtualAddress, bytes), file_.data() + section.PointerToRawData,
                  bytes);
    }
    return true;
  }

  const pe::DataDirectory& Directory(int index) const { return optional_.Directories[index]; }

  bool Relocate() {
    // Unsigned arithmetic lets the image move down as well as up. Moved from 0x10000000 to
    // 0x0F000000, the delta wraps, and adding it to 0x10001234 and cutting the sum to Word gives
    // 0x0F001234.
    const std::uint64_t delta = static_cast<std::uint64_t>(image_->base_) - optional_.ImageBase;
    // The copy of the headers in memory says where the image is, as on the platform.
    auto* mappedOptional = reinterpret_cast<OptionalHeader*>(
        image_->base_ + ReadDword(pe::kDosNewHeaderOffset) + 4 + sizeof(pe::FileHeader));
    mappedOptional->ImageBase = static_cast<Word>(image_->base_);
    // At the preferred base the linked addresses are already right, so an image without
    // relocations can still load there.
    if (delta == 0) return true;
    const pe::DataDirectory& relocations = Directory(pe::kDirectoryBaseRelocation);
    if ((fileHeader_.Characteristics & pe::kFileRelocationsStripped) ||
        relocations.Size == 0) {
      return Fail("cannot be moved from its preferred base: it has no base relocations");
    }
    std::uint64_t offset = 0;
    while (offset + sizeof(pe::BaseRelocationBlock) <= relocations.Size) {
      const auto* block =
          At<const pe::BaseRelocationBlock>(relocations.VirtualAddress + offset);
      // A block must at least hold its own header; a size of 0 would otherwise keep the loop at
      // the same offset for good.
      if (!block || block->SizeOfBlock < sizeof(*block) ||
          offset + block->SizeOfBlock > relocations.Size) {
        return Fail("base relocation block at " + Hex(offset) + " is malformed");
      }
      // A block of 12 bytes has an 8-byte header and (12 - 8) / 2 = 2 entries.
      const std::size_t count = (block->SizeOfBlock - sizeof(*block)) / 2;
      const auto* entries = reinterpret_cast<const std::uint16_t*>(block + 1);
      for (std::size_t i = 0; i < count; ++i) {
        // The high 4 bits are the type and the low 12 the offset in the block's page. In a block
        // for page 0x2000, entry 0xA010 has type 10 and patches rva 0x2010.
        const unsigned type = entries[i] >> 12;
        const std::uint64_t rva = block->VirtualAddress + (entries[i] & 0xFFF);
        if (type == pe::kRelocationAbsolute) continue;
        if (type != kAddressRelocation) {
          return Fail("base relocation of type " + std::to_string(type) + " at " + Hex(rva) +
                      " is not one this machine's images use");
        }
        Word* target = At<Word>(rva);
        if (!target) return Fail("base relocation at " + Hex(rva) + " lies outside the image");
        Word value;
        // Copied byte by byte because a relocated address need not be aligned to its own size.
        std::memcpy(&value, target, sizeof(value));
        value = static_cast<Word>(value + delta);
        std::memcpy(target, &value, sizeof(value));
      }
      offset += block->SizeOfBlock;
    }
    return true;
  }

  std::uint32_t ReadDword(std::size_t offset) const {
    std::uint32_t value = 0;
    ReadFile(offset, &value);
    return value;
  }

  // Fills each library's address table with what resolve returns. Names it cannot supply and
  // imports by ordinal are gathered over all libraries, so that one failure message lists them
  // all.
  bool Import(const ImportResolver& resolve) {
    const pe::DataDirectory& imports = Directory(pe::kDirectoryImport);
    if (imports.Size == 0) return true;
    std::vector<std::string> missing;
    for (std::uint64_t rva = imports.VirtualAddress;; rva += sizeof(pe::ImportDescriptor)) {
      const auto* descriptor = At<const pe::ImportDescriptor>(rva);
      if (!descriptor) return Fail("import directory runs past the image");
      // A descriptor with neither a name nor an address table ends the list; the directory's Size
      // serves only to tell that there are no imports.
      if (descriptor->Name == 0 && descriptor->FirstThunk == 0) break;
      std::string library;
      if (!StringAt(descriptor->Name, &library)) return Fail("an import library name is malformed");
      // Where there is no separate lookup table, names and addresses share one table. Each entry
      // is therefore read to the end of its use before the slot is overwritten.
      const std::uint32_t lookup =
          descriptor->OriginalFirstThunk ? descriptor->OriginalFirstThunk : descriptor->FirstThunk;
      for (std::uint64_t i = 0;; ++i) {
        const Word* entry = At<const Word>(lookup + i * sizeof(Word));
        Word* slot = At<Word>(descriptor->FirstThunk + i * sizeof(Word));
        if (!entry || !slot) return Fail("import table of " + library + " runs past the image");
        if (*entry == 0) break;
        if (*entry & kImportByOrdinal) {
          // With the top bit set, the low 16 bits are the ordinal. The resolver takes only names,
          // so such an import always counts as missing.
          missing.push_back(library + " ordinal " + std::to_string(*entry & 0xFFFF));
          continue;
        }
        std::string name;
        // The entry points at a 16-bit hint followed by the name.
        if (!StringAt(static_cast<std::uint64_t>(*entry) + 2, &name)) {
          return Fail("an import name of " + library + " is malformed");
        }
        void* address = resolve(library, name);
        if (!address) {
          missing.push_back(library + "!" + name);
          continue;
        }
        *slot = static_cast<Word>(reinterpret_cast<std::uintptr_t>(address));
      }
    }
    if (!missing.empty()) {
      std::string list;
      for (const std::string& name : missing) list += (list.empty() ? "" : ", ") + name;
      return Fail("imports what this loader does not provide: " + list);
    }
    return true;
  }

  // Records exports that have a name. Those reachable only by ordinal are left out, so Export
  // cannot find them.
  bool ReadExports() {
    const pe::DataDirectory& directory = Directory(pe::kDirectoryExport);
    if (directory.Size == 0) return true;
    const auto* exports = At<const pe::ExportDirectory>(directory.VirtualAddress);
    if (!exports) return Fail("export directory lies outside the image");
    // The ull factors make the table sizes 64-bit products, so a huge count fails the range test
    // instead of wrapping to a small size.
    const auto* functions = At<const std::uint32_t>(exports->AddressOfFunctions,
                                                    4ull * exports->NumberOfFunctions);
    const auto* names =
        At<const std::uint32_t>(exports->AddressOfNames, 4ull * exports->NumberOfNames);
    const auto* ordinals =
        At<const std::uint16_t>(exports->AddressOfNameOrdinals, 2ull * exports->NumberOfNames);
    if ((exports->NumberOfFunctions && !functions) ||
        (exports->NumberOfNames && (!names || !ordinals))) {
      return Fail("export tables lie outside the image");
    }
    for (std::uint32_t i = 0; i < exports->NumberOfNames; ++i) {
      std::string name;
      if (!StringAt(names[i], &name) || ordinals[i] >= exports->NumberOfFunctions) {
        return Fail("export name table entry " + std::to_string(i) + " is malformed");
      }
      // The ordinal table holds direct indices into the function table, so Base is not subtracted.
      // If ordinals[2] is 0, the third name belongs to functions[0].
      const std::uint32_t rva = functions[ordinals[i]];
      // An address inside the export directory is a forwarder ("OTHER.Name"), which this
      // loader does not follow: the name is listed without an address.
      const bool forwarded =
          rva >= directory.VirtualAddress && rva < directory.VirtualAddress + directory.Size;
      // An address of 0 keeps the name in ExportNames while Export returns null for it.
      image_->exports_[name] = forwarded || rva == 0 ? 0 : image_->base_ + rva;
    }
    return true;
  }

  // Takes a copy of the template, the callback list and a free index. No thread gets a block here;
  // LoadBytes gives them out once the image is complete.
  bool ReadTls() {
    const pe::DataDirectory& directory = Directory(pe::kDirectoryTls);
    if (directory.Size == 0) return true;
    const auto* tls = At<const pe::TlsDirectory<Word>>(directory.VirtualAddress);
    if (!tls) return Fail("TLS directory lies outside the image");
    // Its addresses are virtual addresses of the image as it now lies.
    const auto rvaOf = [&](Word address) { return static_cast<std::uint64_t>(address) - image_->base_; };
    if (tls->EndAddressOfRawData < tls->StartAddressOfRawData) {
      return Fail("TLS template ends before it starts");
    }
    const std::uint64_t templateBytes = tls->EndAddressOfRawData - tls->StartAddressOfRawData;
    const std::uint8_t* data = At(rvaOf(tls->StartAddressOfRawData), templateBytes);
    auto* index = At<std::uint32_t>(rvaOf(tls->AddressOfIndex));
    if ((templateBytes && !data) || !index) return Fail("TLS template or index outside the image");
    image_->tlsTemplate_.assign(data, data + templateBytes);
    // The zero-filled tail follows the initialised bytes: 16 template bytes and a zero fill of 8
    // make a 24-byte block for each thread.
    image_->tlsTemplate_.resize(templateBytes + tls->SizeOfZeroFill, 0);
    if (tls->AddressOfCallBacks) {
      for (std::uint64_t i = 0;; ++i) {
        const Word* callback = At<const Word>(rvaOf(tls->AddressOfCallBacks) + i * sizeof(Word));
        if (!callback) return Fail("TLS callback list runs past the image");
        if (*callback == 0) break;
        // Callbacks are checked now because CallTlsCallbacks_Locked jumps to them without further
        // tests.
        if (!At(rvaOf(*callback))) return Fail("a TLS callback lies outside the image");
        image_->tlsCallbacks_.push_back(static_cast<std::uintptr_t>(*callback));
      }
    }
    // The index goes into the image before its pages get their protections.
    ScopedLock hold(&LoaderLock());
    // Takes the lowest index not in use, so gaps left by unloaded images are filled: with 0, 1 and
    // 3 taken, the result is 2.
    int free = 0;
    while (TlsIndices().count(free)) ++free;
    if (free >= thread_environment::kImageTlsEntries) {
      return Fail("too many images with thread-local storage");
    }
    TlsIndices().insert(free);
    // Once tlsIndex_ is set, Unmap gives the index back, even when a later step fails.
    image_->tlsIndex_ = free;
    *index = static_cast<std::uint32_t>(free);
    return true;
  }

  bool Protect() {
    // No other thread knows of the image yet; the lock is for the record's sake.
    ScopedLock hold(&LoaderLock());
    // Pages start out inaccessible, so gaps between the headers and sections fault when touched.
    // Sections are laid over the headers' entries afterwards and win where they meet.
    image_->pageProtection_.assign(image_->size_ / kPage, PAGE_NOACCESS);
    const std::size_t headerPages = (optional_.SizeOfHeaders + kPage - 1) / kPage;
    std::fill_n(image_->pageProtection_.begin(), headerPages, PAGE_READONLY);
    for (const pe::SectionHeader& section : sections_) {
      const std::uint64_t span = std::max(section.VirtualSize, section.SizeOfRawData);
      const std::size_t first = section.VirtualAddress / kPage;
      // A partly used page counts whole: a span of 0x1234 covers 2 pages.
      const std::size_t pages = (span + kPage - 1) / kPage;
      std::fill_n(image_->pageProtection_.begin() + first, pages,
                  SectionProtection(section.Characteristics));
    }
    for (std::size_t page = 0; page < image_->pageProtection_.size(); ++page) {
      const int protection = LinuxProtection(image_->pageProtection_[page]);
      if (mprotect(reinterpret_cast<void*>(image_->base_ + page * kPage), kPage, protection) != 0) {
        return Fail(std::string("mprotect: ") + std::strerror(errno));
      }
    }
    return true;
  }

 public:
  ~ImageBuilder() {
    // Image_ is still set only when Build failed. Unmap does nothing if Map never set a base, and
    // it sends no detach calls, which fits an image that was never attached.
    if (image_) image_->Unmap();
  }

 private:
  const std::vector<std::uint8_t> file_;
  std::string* const error_;
  std::unique_ptr<PeImage> image_;
  pe::FileHeader fileHeader_{};
  OptionalHeader optional_{};
  std::vector<pe::SectionHeader> sections_;
};

std::unique_ptr<PeImage> PeImage::Load(const std::string& path, Placement placement,
                                       const ImportResolver& resolve, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": cannot be read";
    return nullptr;
  }
  std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
  return LoadBytes(std::move(file), path, placement, resolve, error);
}

// Builds the image from bytes already in memory; path only supplies the name. The returned image
// is attached, and destroying it unloads it.
std::unique_ptr<PeImage> PeImage::LoadBytes(std::vector<std::uint8_t> file,
                                            const std::string& path, Placement placement,
                                            const ImportResolver& resolve, std::string* error) {
  ImageBuilder builder(std::move(file), error);
  std::unique_ptr<PeImage> image = builder.Build(path, placement, resolve);
  if (!image) return nullptr;

  // The lock is held from giving out blocks to the end of attach, so a WindowsThread starting
  // meanwhile sees either no image or a fully attached one.
  ScopedLock hold(&LoaderLock());
  thread_environment::Enter();
  if (image->tlsIndex_ >= 0) {
    // Threads already entered get their block now. They get no DLL_THREAD_ATTACH for this image,
    // which is sent only when a WindowsThread starts.
    for (thread_environment::Block* thread : thread_environment::All_Locked()) {
      GiveBlock(thread, image->tlsIndex_, image->tlsTemplate_);
    }
  }
  // Listed before the attach calls, so that the Find functions already know the image while its
  // own code runs.
  Images().push_back(image.get());
  image->CallTlsCallbacks_Locked(DLL_PROCESS_ATTACH);
  if (!image->CallEntry_Locked(DLL_PROCESS_ATTACH)) {
    // As on the platform: a refused attach is followed by a detach, and the image goes.
    image->CallEntry_Locked(DLL_PROCESS_DETACH);
    image->CallTlsCallbacks_Locked(DLL_PROCESS_DETACH);
    // Out of the list, so that the destructor only unmaps.
    Images().erase(std::remove(Images().begin(), Images().end(), image.get()), Images().end());
    *error = image->fileName() + ": the entry point refused DLL_PROCESS_ATTACH";
    return nullptr;
  }
  return image;
}

PeImage::~PeImage() { Unload(); }

void PeImage::Unload() {
  // Makes a second call harmless, as when the destructor follows an explicit Unload;
  // handlesLeftOpen_ keeps its count from the first.
  if (!base_) return;
  {
    ScopedLock hold(&LoaderLock());
    auto& images = Images();
    const auto found = std::find(images.begin(), images.end(), this);
    // An image whose attach was refused is no longer listed and has had its detach, so it must not
    // get another.
    if (found != images.end()) {
      // Detach in the reverse order of attach: the entry point, then the TLS callbacks.
      CallEntry_Locked(DLL_PROCESS_DETACH);
      CallTlsCallbacks_Locked(DLL_PROCESS_DETACH);
    }
    // Counted after the detach calls, so handles the DLL closes while detaching are not held
    // against it.
    handlesLeftOpen_ = static_cast<int>(openHandles_.size());
    for (HANDLE handle : openHandles_) CloseHandle(handle);
    openHandles_.clear();
  }
  Unmap();
}

// Releases what the image holds in this process without running any of its code. Both Unload and a
// failed build end here.
void PeImage::Unmap() noexcept {
  if (!base_) return;
  {
    ScopedLock hold(&LoaderLock());
    auto& images = Images();
    // The image leaves the list before munmap, so no lookup under the lock can return one whose
    // pages are gone.
    images.erase(std::remove(images.begin(), images.end(), this), images.end());
    if (tlsIndex_ >= 0) {
      // Blocks are freed for every entered thread before the index is returned; otherwise the next
      // image to take it would overwrite pointers still owned.
      for (thread_environment::Block* thread : thread_environment::All_Locked()) {
        TakeBlock(thread, tlsIndex_);
      }
      TlsIndices().erase(tlsIndex_);
      tlsIndex_ = -1;
    }
  }
  munmap(reinterpret_cast<void*>(base_), size_);
  base_ = 0;
}

std::string PeImage::fileName() const {
  const std::size_t slash = path_.find_last_of("/\\");
  return slash == std::string::npos ? path_ : path_.substr(slash + 1);
}

// Null means either an unknown name or one listed without an address, such as a forwarder.
void* PeImage::Export(const std::string& name) const {
  const auto found = exports_.find(name);
  return found == exports_.end() ? nullptr : reinterpret_cast<void*>(found->second);
}

std::vector<std::string> PeImage::ExportNames() const {
  std::vector<std::string> names;
  for (const auto& [name, address] : exports_) names.push_back(name);
  return names;
}

// Returns a copy made under the lock, since other threads may be adding calls. Unload does not
// clear the record, so it can also be read afterwards.
std::vector<std::string> PeImage::Calls() const {
  ScopedLock hold(&LoaderLock());
  return calls_;
}

bool PeImage::threadCallsDisabled() const {
  ScopedLock hold(&LoaderLock());
  return threadCallsDisabled_;
}

void PeImage::CallTlsCallbacks_Locked(DWORD reason) {
  for (std::size_t i = 0; i < tlsCallbacks_.size(); ++i) {
    // The entry is written before the call, so calls that the callback itself sets off are
    // recorded after it, for example "tls-callback 0 DLL_PROCESS_ATTACH" first.
    calls_.push_back("tls-callback " + std::to_string(i) + " " + ReasonName(reason));
    reinterpret_cast<TlsCallback>(tlsCallbacks_[i])(handle(), reason, nullptr);
  }
}

// Only the result of DLL_PROCESS_ATTACH has an effect, in LoadBytes; the other callers ignore it.
BOOL PeImage::CallEntry_Locked(DWORD reason) {
  if (!entry_) return TRUE;
  calls_.push_back(std::string("entry ") + ReasonName(reason));
  return reinterpret_cast<EntryPoint>(entry_)(handle(), reason, nullptr);
}

// The pointer found stays valid only while the caller keeps the lock, since another thread may
// unload the image once it is released. The same holds for the two lookups below.
PeImage* PeImage::FindByHandle_Locked(HMODULE handle) {
  for (PeImage* image : Images()) {
    if (image->handle() == handle) return image;
  }
  return nullptr;
}

PeImage* PeImage::FindContaining_Locked(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  for (PeImage* image : Images()) {
    // The first test keeps the subtraction from wrapping for addresses below the image.
    if (at >= image->base_ && at - image->base_ < image->size_) return image;
  }
  return nullptr;
}

PeImage* PeImage::FindByName_Locked(const std::string& name) {
  for (PeImage* image : Images()) {
    // Compares the last part of the path without regard to case. No extension is added, so
    // "module" does not match "MODULE.dll". The first loaded match wins.
    if (SameText(image->fileName(), name)) return image;
  }
  return nullptr;
}

const std::vector<PeImage*>& PeImage::All_Locked() { return Images(); }

// Silences only the entry point's thread calls; WindowsThread still runs the TLS callbacks.
void PeImage::DisableThreadCalls_Locked() { threadCallsDisabled_ = true; }

void PeImage::AdoptHandle_Locked(HANDLE handle) { openHandles_.push_back(handle); }

// False means this image does not own the handle. A forgotten handle is neither counted nor closed
// by Unload.
bool PeImage::ForgetHandle_Locked(HANDLE handle) {
  const auto found = std::find(openHandles_.begin(), openHandles_.end(), handle);
  if (found == openHandles_.end()) return false;
  openHandles_.erase(found);
  return true;
}

// Finds the run of pages from address's page upwards that share its protection; equal pages below
// it are not included. The address must lie in the image, as the index is not checked.
PeImage::Region PeImage::Query_Locked(const void* address) const {
  const std::size_t first = (reinterpret_cast<std::uintptr_t>(address) - base_) / kPage;
  std::size_t last = first;
  while (last + 1 < pageProtection_.size() && pageProtection_[last + 1] == pageProtection_[first]) {
    ++last;
  }
  return {base_ + first * kPage, (last - first + 1) * kPage, pageProtection_[first]};
}

bool PeImage::Protect_Locked(const void* address, std::size_t size, DWORD protection,
                             DWORD* previous) {
  const int flags = LinuxProtection(protection);
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  // The last test refuses a range that runs past the image, again by subtraction so that a huge
  // size cannot wrap.
  if (flags < 0 || size == 0 || at < base_ || at - base_ >= size_ || size_ - (at - base_) < size) {
    return false;
  }
  const std::size_t first = (at - base_) / kPage;
  // Any page touched changes whole. At offset 0x1FF0 with size 0x20, first is 1 and end is 0x300F
  // / 0x1000 = 3, so pages 1 and 2 change.
  const std::size_t end = (at - base_ + size + kPage - 1) / kPage;
  // The record changes only after mprotect succeeds, which keeps Query_Locked in step with the
  // real protections. previous then gets the first page's old value, even if later pages differed.
  if (mprotect(reinterpret_cast<void*>(base_ + first * kPage), (end - first) * kPage, flags) !=
      0) {
    return false;
  }
  *previous = pageProtection_[first];
  std::fill(pageProtection_.begin() + first, pageProtection_.begin() + end, protection);
  return true;
}

WindowsThread::WindowsThread() {
  ScopedLock hold(&LoaderLock());
  // A thread already entered gets no second round of calls; entered_ is not set, so this object's
  // destructor does nothing either.
  if (!thread_environment::Enter()) return;
  entered_ = true;
  thread_environment::Block* self = thread_environment::Current();
  // Blocks for all images are in place before any image's code runs, because one DLL's attach may
  // call into another that uses its thread-local data.
  for (PeImage* image : Images()) {
    if (image->tlsIndex_ >= 0) GiveBlock(self, image->tlsIndex_, image->tlsTemplate_);
  }
  for (PeImage* image : Images()) {
    image->CallTlsCallbacks_Locked(DLL_THREAD_ATTACH);
    if (!image->threadCallsDisabled_) image->CallEntry_Locked(DLL_THREAD_ATTACH);
  }
}

// Must run on the thread that constructed the object, since it works on the current thread's
// block.
WindowsThread::~WindowsThread() {
  if (!entered_) return;
  ScopedLock hold(&LoaderLock());
  thread_environment::Block* self = thread_environment::Current();
  for (PeImage* image : Images()) {
    // Within an image the order is the reverse of attach: entry point first, then TLS callbacks.
    if (!image->threadCallsDisabled_) image->CallEntry_Locked(DLL_THREAD_DETACH);
    image->CallTlsCallbacks_Locked(DLL_THREAD_DETACH);
  }
  // The blocks go only after every image has had its detach calls, which may still use them, and
  // before Leave ends the thread's environment.
  for (PeImage* image : Images()) {
    if (image->tlsIndex_ >= 0) TakeBlock(self, image->tlsIndex_);
  }
  thread_environment::Leave();
}

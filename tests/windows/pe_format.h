// The records of the PE/COFF image format that the test loader reads, in the file's own
// layout: the DOS stub header, the NT headers (signature, file header, optional header in its
// 32-bit and 64-bit forms), the section table and the export, import, base relocation and
// thread-local storage directories. Every field is little-endian and read by copying the
// record out of the file's bytes, so no record here relies on the host's alignment.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pe {

constexpr std::uint16_t kDosSignature = 0x5A4D;  // "MZ"
constexpr std::uint32_t kNtSignature = 0x00004550;  // "PE\0\0"
constexpr std::size_t kDosNewHeaderOffset = 0x3C;  // where the DOS header keeps e_lfanew

constexpr std::uint16_t kMachineI386 = 0x014C;
constexpr std::uint16_t kMachineAmd64 = 0x8664;

// FileHeader::Characteristics.
constexpr std::uint16_t kFileRelocationsStripped = 0x0001;
constexpr std::uint16_t kFileExecutableImage = 0x0002;
constexpr std::uint16_t kFileDll = 0x2000;

constexpr std::uint16_t kOptionalMagic32 = 0x010B;  // PE32
constexpr std::uint16_t kOptionalMagic64 = 0x020B;  // PE32+

// Data directory slots.
constexpr int kDirectoryExport = 0;
constexpr int kDirectoryImport = 1;
constexpr int kDirectoryBaseRelocation = 5;
constexpr int kDirectoryTls = 9;
constexpr int kDirectoryCount = 16;

// SectionHeader::Characteristics.
constexpr std::uint32_t kSectionUninitializedData = 0x00000080;
constexpr std::uint32_t kSectionExecute = 0x20000000;
constexpr std::uint32_t kSectionRead = 0x40000000;
constexpr std::uint32_t kSectionWrite = 0x80000000;

// Base relocation types (the high 4 bits of each entry).
constexpr unsigned kRelocationAbsolute = 0;  // padding, nothing to do
constexpr unsigned kRelocationHighLow = 3;   // a 32-bit address
constexpr unsigned kRelocationDir64 = 10;    // a 64-bit address

struct FileHeader {
  std::uint16_t Machine;
  std::uint16_t NumberOfSections;
  std::uint32_t TimeDateStamp;
  std::uint32_t PointerToSymbolTable;
  std::uint32_t NumberOfSymbols;
  std::uint16_t SizeOfOptionalHeader;
  std::uint16_t Characteristics;
};
static_assert(sizeof(FileHeader) == 20);

struct DataDirectory {
  std::uint32_t VirtualAddress;
  std::uint32_t Size;
};

#pragma pack(push, 4)
struct OptionalHeader32 {
  std::uint16_t Magic;
  std::uint8_t MajorLinkerVersion;
  std::uint8_t MinorLinkerVersion;
  std::uint32_t SizeOfCode;
  std::uint32_t SizeOfInitializedData;
  std::uint32_t SizeOfUninitializedData;
  std::uint32_t AddressOfEntryPoint;
  std::uint32_t BaseOfCode;
  std::uint32_t BaseOfData;
  std::uint32_t ImageBase;
  std::uint32_t SectionAlignment;
  std::uint32_t FileAlignment;
  std::uint16_t MajorOperatingSystemVersion;
  std::uint16_t MinorOperatingSystemVersion;
  std::uint16_t MajorImageVersion;
  std::uint16_t MinorImageVersion;
  std::uint16_t MajorSubsystemVersion;
  std::uint16_t MinorSubsystemVersion;
  std::uint32_t Win32VersionValue;
  std::uint32_t SizeOfImage;
  std::uint32_t SizeOfHeaders;
  std::uint32_t CheckSum;
  std::uint16_t Subsystem;
  std::uint16_t DllCharacteristics;
  std::uint32_t SizeOfStackReserve;
  std::uint32_t SizeOfStackCommit;
  std::uint32_t SizeOfHeapReserve;
  std::uint32_t SizeOfHeapCommit;
  std::uint32_t LoaderFlags;
  std::uint32_t NumberOfRvaAndSizes;
  DataDirectory Directories[kDirectoryCount];
};

struct OptionalHeader64 {
  std::uint16_t Magic;
  std::uint8_t MajorLinkerVersion;
  std::uint8_t MinorLinkerVersion;
  std::uint32_t SizeOfCode;
  std::uint32_t SizeOfInitializedData;
  std::uint32_t SizeOfUninitializedData;
  std::uint32_t AddressOfEntryPoint;
  std::uint32_t BaseOfCode;
  std::uint64_t ImageBase;
  std::uint32_t SectionAlignment;
  std::uint32_t FileAlignment;
  std::uint16_t MajorOperatingSystemVersion;
  std::uint16_t MinorOperatingSystemVersion;
  std::uint16_t MajorImageVersion;
  std::uint16_t MinorImageVersion;
  std::uint16_t MajorSubsystemVersion;
  std::uint16_t MinorSubsystemVersion;
  std::uint32_t Win32VersionValue;
  std::uint32_t SizeOfImage;
  std::uint32_t SizeOfHeaders;
  std::uint32_t CheckSum;
  std::uint16_t Subsystem;
  std::uint16_t DllCharacteristics;
  std::uint64_t SizeOfStackReserve;
  std::uint64_t SizeOfStackCommit;
  std::uint64_t SizeOfHeapReserve;
  std::uint64_t SizeOfHeapCommit;
  std::uint32_t LoaderFlags;
  std::uint32_t NumberOfRvaAndSizes;
  DataDirectory Directories[kDirectoryCount];
};
#pragma pack(pop)
static_assert(sizeof(OptionalHeader32) == 224);
static_assert(offsetof(OptionalHeader32, Directories) == 96);
static_assert(sizeof(OptionalHeader64) == 240);
static_assert(offsetof(OptionalHeader64, ImageBase) == 24);
static_assert(offsetof(OptionalHeader64, SizeOfStackReserve) == 72);
static_assert(offsetof(OptionalHeader64, Directories) == 112);

struct SectionHeader {
  char Name[8];  // not terminated when all 8 are used
  std::uint32_t VirtualSize;
  std::uint32_t VirtualAddress;
  std::uint32_t SizeOfRawData;
  std::uint32_t PointerToRawData;
  std::uint32_t PointerToRelocations;
  std::uint32_t PointerToLinenumbers;
  std::uint16_t NumberOfRelocations;
  std::uint16_t NumberOfLinenumbers;
  std::uint32_t Characteristics;
};
static_assert(sizeof(SectionHeader) == 40);

struct ExportDirectory {
  std::uint32_t Characteristics;
  std::uint32_t TimeDateStamp;
  std::uint16_t MajorVersion;
  std::uint16_t MinorVersion;
  std::uint32_t Name;
  std::uint32_t Base;
  std::uint32_t NumberOfFunctions;
  std::uint32_t NumberOfNames;
  std::uint32_t AddressOfFunctions;     // RVA of NumberOfFunctions 32-bit RVAs
  std::uint32_t AddressOfNames;         // RVA of NumberOfNames 32-bit name RVAs, sorted
  std::uint32_t AddressOfNameOrdinals;  // RVA of NumberOfNames 16-bit indices into the above
};
static_assert(sizeof(ExportDirectory) == 40);

struct ImportDescriptor {
  std::uint32_t OriginalFirstThunk;  // RVA of the lookup table (0 in old images: use FirstThunk)
  std::uint32_t TimeDateStamp;
  std::uint32_t ForwarderChain;
  std::uint32_t Name;        // RVA of the library's name
  std::uint32_t FirstThunk;  // RVA of the address table the loader fills
};
static_assert(sizeof(ImportDescriptor) == 20);

struct BaseRelocationBlock {
  std::uint32_t VirtualAddress;  // the page the block's entries are offsets into
  std::uint32_t SizeOfBlock;     // this header and the 16-bit entries that follow it
};

// The thread-local storage directory: addresses, not RVAs (so they are relocated like any
// other address in the image). Word is the image's address size.
template <class Word>
struct TlsDirectory {
  Word StartAddressOfRawData;
  Word EndAddressOfRawData;
  Word AddressOfIndex;
  Word AddressOfCallBacks;  // a null-terminated array of callback addresses
  std::uint32_t SizeOfZeroFill;
  std::uint32_t Characteristics;
};
static_assert(sizeof(TlsDirectory<std::uint32_t>) == 24);
static_assert(sizeof(TlsDirectory<std::uint64_t>) == 40);

// Set in an import lookup entry: the entry names an ordinal, not a name.
constexpr std::uint32_t kImportByOrdinal32 = 0x80000000u;
constexpr std::uint64_t kImportByOrdinal64 = 0x8000000000000000ull;

}  // namespace pe

// Records of the platform in the platform's layouts, and the constants that go with them.
//
// 64-bit members carry alignas(8): the platform aligns them to 8 bytes in records, while the
// i386 System V ABI would align them to 4. The i386 build asserts the platform's 32-bit sizes.
#pragma once

#include <cstddef>

#include "platform/types.h"

// Lays out the records that cross interface boundaries, with the flags and codes stored in them.
// Both sides read them as raw memory, so field order, width and padding are the contract, and the
// assertions at the end catch a drift at build time. Media types describe a connection, sample
// properties and quality messages travel while streaming, and the registration records describe
// filters to the mapper. The interface names are only declared, since the records hold nothing but
// pointers to them.
struct IUnknown;
struct IBaseFilter;
struct IFilterGraph;

// The format block is a separate task-memory allocation of cbFormat bytes. A plain struct copy
// shares pbFormat and pUnk, so a copy with its own lifetime needs a new block and a reference on
// pUnk, and freeing a record means giving up both before the record itself.
struct AM_MEDIA_TYPE {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  ULONG lSampleSize;
  GUID formattype;
  IUnknown* pUnk;
  ULONG cbFormat;
  BYTE* pbFormat;
};

constexpr WORD WAVE_FORMAT_PCM = 1;

#pragma pack(push, 1)
// Packed because the fields add up to 18 bytes, which 4-byte alignment would round up to 20. For
// 16-bit stereo PCM at 44,100 Hz, nBlockAlign is 2 * 16 / 8 = 4 and nAvgBytesPerSec is 44,100 * 4
// = 176,400.
struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
};
#pragma pack(pop)

struct ALLOCATOR_PROPERTIES {
  LONG cBuffers;
  LONG cbBuffer;
  LONG cbAlign;
  LONG cbPrefix;
};

struct AM_SAMPLE2_PROPERTIES {
  // Size in bytes of the part of the record that the caller provides, so both sides know how far
  // they may read or write.
  DWORD cbData;
  DWORD dwTypeSpecificFlags;
  DWORD dwSampleFlags;
  LONG lActual;
  alignas(8) REFERENCE_TIME tStart;
  alignas(8) REFERENCE_TIME tStop;
  DWORD dwStreamId;
  AM_MEDIA_TYPE* pMediaType;
  BYTE* pbBuffer;
  LONG cbBuffer;
};

// AM_SAMPLE2_PROPERTIES::dwSampleFlags.
constexpr DWORD AM_SAMPLE_SPLICEPOINT = 0x1;
constexpr DWORD AM_SAMPLE_PREROLL = 0x2;
constexpr DWORD AM_SAMPLE_DATADISCONTINUITY = 0x4;
constexpr DWORD AM_SAMPLE_TYPECHANGED = 0x8;
// tStart means something only when this bit is set, and tStop only when AM_SAMPLE_STOPVALID is set
// as well.
constexpr DWORD AM_SAMPLE_TIMEVALID = 0x10;
constexpr DWORD AM_SAMPLE_TIMEDISCONTINUITY = 0x40;
constexpr DWORD AM_SAMPLE_FLUSH_ON_PAUSE = 0x80;
constexpr DWORD AM_SAMPLE_STOPVALID = 0x100;
constexpr DWORD AM_SAMPLE_ENDOFSTREAM = 0x200;

// AM_SAMPLE2_PROPERTIES::dwStreamId.
constexpr DWORD AM_STREAM_MEDIA = 0;
constexpr DWORD AM_STREAM_CONTROL = 1;

// IMemAllocator::GetBuffer flags.
constexpr DWORD AM_GBF_PREVFRAMESKIPPED = 1;
constexpr DWORD AM_GBF_NOTASYNCPOINT = 2;
constexpr DWORD AM_GBF_NOWAIT = 4;

enum FILTER_STATE : std::int32_t { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

enum PIN_DIRECTION : std::int32_t { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };

constexpr int MAX_PIN_NAME = 128;
constexpr int MAX_FILTER_NAME = 128;

struct PIN_INFO {
  // Filled in by QueryPinInfo with a reference that the caller must release.
  IBaseFilter* pFilter;
  PIN_DIRECTION dir;
  WCHAR achName[MAX_PIN_NAME];
};

struct FILTER_INFO {
  WCHAR achName[MAX_FILTER_NAME];
  IFilterGraph* pGraph;
};

enum QualityMessageType : std::int32_t { Famine = 0, Flood = 1 };

struct Quality {
  QualityMessageType Type;
  // In thousandths, where 1000 asks for no change: 800 asks the sender to cut its rate to 80
  // percent.
  LONG Proportion;
  alignas(8) REFERENCE_TIME Late;
  alignas(8) REFERENCE_TIME TimeStamp;
};

// Filter mapper registration records.
struct REGPINTYPES {
  const CLSID* clsMajorType;
  const CLSID* clsMinorType;
};

struct REGFILTERPINS {
  LPWSTR strName;
  BOOL bRendered;
  BOOL bOutput;
  BOOL bZero;
  BOOL bMany;
  const CLSID* clsConnectsToFilter;
  const WCHAR* strConnectsToPin;
  UINT nMediaTypes;
  const REGPINTYPES* lpMediaType;
};

struct REGPINMEDIUM {
  CLSID clsMedium;
  DWORD dw1;
  DWORD dw2;
};

// REGFILTERPINS2::dwFlags.
constexpr DWORD REG_PINFLAG_B_ZERO = 0x1;
constexpr DWORD REG_PINFLAG_B_RENDERER = 0x2;
constexpr DWORD REG_PINFLAG_B_MANY = 0x4;
constexpr DWORD REG_PINFLAG_B_OUTPUT = 0x8;

// Folds the four BOOLs of REGFILTERPINS into dwFlags: an output pin that may have many instances
// is 0x8 | 0x4 = 0xC.
struct REGFILTERPINS2 {
  DWORD dwFlags;
  UINT cInstances;
  UINT nMediaTypes;
  const REGPINTYPES* lpMediaType;
  UINT nMediums;
  const REGPINMEDIUM* lpMedium;
  const CLSID* clsPinCategory;
};

// dwVersion 1 reads the pins as REGFILTERPINS, version 2 as REGFILTERPINS2.
struct REGFILTER2 {
  DWORD dwVersion;
  DWORD dwMerit;
  // Both arms are a count followed by a pointer, so nothing but dwVersion tells them apart; a
  // mismatch makes the reader walk the pins with the wrong stride.
  union {
    struct {
      ULONG cPins;
      const REGFILTERPINS* rgPins;
    };
    struct {
      ULONG cPins2;
      const REGFILTERPINS2* rgPins2;
    };
  };
};

// Higher merit is tried earlier when a graph is built automatically; filters at MERIT_DO_NOT_USE
// or below are passed over there.
constexpr DWORD MERIT_PREFERRED = 0x800000;
constexpr DWORD MERIT_NORMAL = 0x600000;
constexpr DWORD MERIT_UNLIKELY = 0x400000;
constexpr DWORD MERIT_DO_NOT_USE = 0x200000;

// Graph event codes.
constexpr LONG EC_COMPLETE = 0x01;
constexpr LONG EC_USERABORT = 0x02;
constexpr LONG EC_ERRORABORT = 0x03;

// Class contexts for CoCreateInstance.
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;

static_assert(sizeof(WAVEFORMATEX) == 18);
static_assert(sizeof(ALLOCATOR_PROPERTIES) == 16);
static_assert(offsetof(AM_SAMPLE2_PROPERTIES, tStart) == 16);
static_assert(offsetof(Quality, Late) == 8);
#if defined(__i386__)
// These sizes hold only with 4-byte pointers. AM_MEDIA_TYPE is three 16-byte GUIDs plus six 4-byte
// fields, 48 + 24 = 72.
static_assert(sizeof(AM_MEDIA_TYPE) == 72);
static_assert(sizeof(AM_SAMPLE2_PROPERTIES) == 48);
static_assert(offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer) == 40);
static_assert(sizeof(PIN_INFO) == 264);
static_assert(sizeof(FILTER_INFO) == 260);
static_assert(sizeof(Quality) == 24);
static_assert(sizeof(REGFILTERPINS) == 36);
static_assert(sizeof(REGFILTER2) == 16);
static_assert(sizeof(REGPINTYPES) == 8);
static_assert(sizeof(REGFILTERPINS2) == 28);
#endif

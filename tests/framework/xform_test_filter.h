// XformTestFilter: a small filter on the transform frame, with the frame's own pins, whose
// required operations answer as a test sets and whose hooks and handlers record each call in a
// thread-safe log ("OnStreamStart", "OnTypeSet in", "HandleSample", ...) before they do what
// the frame's defaults do (or what the test set instead).
//
// The connection helpers plug it between a fake upstream pin and a fake downstream pin: the
// upstream pin announces `inputAllocator`, the downstream pin offers `outputAllocator`, so the
// test sees each allocator's Commit and Decommit.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/xform_filter.h"
#include "framework/xform_input_pin.h"
#include "framework/xform_output_pin.h"
#include "platform/com_ptr.h"
#include "tests/support/fake_objects.h"
#include "tests/support/fake_pin.h"
#include "tests/support/graph_test_filters.h"

class XformTestFilter final : public XformFilter {
 public:
  XformTestFilter();
  ~XformTestFilter() override;

  // Answers of the required operations; an unset optional means the frame's default.
  struct Answers {
    HRESULT acceptInput = S_OK;
    HRESULT acceptTransform = S_OK;
    HRESULT sizeOutput = S_OK;  // after granting {1 buffer of 256 bytes} on success
    std::vector<TypeSpec> proposals{StreamType()};
    HRESULT streamStart = S_OK;
    HRESULT streamStop = S_OK;
    HRESULT handleSample = S_OK;
    std::optional<HRESULT> quality;
    std::optional<HRESULT> connectCheck;
    std::optional<HRESULT> connectComplete;
    // Run, when set, inside the hook of that name (with the hook's locks held).
    std::function<void()> duringStreamStart;
    std::function<void()> duringStreamStop;
    std::function<void()> duringSample;
  } answers;

  StateLog calls;  // thread-safe

  XformInputPin* Input() { return static_cast<XformInputPin*>(PinAt(0)); }
  XformOutputPin* Output() { return static_cast<XformOutputPin*>(PinAt(1)); }
  LONG Count() const { return refCount.Load(); }
  // The count's storage (AtomicCount is exactly one LONG), where a test hooks its decrement.
  const volatile LONG* CountAddress() const {
    return reinterpret_cast<const volatile LONG*>(&refCount);
  }
  BOOL EndOfStreamSent() const { return endOfStreamSent; }

  PinCore* PinAt(LONG index) noexcept override;
  const FilterSetupData* FilterSetup() noexcept override { return nullptr; }

  HRESULT AcceptInputType(const AM_MEDIA_TYPE* type) noexcept override;
  HRESULT AcceptTransform(const AM_MEDIA_TYPE* input, const AM_MEDIA_TYPE* output) noexcept override;
  HRESULT SizeOutputBuffers(IMemAllocator* allocator,
                            ALLOCATOR_PROPERTIES* request) noexcept override REQUIRES(filterLock);
  HRESULT ProposeOutputType(LONG position, MediaTypeValue* type) noexcept override;
  HRESULT OnStreamStart() noexcept override REQUIRES(filterLock, receiveLock);
  HRESULT OnStreamStop() noexcept override REQUIRES(filterLock, receiveLock);
  HRESULT OnQuality(Quality message) noexcept override;
  HRESULT OnTypeSet(PIN_DIRECTION direction, const AM_MEDIA_TYPE* type) noexcept override
      REQUIRES(filterLock);
  HRESULT OnConnectCheck(PIN_DIRECTION direction, IPin* peer) noexcept override
      REQUIRES(filterLock);
  HRESULT OnConnectBreak(PIN_DIRECTION direction) noexcept override REQUIRES(filterLock);
  HRESULT OnConnectComplete(PIN_DIRECTION direction, IPin* peer) noexcept override
      REQUIRES(filterLock);
  HRESULT HandleSample(IMediaSample* sample) noexcept override REQUIRES(receiveLock);
  HRESULT HandleEndOfStream() noexcept override REQUIRES(receiveLock);
  HRESULT HandleBeginFlush() noexcept override REQUIRES(filterLock);
  HRESULT HandleEndFlush() noexcept override REQUIRES(filterLock);
  HRESULT HandleNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop,
                           double rate) noexcept override;

 private:
  void Log(const std::string& call) { calls.Add(call); }

  CritSection pinCreationLock;
};

// A new XformTestFilter and the test's one reference on it, with the neighbours its pins meet.
struct XformTestBench {
  XformTestBench();
  ~XformTestBench();

  // The upstream pin connects to the input pin (a 16-bit PCM type) and announces
  // inputAllocator; the output pin connects to the downstream pin, which offers
  // outputAllocator.
  void ConnectInput();
  void ConnectOutput();
  void ConnectBoth();
  // Back to stopped and unconnected, whatever the test left.
  void Unplug();

  XformTestFilter* operator->() const { return filter; }

  FakeAllocator inputAllocator;
  FakeAllocator outputAllocator;
  FakePin upstream{PINDIR_OUTPUT};
  FakePin downstream{PINDIR_INPUT};
  XformTestFilter* filter;
  ComPtr<IBaseFilter> reference;
};

// The 16-bit PCM type the bench's upstream pin connects with.
TypeSpec BenchInputType();

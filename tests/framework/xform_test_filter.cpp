/*
 * Runs the transform frame under test with hooks that record and hooks that can be scripted. Most
 * overrides log their name first, then either return a value the test put in answers or hand on to
 * XformFilter, so a test sees both the order of the calls and the frame's real behaviour. The
 * bench places such a filter between fake upstream and downstream pins. The input has to be
 * connected before the output, and teardown disconnects both before it checks that no fake is
 * still referenced.
 */
#include "tests/framework/xform_test_filter.h"

#include <gtest/gtest.h>

#include <new>

#include "platform/guids.h"

namespace {

constexpr CLSID kXformTestClass = MakeGuid("3C9A2E51-7B0D-4F68-A1C3-5D2E8F4B6A07");

// The leading space is part of the log entry: "OnTypeSet" becomes "OnTypeSet in" or "OnTypeSet
// out".
const char* Side(PIN_DIRECTION direction) { return direction == PINDIR_INPUT ? " in" : " out"; }

}  // namespace

TypeSpec BenchInputType() { return PcmSpec{}.Type(); }

XformTestFilter::XformTestFilter() : XformFilter("xform test filter", nullptr, kXformTestClass) {}

XformTestFilter::~XformTestFilter() = default;

// Makes both pins on the first request, whatever the index. The input pin is tested again under
// the lock, so two threads arriving together still make one pair.
PinCore* XformTestFilter::PinAt(LONG index) noexcept {
  if (!InputPin()) {
    ScopedLock hold(&pinCreationLock);
    if (!InputPin()) {
      auto* input = new (std::nothrow) XformInputPin("in", this, nullptr, u"Input");
      auto* output = input ? new (std::nothrow) XformOutputPin("out", this, nullptr, u"Output")
                           : nullptr;
      if (!output) {
        // Input may be null here, which delete accepts. Nothing has been stored yet, so a later
        // call tries again.
        delete input;
        return nullptr;
      }
      // The output pin is stored first because the unlocked test looks only at the input pin: a
      // thread that finds it set must find the output pin too.
      outputPin.store(output);
      inputPin.store(input);
    }
  }
  if (index == 0) return InputPin();
  if (index == 1) return OutputPin();
  return nullptr;
}

HRESULT XformTestFilter::AcceptInputType(const AM_MEDIA_TYPE*) noexcept {
  Log("AcceptInputType");
  return answers.acceptInput;
}

HRESULT XformTestFilter::AcceptTransform(const AM_MEDIA_TYPE*, const AM_MEDIA_TYPE*) noexcept {
  Log("AcceptTransform");
  return answers.acceptTransform;
}

HRESULT XformTestFilter::SizeOutputBuffers(IMemAllocator* allocator,
                                           ALLOCATOR_PROPERTIES*) noexcept {
  Log("SizeOutputBuffers");
  // Only a failure is returned from answers; otherwise the allocator's own answer to the request
  // for one 256-byte buffer is the result.
  if (FAILED(answers.sizeOutput)) return answers.sizeOutput;
  ALLOCATOR_PROPERTIES wanted{1, 256, 1, 0};
  ALLOCATOR_PROPERTIES granted{};
  return allocator->SetProperties(&wanted, &granted);
}

// Writes no log entry, so type enumeration does not show in the expected call lists. With two
// proposals, positions 0 and 1 give S_OK and position 2 gives VFW_S_NO_MORE_ITEMS, which is also a
// success code: compare with S_OK.
HRESULT XformTestFilter::ProposeOutputType(LONG position, MediaTypeValue* type) noexcept {
  if (position < 0) return E_INVALIDARG;
  if (static_cast<std::size_t>(position) >= answers.proposals.size()) return VFW_S_NO_MORE_ITEMS;
  MediaTypeValue filled;
  FillMediaType(&filled, answers.proposals[static_cast<std::size_t>(position)]);
  type->Assign(filled);
  return S_OK;
}

HRESULT XformTestFilter::OnStreamStart() noexcept {
  Log("OnStreamStart");
  if (answers.duringStreamStart) answers.duringStreamStart();
  return answers.streamStart;
}

HRESULT XformTestFilter::OnStreamStop() noexcept {
  Log("OnStreamStop");
  if (answers.duringStreamStop) answers.duringStreamStop();
  return answers.streamStop;
}

HRESULT XformTestFilter::OnQuality(Quality message) noexcept {
  Log("OnQuality");
  return answers.quality ? *answers.quality : XformFilter::OnQuality(message);
}

HRESULT XformTestFilter::OnTypeSet(PIN_DIRECTION direction, const AM_MEDIA_TYPE* type) noexcept {
  Log(std::string("OnTypeSet") + Side(direction));
  return XformFilter::OnTypeSet(direction, type);
}

HRESULT XformTestFilter::OnConnectCheck(PIN_DIRECTION direction, IPin* peer) noexcept {
  Log(std::string("OnConnectCheck") + Side(direction));
  // A scripted answer, even S_OK, replaces the frame's check entirely; an empty optional runs it.
  return answers.connectCheck ? *answers.connectCheck : XformFilter::OnConnectCheck(direction, peer);
}

HRESULT XformTestFilter::OnConnectBreak(PIN_DIRECTION direction) noexcept {
  Log(std::string("OnConnectBreak") + Side(direction));
  return XformFilter::OnConnectBreak(direction);
}

HRESULT XformTestFilter::OnConnectComplete(PIN_DIRECTION direction, IPin* peer) noexcept {
  Log(std::string("OnConnectComplete") + Side(direction));
  return answers.connectComplete ? *answers.connectComplete
                                 : XformFilter::OnConnectComplete(direction, peer);
}

HRESULT XformTestFilter::HandleSample(IMediaSample*) noexcept {
  Log("HandleSample");
  // Runs on the delivering thread, inside the Receive. The result is read afterwards, so the
  // callback may still change it.
  if (answers.duringSample) answers.duringSample();
  return answers.handleSample;
}

HRESULT XformTestFilter::HandleEndOfStream() noexcept {
  Log("HandleEndOfStream");
  return XformFilter::HandleEndOfStream();
}

HRESULT XformTestFilter::HandleBeginFlush() noexcept {
  Log("HandleBeginFlush");
  return XformFilter::HandleBeginFlush();
}

HRESULT XformTestFilter::HandleEndFlush() noexcept {
  Log("HandleEndFlush");
  return XformFilter::HandleEndFlush();
}

HRESULT XformTestFilter::HandleNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop,
                                          double rate) noexcept {
  Log("HandleNewSegment");
  return XformFilter::HandleNewSegment(start, stop, rate);
}

XformTestBench::XformTestBench()
    : filter(new XformTestFilter), reference(filter->BaseFilter()) {
  inputAllocator.properties = {2, 128, 1, 0};
  downstream.allocatorToOffer.assign(&outputAllocator);
}

XformTestBench::~XformTestBench() {
  Unplug();
  reference.reset();
  // The constructor's reference to outputAllocator must go before the counts below are checked.
  downstream.allocatorToOffer.reset();
  EXPECT_EQ(upstream.RefCount(), 0);
  EXPECT_EQ(downstream.RefCount(), 0);
  EXPECT_EQ(inputAllocator.RefCount(), 0);
  EXPECT_EQ(outputAllocator.RefCount(), 0);
}

void XformTestBench::ConnectInput() {
  MediaTypeValue type;
  FillMediaType(&type, BenchInputType());
  // A failed ASSERT leaves only this helper; the calling test carries on.
  ASSERT_EQ(filter->Input()->ReceiveConnection(&upstream, &type), S_OK);
  ASSERT_EQ(filter->Input()->NotifyAllocator(&inputAllocator, FALSE), S_OK);
}

void XformTestBench::ConnectOutput() {
  ASSERT_EQ(filter->Output()->Connect(&downstream, nullptr), S_OK);
}

void XformTestBench::ConnectBoth() {
  ConnectInput();
  ConnectOutput();
}

void XformTestBench::Unplug() {
  // A Stop that a test made fail would leave the filter running.
  filter->answers.streamStop = S_OK;
  filter->Stop();
  if (filter->InputPin()) {
    // Results are ignored, since a test may have left either pin unconnected.
    filter->Output()->Disconnect();
    filter->Input()->Disconnect();
  }
  downstream.connectedTo.reset();
  downstream.notifiedAllocator.reset();
}

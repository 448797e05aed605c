// FilterHarness: tests any filter with one input pin and one output pin by pushing samples and
// stream events into its input and collecting what comes out of its output.
//
// Give it the filter's creation function (the module's factory-table signature) and the input
// type. It makes the filter, finds its pins by direction, and plugs it between the shared fakes:
// `upstream`, a FakePin that connects to the input pin with the input type and announces an
// allocator of the stand-in's (real samples come from it), and whose IMediaSeeking is
// `upstreamSeeking`; `downstream`, a FakePin that takes the output pin's own proposal and
// records every sample it receives (`Delivered()`) and every call (`downstream.calls`). The test
// sets the fakes' answers before it starts the harness, as with the fakes alone.
//
// Nothing alive afterwards: the harness counts the module's live objects, the stand-in's live
// objects and the task-memory blocks before it makes the filter; Finish() stops and disconnects
// the filter, gives every reference back and names whatever is still alive, and the destructor
// fails the test with that unless Finish() was called and its answer looked at. A filter that
// keeps a sample, forgets a Release or holds on to a neighbour is caught there.
//
// All calls come from the test's thread, as the upstream filter's streaming thread and the
// application's would make them; the harness takes no lock.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "platform/com_ptr.h"
#include "platform/filter_interfaces.h"
#include "platform/pin_interfaces.h"
#include "platform/sample_interfaces.h"
#include "tests/support/fake_pin.h"
#include "tests/support/fake_seeking.h"
#include "tests/support/media_types.h"

// How a sample that FilterHarness::Push sends is marked, besides its data.
struct PushedSample {
  struct Times {
    REFERENCE_TIME start;
    REFERENCE_TIME stop;
  };
  std::optional<Times> times{};  // none: the sample has no times
  bool syncPoint = true;
  bool discontinuity = false;
  bool preroll = false;
  std::optional<TypeSpec> typeChange{};  // the sample announces this type
  DWORD streamId = AM_STREAM_MEDIA;    // another stream's samples are not media
};

class FilterHarness {
 public:
  // As in the module's factory table: a new filter with a reference count of 0, or null.
  using Creator = IUnknown* (*)(IUnknown* outer, HRESULT* result);

  // Makes the filter (a test failure when `create` gives null) and takes its one reference;
  // connects nothing yet. The upstream allocator has `upstreamBuffers`' count and size.
  FilterHarness(Creator create, TypeSpec inputType,
                ALLOCATOR_PROPERTIES upstreamBuffers = {4, 4096, 1, 0});
  // Finish(), with a test failure for whatever it finds.
  ~FilterHarness();
  FilterHarness(const FilterHarness&) = delete;
  FilterHarness& operator=(const FilterHarness&) = delete;

  // The non-delegating IUnknown the creation function gave (not counted; the filter lives until
  // Finish), for a test that casts it to the filter's class.
  IUnknown* Made() const { return made_; }
  IBaseFilter* Filter() const { return filter_.get(); }
  IPin* InputPin() const { return input_.get(); }
  IPin* OutputPin() const { return output_.get(); }

  // The upstream pin connects with the input type and announces its allocator.
  HRESULT ConnectInput();
  // The output pin connects to the downstream pin with a type of its own choice.
  HRESULT ConnectOutput();
  // Both connections and Pause; the first failure. The fake pins' call records start afresh
  // after it, so that they hold the stream's calls only.
  HRESULT Start();
  // The filter's state changes. Pause and Run commit the upstream allocator afterwards, as the
  // upstream filter's own pin would (the filter's Stop decommitted it through its input pin).
  HRESULT Pause();
  HRESULT Run();
  HRESULT Stop();

  // A real sample from the upstream allocator holding `data`, handed to the input pin's
  // Receive; its answer. The sample goes back to the allocator when the filter lets it go. A
  // test failure, and the allocator's answer, when no sample can be had or `data` does not fit.
  HRESULT Push(const std::vector<BYTE>& data, const PushedSample& how = {});
  // Push({}) and Push({0}) are bytes (none, one zero), not a null sample.
  HRESULT Push(std::initializer_list<BYTE> data, const PushedSample& how = {}) {
    return Push(std::vector<BYTE>(data), how);
  }
  // Any sample (a FakeSample, say), handed to Receive as it is.
  HRESULT Push(IMediaSample* sample);
  // The input pin's IPin stream calls, as the upstream filter makes them.
  HRESULT EndOfStream();
  HRESULT BeginFlush();
  HRESULT EndFlush();
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate = 1.0);
  // A seek as a graph makes one through the filter: SetPositions (absolute start and stop) on
  // the output pin's IMediaSeeking, which the filter passes upstream to `upstreamSeeking`; then
  // what the upstream source does about it: begin flush, end flush and a new segment from
  // `start` to `stop` on the input pin. The first failure.
  HRESULT Seek(REFERENCE_TIME start, REFERENCE_TIME stop);

  // What reached the downstream pin, in order.
  const std::vector<DeliveredSample>& Delivered() const { return downstream.delivered; }
  // The data of every delivered sample, joined.
  std::vector<BYTE> DeliveredBytes() const;

  // Stops and disconnects the filter, gives back every reference the harness holds (the
  // filter then goes) and the upstream allocator, and says what is still alive that was not
  // before the filter was made: module objects, stand-in objects (allocators and their
  // samples), task-memory blocks, references to the fake pins or to the upstream seeking. ""
  // when nothing is. Once; later calls answer "".
  std::string Finish();

  FakeSeeking upstreamSeeking;
  FakePin upstream{PINDIR_OUTPUT};
  FakePin downstream{PINDIR_INPUT};

 private:
  struct Census {
    LONG moduleObjects;
    LONG standinObjects;
    LONG taskBlocks;
  };
  static Census Count();

  const Census before_;
  const TypeSpec inputType_;
  ComPtr<IMemAllocator> upstreamAllocator_;
  IUnknown* made_ = nullptr;  // not counted
  ComPtr<IBaseFilter> filter_;
  ComPtr<IPin> input_;
  ComPtr<IPin> output_;
  ComPtr<IMemInputPin> memInput_;
  bool finished_ = false;
};

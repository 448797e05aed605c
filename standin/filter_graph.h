// FilterGraph: the stand-in's filter graph, and the small control API that programs use to run
// one. Filters see only the platform's IFilterGraph and IMediaEventSink; a program holds the
// graph as a FilterGraph and calls the control methods below as well.
//
//     ComPtr<standin::FilterGraph> graph;
//     standin::FilterGraph::Create(graph.put());
//     graph->AddFilter(source, u"Source");  ...  graph->ConnectDirect(out, in, nullptr);
//     graph->SetDefaultSyncSource();
//     graph->Run();
//     LONG code = 0;
//     graph->WaitForCompletion(INFINITE, &code, nullptr);
//     graph->Stop();
//
// Membership. AddFilter keeps a counted reference on the filter and calls its JoinFilterGraph
// with the graph and the filter's name in the graph, then gives it the graph's clock, if any.
// A name already in use is made unique by appending " 0001", " 0002", ... and AddFilter then
// answers VFW_S_DUPLICATE_NAME (VFW_E_DUPLICATE_NAME when 9999 are taken); a filter added
// without a name is called "Filter" (numbered the same way, answering S_OK). Names compare
// exactly and are kept whole. A filter already in the graph: E_INVALIDARG. RemoveFilter (and
// the graph's destruction) disconnects every pin of the filter and its peer, takes the clock
// away, calls JoinFilterGraph(null, null) and releases the filter; it is refused with
// VFW_E_NOT_STOPPED while the graph is not stopped and VFW_E_NOT_FOUND for a stranger.
// EnumFilters lists the filters in the order they were added; the enumerator answers
// VFW_E_ENUM_OUT_OF_SYNC once a filter was added or removed, until Reset.
//
// Connections. ConnectDirect calls the output pin's Connect with the input pin and the media
// type (null: the pins agree on one); both pins' filters must be in the graph
// (VFW_E_NOT_IN_GRAPH) and the first pin must be an output pin, the second an input pin
// (VFW_E_INVALID_DIRECTION). Disconnect disconnects the one pin it is given, as on the
// platform (the caller disconnects the other end too). Reconnect disconnects both ends of a
// connection and connects them again, output to input, with the type they had; its checks, in
// order: VFW_E_NOT_IN_GRAPH, VFW_E_NOT_STOPPED while the graph is not stopped,
// VFW_E_NOT_CONNECTED. If connecting again fails, the pins stay disconnected and the failure is
// returned.
//
// Clock. SetSyncSource gives a clock (or none) to the graph and to every filter, and every
// filter added later receives it too; SetDefaultSyncSource chooses the first filter (in the
// order added) that offers IReferenceClock, otherwise a new system clock (CLSID_SystemClock).
// Both are refused with VFW_E_NOT_STOPPED while the graph is not stopped; when a filter refuses
// the clock, the filters already given it get the previous one back and the refusal is
// returned.
//
// State. Pause, Run and Stop call every filter in the platform's order, downstream filters
// first (a filter's downstream filters are those its output pins are connected to), so that a
// filter blocked handing a buffer downstream is released before its own Stop waits for it.
// Run from stopped pauses every filter first. Run() starts the stream at the clock's present
// time (0 without a clock); after a Pause of a running graph, at the present time less the
// stream time that the pause reached, so that the stream time goes on from there instead of
// starting at 0 again. Stop calls every filter even after a failure and returns the
// first. A failing Pause or Run stops every filter again (the graph is then stopped) and
// returns the failure; S_FALSE from any filter (a transition not yet complete) makes the
// result S_FALSE. Pause while paused and Run while running change nothing.
//
// Events. IMediaEventSink::Notify, from any thread, never waits for the graph's lock. A
// renderer is a filter with at least one connected input pin and no output pin; the renderers
// are counted when the graph leaves the stopped state. EC_COMPLETE is the graph's business: once
// every renderer has sent it (repeats count once; from a filter that is not a renderer it
// counts for nothing), the graph queues one EC_COMPLETE (S_OK, 0) for the caller; a graph
// without renderers never completes. Every other
// event is queued as it came. EC_ERRORABORT and EC_USERABORT also end the wait for completion.
// GetEvent hands out each queued event once, oldest first. Completion starts afresh each time
// the graph leaves the stopped state; the queue is only emptied by reading it.
//
// Locks: one recursive lock serialises membership, connections, the clock and state changes,
// and is held while filters are called (a filter may call back into the graph on the same
// thread); a second lock guards the events and is never held while anything else is called.
// A streaming thread must not call the graph's IFilterGraph methods while a state change may
// be waiting for it.
#pragma once

#include <memory>

#include "platform/com_ptr.h"
#include "platform/pin_interfaces.h"
#include "standin/com_object.h"
#include "standin/mutex.h"
#include "platform/thread_annotations.h"

#define STANDIN_CLASS_API __attribute__((visibility("default")))

namespace standin {

// One event as a filter sent it (or the graph's own EC_COMPLETE).
struct GraphEvent {
  LONG code;
  LONG_PTR param1;
  LONG_PTR param2;
};

class STANDIN_CLASS_API FilterGraph final
    : public ComObject<FilterGraph, IFilterGraph, IMediaEventSink> {
 public:
  // A new, empty, stopped graph without a clock; *graph holds the caller's one reference.
  static HRESULT Create(FilterGraph** graph) noexcept;

  IUnknown* Lookup(REFIID riid) noexcept;

  // IFilterGraph
  HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter* pFilter, LPCWSTR pName) noexcept override;
  HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter* pFilter) noexcept override;
  HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters** ppEnum) noexcept override;
  HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR pName,
                                             IBaseFilter** ppFilter) noexcept override;
  HRESULT STDMETHODCALLTYPE ConnectDirect(IPin* ppinOut, IPin* ppinIn,
                                          const AM_MEDIA_TYPE* pmt) noexcept override;
  HRESULT STDMETHODCALLTYPE Reconnect(IPin* ppin) noexcept override;
  HRESULT STDMETHODCALLTYPE Disconnect(IPin* ppin) noexcept override;
  HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() noexcept override;

  // IMediaEventSink
  HRESULT STDMETHODCALLTYPE Notify(LONG EventCode, LONG_PTR EventParam1,
                                   LONG_PTR EventParam2) noexcept override;

  // Control.
  HRESULT Run() noexcept;
  HRESULT Run(REFERENCE_TIME start) noexcept;
  HRESULT Pause() noexcept;
  HRESULT Stop() noexcept;
  FILTER_STATE State() noexcept;
  // Null: the graph and its filters run without a clock.
  HRESULT SetSyncSource(IReferenceClock* clock) noexcept;
  // E_POINTER for a null out pointer; otherwise the clock with a reference (null when none).
  HRESULT GetSyncSource(IReferenceClock** clock) noexcept;
  // Waits at most timeoutMs milliseconds (INFINITE: without limit) for every renderer to
  // complete or for an abort. S_OK with *eventCode EC_COMPLETE, EC_ERRORABORT or EC_USERABORT
  // (and, if abortError is not null, the abort's first parameter as its code, S_OK otherwise);
  // E_ABORT with *eventCode 0 on time-out. E_POINTER for a null eventCode. The events stay
  // queued.
  HRESULT WaitForCompletion(DWORD timeoutMs, LONG* eventCode, HRESULT* abortError) noexcept;
  // Takes the oldest queued event, waiting at most timeoutMs milliseconds for one; E_ABORT on
  // time-out, E_POINTER for a null event.
  HRESULT GetEvent(GraphEvent* event, DWORD timeoutMs) noexcept;

 private:
  friend ComObject;  // deletes the graph when its last reference goes
  class Enumerator;  // IEnumFilters over the members

  struct Member;
  struct QueuedEvent;
  struct Renderer {
    IBaseFilter* filter;  // not counted: compared only, against what Notify is sent
    bool completed;
  };

  FilterGraph() noexcept;
  ~FilterGraph();

  Member* Find_Locked(IBaseFilter* filter) const noexcept REQUIRES(lock_);
  // Takes the member off the list (it stays allocated).
  void Unlink_Locked(Member* member) noexcept REQUIRES(lock_);
  Member* FindByName_Locked(const WCHAR* name) const noexcept REQUIRES(lock_);
  // A name for a new member, in new[] memory: S_OK as asked, VFW_S_DUPLICATE_NAME numbered.
  HRESULT UniqueName_Locked(const WCHAR* asked, WCHAR** name) const noexcept REQUIRES(lock_);
  bool InGraph_Locked(IPin* pin) const noexcept REQUIRES(lock_);
  // Disconnects every pin of the filter that is connected, and its peer.
  static HRESULT DisconnectPins(IBaseFilter* filter) noexcept;
  // Takes the filter's clock and graph away and deletes the member, which is off the list.
  static void Dismiss(Member* member) noexcept;
  HRESULT DistributeClock_Locked(IReferenceClock* clock) noexcept REQUIRES(lock_);
  // The filters with the downstream ones first, and which of them are renderers.
  HRESULT Order_Locked(std::unique_ptr<IBaseFilter*[]>* order, std::unique_ptr<bool[]>* renderer,
                       LONG* count) noexcept REQUIRES(lock_);
  // Calls Pause or Run(start) on every filter, downstream first, starting a new completion
  // when the graph leaves the stopped state; stops everything again on a failure.
  HRESULT Start_Locked(bool run, REFERENCE_TIME start) noexcept REQUIRES(lock_);
  HRESULT StopAll_Locked() noexcept REQUIRES(lock_);
  // Appends the event (null: it could not be allocated, and only the state changes).
  void Queue_Locked(QueuedEvent* event) noexcept REQUIRES(eventsLock_);

  // Serialises membership, connections, the clock and state changes.
  RecursiveMutex lock_;
  Member* members_ GUARDED_BY(lock_) = nullptr;  // owned, in the order added
  LONG memberCount_ GUARDED_BY(lock_) = 0;
  LONG version_ GUARDED_BY(lock_) = 0;  // counts additions and removals, for the enumerators
  ComPtr<IReferenceClock> clock_ GUARDED_BY(lock_);
  FILTER_STATE state_ GUARDED_BY(lock_) = State_Stopped;
  // The start the filters were last run with, and the stream time a Pause of the running
  // graph reached (pausedStream_ holds one only while pausedFromRun_).
  REFERENCE_TIME runStart_ GUARDED_BY(lock_) = 0;
  REFERENCE_TIME pausedStream_ GUARDED_BY(lock_) = 0;
  bool pausedFromRun_ GUARDED_BY(lock_) = false;

  Mutex eventsLock_;
  // Notified under eventsLock_ when an event is queued or completion or an abort is reached.
  ConditionVariable eventsChanged_;
  QueuedEvent* queueHead_ GUARDED_BY(eventsLock_) = nullptr;  // owned
  QueuedEvent* queueTail_ GUARDED_BY(eventsLock_) = nullptr;
  std::unique_ptr<Renderer[]> renderers_ GUARDED_BY(eventsLock_);
  LONG rendererCount_ GUARDED_BY(eventsLock_) = 0;
  LONG completedCount_ GUARDED_BY(eventsLock_) = 0;
  // Every renderer completed in this run.
  bool completeQueued_ GUARDED_BY(eventsLock_) = false;
  // What ended this run first: 0 while nothing did, EC_COMPLETE, EC_ERRORABORT or
  // EC_USERABORT; with the abort's code.
  LONG endCode_ GUARDED_BY(eventsLock_) = 0;
  HRESULT abortError_ GUARDED_BY(eventsLock_) = S_OK;
};

}  // namespace standin

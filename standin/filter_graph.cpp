// The stand-in's filter graph (see filter_graph.h).
#include "standin/filter_graph.h"

#include <chrono>
#include <new>
#include <string>

#include "platform/com_runtime.h"
#include "platform/guids.h"
#include "platform/kernel.h"
#include "platform/result_codes.h"
#include "standin/test_probes.h"

namespace standin {
namespace {

constexpr WCHAR kDefaultName[] = u"Filter";
constexpr LONG kLargestNumber = 9999;  // " 0001" to " 9999"
// A space and four digits. UniqueName_Locked reserves this much behind the base name, so that each
// numbered candidate can be written into the same buffer.
constexpr std::size_t kNumberUnits = 5;

using Units = std::char_traits<WCHAR>;

// Returns a new[] copy that the caller owns, or null without memory. The extra units lie behind
// the terminator: "Mux" with 5 extra gets 3 + 5 + 1 = 9 units, which is exactly "Mux 0001" and its
// terminator.
WCHAR* CopyName(const WCHAR* name, std::size_t extraUnits) noexcept {
  const std::size_t length = Units::length(name);
  auto* copy = new (std::nothrow) WCHAR[length + extraUnits + 1];
  if (copy) Units::copy(copy, name, length + 1);
  return copy;
}

// Writes " NNNN" and a terminator at `end`.
void AppendNumber(WCHAR* end, LONG number) noexcept {
  end[0] = u' ';
  // The digits are filled from the right, so leading places become zeros: 42 puts '2' in end[4],
  // '4' in end[3] and '0' in end[2] and end[1], giving " 0042".
  for (int digit = 4; digit >= 1; --digit) {
    end[digit] = static_cast<WCHAR>(u'0' + number % 10);
    number /= 10;
  }
  end[kNumberUnits] = u'\0';
}

// The contents of a media type record that ConnectionMediaType filled.
void ClearRecord(AM_MEDIA_TYPE* type) noexcept {
  // The format block came from the pin through the COM task allocator, so it goes back there.
  // Clearing the fields afterwards makes a second call harmless, and a zeroed record passes
  // through untouched.
  if (type->cbFormat != 0) CoTaskMemFree(type->pbFormat);
  type->pbFormat = nullptr;
  type->cbFormat = 0;
  if (type->pUnk) type->pUnk->Release();
  type->pUnk = nullptr;
}

// Value-initialised; never empty, so that a count of 0 still gives a usable pointer.
template <class T>
std::unique_ptr<T[]> NewArray(std::size_t count) noexcept {
  // Null means only that memory ran out; callers test for that and can treat a graph without
  // filters like any other.
  return std::unique_ptr<T[]>(new (std::nothrow) T[count > 0 ? count : 1]());
}

}  // namespace

// A node of the graph's singly linked list, which keeps the order of adding. Deleting it frees the
// name and drops the reference on the filter, so it must be unlinked first.
struct FilterGraph::Member {
  ComPtr<IBaseFilter> filter;  // the graph's reference
  WCHAR* name = nullptr;       // new[]; the name given to JoinFilterGraph
  Member* next = nullptr;
  ~Member() { delete[] name; }
};

// A node of the event queue. Notify allocates it; whoever takes it off the queue, GetEvent or the
// graph's destructor, deletes it.
struct FilterGraph::QueuedEvent {
  GraphEvent event;
  QueuedEvent* next;
};

// IEnumFilters over the graph's members, in the order added. It holds a reference on the graph
// and reads the members under the graph's lock, which also guards its own position and
// version.
class FilterGraph::Enumerator final : public ComObject<Enumerator, IEnumFilters> {
 public:
  Enumerator(FilterGraph* graph, LONG position, LONG version) noexcept
      : ComObject(nullptr, 1), graph_(graph), position_(position), version_(version) {
    ObjectCreated();
  }

  IUnknown* Lookup(REFIID riid) noexcept {
    return riid == IID_IEnumFilters ? static_cast<IEnumFilters*>(this) : nullptr;
  }

  HRESULT STDMETHODCALLTYPE Next(ULONG cFilters, IBaseFilter** ppFilter,
                                 ULONG* pcFetched) noexcept override {
    // Only a request for a single filter may leave out the count, because S_OK or S_FALSE then
    // already tells whether one was delivered.
    if (!ppFilter || (cFilters != 1 && !pcFetched)) return E_POINTER;
    if (pcFetched) *pcFetched = 0;
    MutexLock hold(&graph_->lock_);
    // The position is an index that has meaning only for the list it was counted on. Once a filter
    // is added or removed, the caller has to Reset before going on.
    if (version_ != graph_->version_) return VFW_E_ENUM_OUT_OF_SYNC;
    Member* member = graph_->members_;
    // The walk starts from the head each time, since a stored Member pointer could outlive its
    // member.
    for (LONG skipped = 0; member && skipped < position_; ++skipped) member = member->next;
    ULONG fetched = 0;
    for (; member && fetched < cFilters; member = member->next) {
      // Each pointer handed out carries its own reference, which the caller releases.
      member->filter.CopyTo(&ppFilter[fetched++]);
    }
    position_ += static_cast<LONG>(fetched);
    if (pcFetched) *pcFetched = fetched;
    return fetched == cFilters ? S_OK : S_FALSE;
  }

  HRESULT STDMETHODCALLTYPE Skip(ULONG cFilters) noexcept override {
    MutexLock hold(&graph_->lock_);
    if (version_ != graph_->version_) return VFW_E_ENUM_OUT_OF_SYNC;
    // With the version unchanged, the position cannot exceed the count, so this is not negative.
    // With 5 members and position 3, two are left: Skip(2) gives S_OK, while Skip(4) stops at 5
    // and gives S_FALSE.
    const LONG left = graph_->memberCount_ - position_;
    // The comparison is unsigned so that a huge cFilters counts as too many; cast to LONG first,
    // it could turn negative and move the position backwards.
    if (cFilters > static_cast<ULONG>(left)) {
      position_ = graph_->memberCount_;
      return S_FALSE;
    }
    position_ += static_cast<LONG>(cFilters);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Reset() noexcept override {
    MutexLock hold(&graph_->lock_);
    position_ = 0;
    // Taking the graph's present version is what makes an out-of-sync enumerator usable again.
    version_ = graph_->version_;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Clone(IEnumFilters** ppEnum) noexcept override {
    if (!ppEnum) return E_POINTER;
    // The lock gives a matching pair of position and version. The clone takes over this
    // enumerator's version, not the graph's, so a clone of an outdated enumerator is outdated too.
    MutexLock hold(&graph_->lock_);
    *ppEnum = new (std::nothrow) Enumerator(graph_.get(), position_, version_);
    return *ppEnum ? S_OK : E_OUTOFMEMORY;
  }

 private:
  friend ComObject;  // deletes the enumerator when its last reference goes
  ~Enumerator() { ObjectDestroyed(); }

  // Keeps the graph, and with it the lock and the list, alive for as long as an enumerator exists.
  const ComPtr<FilterGraph> graph_;
  LONG position_ GUARDED_BY(graph_->lock_);  // members handed out or skipped
  LONG version_ GUARDED_BY(graph_->lock_);   // the graph's version_ at creation or Reset
};

HRESULT FilterGraph::Create(FilterGraph** graph) noexcept {
  if (!graph) return E_POINTER;
  // The constructor's reference becomes the caller's.
  *graph = new (std::nothrow) FilterGraph;
  return *graph ? S_OK : E_OUTOFMEMORY;
}

FilterGraph::FilterGraph() noexcept : ComObject(nullptr, 1) { ObjectCreated(); }

FilterGraph::~FilterGraph() {
  {
    // No other thread can reach the graph now; the lock is taken because the helpers expect it.
    MutexLock hold(&lock_);
    // Filters must be stopped while they are still connected and in the list, because
    // StopAll_Locked finds them and their order through both.
    if (state_ != State_Stopped) StopAll_Locked();
    // Connected pins hold references on each other's filters, so the filters are disconnected
    // first, or they would keep each other alive once the graph lets go of them.
    while (Member* member = members_) {
      // The member is taken off the list by hand, without a new version: enumerators hold
      // references on the graph, so none can exist at this point.
      members_ = member->next;
      DisconnectPins(member->filter.get());
      Dismiss(member);
    }
    memberCount_ = 0;
    clock_.reset();
  }
  while (QueuedEvent* event = queueHead_) {
    queueHead_ = event->next;
    delete event;
  }
  ObjectDestroyed();
}

IUnknown* FilterGraph::Lookup(REFIID riid) noexcept {
  if (riid == IID_IFilterGraph) return static_cast<IFilterGraph*>(this);
  if (riid == IID_IMediaEventSink) return static_cast<IMediaEventSink*>(this);
  return nullptr;
}

FilterGraph::Member* FilterGraph::Find_Locked(IBaseFilter* filter) const noexcept {
  for (Member* member = members_; member; member = member->next) {
    if (member->filter.get() == filter) return member;
  }
  return nullptr;
}

FilterGraph::Member* FilterGraph::FindByName_Locked(const WCHAR* name) const noexcept {
  for (Member* member = members_; member; member = member->next) {
    // The lengths are compared first, so that "Mux" does not match "Mux 0001" by its beginning and
    // the comparison stays within both names. Case counts.
    if (Units::length(member->name) == Units::length(name) &&
        Units::compare(member->name, name, Units::length(name)) == 0)
      return member;
  }
  return nullptr;
}

// Gives a new[] name that no member bears. If "Mux" is taken, "Mux 0001" is tried, then "Mux
// 0002", up to "Mux 9999"; beyond that the call fails. A changed name is reported with
// VFW_S_DUPLICATE_NAME, but only if the caller asked for one: a filter added without a name
// becomes "Filter" or "Filter 0001" with plain S_OK.
HRESULT FilterGraph::UniqueName_Locked(const WCHAR* asked, WCHAR** name) const noexcept {
  *name = nullptr;
  const WCHAR* base = asked ? asked : kDefaultName;
  WCHAR* candidate = CopyName(base, kNumberUnits);
  if (!candidate) return E_OUTOFMEMORY;
  if (!FindByName_Locked(candidate)) {
    *name = candidate;
    return S_OK;
  }
  // Points at the terminator of the base name, which the number's leading space overwrites; each
  // further number replaces the one before.
  WCHAR* end = candidate + Units::length(base);
  for (LONG number = 1; number <= kLargestNumber; ++number) {
    AppendNumber(end, number);
    if (!FindByName_Locked(candidate)) {
      *name = candidate;
      return asked ? VFW_S_DUPLICATE_NAME : S_OK;
    }
  }
  delete[] candidate;
  return VFW_E_DUPLICATE_NAME;
}

bool FilterGraph::InGraph_Locked(IPin* pin) const noexcept {
  PIN_INFO info{};
  if (FAILED(pin->QueryPinInfo(&info))) return false;
  // QueryPinInfo hands out the owning filter with a reference, which is adopted here and so
  // released on return.
  const ComPtr<IBaseFilter> owner(info.pFilter, AdoptRef);
  return owner && Find_Locked(owner.get());
}

HRESULT FilterGraph::AddFilter(IBaseFilter* pFilter, LPCWSTR pName) noexcept {
  if (!pFilter) return E_POINTER;
  MutexLock hold(&lock_);
  if (Find_Locked(pFilter)) return E_INVALIDARG;
  auto* member = new (std::nothrow) Member;
  if (!member) return E_OUTOFMEMORY;
  // The name is settled before the member is linked, since the search reads the name of every
  // member in the list and this one has none yet. The result is kept because VFW_S_DUPLICATE_NAME
  // has to reach the caller when all else succeeds.
  const HRESULT named = UniqueName_Locked(pName, &member->name);
  if (FAILED(named)) {
    delete member;
    return named;
  }
  member->filter.assign(pFilter);
  // The filter is a member before it joins, so that it finds itself if it looks.
  Member** tail = &members_;
  while (*tail) tail = &(*tail)->next;
  *tail = member;
  ++memberCount_;
  ++version_;

  HRESULT hr = pFilter->JoinFilterGraph(this, member->name);
  const bool joined = SUCCEEDED(hr);
  // A filter added after the clock was chosen gets it here, as DistributeClock_Locked reaches only
  // those that are members at the time.
  if (joined && clock_) hr = pFilter->SetSyncSource(clock_.get());
  if (SUCCEEDED(hr)) return named;

  // Undoes the steps in reverse. A filter that refused to join is not told to leave; one that
  // joined but refused the clock is. Enumerators go out of sync even after a failed add, since
  // linking and unlinking both change the version.
  Unlink_Locked(member);
  if (joined) pFilter->JoinFilterGraph(nullptr, nullptr);
  delete member;
  return hr;
}

void FilterGraph::Unlink_Locked(Member* member) noexcept {
  // Walks the links rather than the members, so that the head needs no case of its own. The member
  // is not deleted; that is left to the caller.
  for (Member** link = &members_; *link; link = &(*link)->next) {
    if (*link == member) {
      *link = member->next;
      --memberCount_;
      ++version_;
      return;
    }
  }
}

// Disconnects each connected pin of the filter and its peer, stopping at the first refusal. Pairs
// already separated by then stay separated.
HRESULT FilterGraph::DisconnectPins(IBaseFilter* filter) noexcept {
  ComPtr<IEnumPins> pins;
  HRESULT hr = filter->EnumPins(pins.put());
  if (FAILED(hr)) return hr;
  for (;;) {
    ComPtr<IPin> pin;
    ULONG fetched = 0;
    if (pins->Next(1, pin.put(), &fetched) != S_OK || !pin) return S_OK;
    ComPtr<IPin> peer;
    // A pin without a peer needs nothing, and an error from ConnectedTo is how a pin says so.
    if (FAILED(pin->ConnectedTo(peer.put())) || !peer) continue;
    hr = pin->Disconnect();
    // IPin::Disconnect ends only the pin's own side of a connection, so the peer is told
    // separately.
    if (SUCCEEDED(hr)) hr = peer->Disconnect();
    if (FAILED(hr)) return hr;
  }
}

// Expects a member that is already off the list, and deletes it. The filter's answers are ignored,
// because the removal can no longer be refused.
void FilterGraph::Dismiss(Member* member) noexcept {
  // A filter that is its graph's clock would otherwise hold itself.
  member->filter->SetSyncSource(nullptr);
  member->filter->JoinFilterGraph(nullptr, nullptr);
  delete member;
}

HRESULT FilterGraph::RemoveFilter(IBaseFilter* pFilter) noexcept {
  if (!pFilter) return E_POINTER;
  MutexLock hold(&lock_);
  Member* member = Find_Locked(pFilter);
  if (!member) return VFW_E_NOT_FOUND;
  // An unknown filter is reported as such in any state; only for a member does it matter that the
  // graph is stopped.
  if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
  // A pin that refuses to let go keeps the filter in the graph.
  const HRESULT hr = DisconnectPins(pFilter);
  if (FAILED(hr)) return hr;
  Unlink_Locked(member);
  Dismiss(member);
  return S_OK;
}

HRESULT FilterGraph::EnumFilters(IEnumFilters** ppEnum) noexcept {
  if (!ppEnum) return E_POINTER;
  MutexLock hold(&lock_);
  *ppEnum = new (std::nothrow) Enumerator(this, 0, version_);
  return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

HRESULT FilterGraph::FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) noexcept {
  if (!ppFilter) return E_POINTER;
  *ppFilter = nullptr;
  if (!pName) return E_POINTER;
  MutexLock hold(&lock_);
  Member* member = FindByName_Locked(pName);
  if (!member) return VFW_E_NOT_FOUND;
  return member->filter.CopyTo(ppFilter);
}

HRESULT FilterGraph::ConnectDirect(IPin* ppinOut, IPin* ppinIn,
                                   const AM_MEDIA_TYPE* pmt) noexcept {
  if (!ppinOut || !ppinIn) return E_POINTER;
  MutexLock hold(&lock_);
  if (!InGraph_Locked(ppinOut) || !InGraph_Locked(ppinIn)) return VFW_E_NOT_IN_GRAPH;
  // Each starts as the direction that would be refused, so a pin that reports success without
  // writing an answer is not taken for a fitting one.
  PIN_DIRECTION outDirection = PINDIR_INPUT;
  PIN_DIRECTION inDirection = PINDIR_OUTPUT;
  HRESULT hr = ppinOut->QueryDirection(&outDirection);
  if (SUCCEEDED(hr)) hr = ppinIn->QueryDirection(&inDirection);
  if (FAILED(hr)) return hr;
  if (outDirection != PINDIR_OUTPUT || inDirection != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
  return ppinOut->Connect(ppinIn, pmt);
}

HRESULT FilterGraph::Reconnect(IPin* ppin) noexcept {
  if (!ppin) return E_POINTER;
  MutexLock hold(&lock_);
  if (!InGraph_Locked(ppin)) return VFW_E_NOT_IN_GRAPH;
  if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
  ComPtr<IPin> peer;
  if (FAILED(ppin->ConnectedTo(peer.put())) || !peer) return VFW_E_NOT_CONNECTED;
  PIN_DIRECTION direction = PINDIR_INPUT;
  HRESULT hr = ppin->QueryDirection(&direction);
  if (FAILED(hr)) return hr;
  // The caller may name either end of the connection; Connect has to be called on the output pin
  // with the input as its argument.
  IPin* output = direction == PINDIR_OUTPUT ? ppin : peer.get();
  IPin* input = direction == PINDIR_OUTPUT ? peer.get() : ppin;
  AM_MEDIA_TYPE type{};
  // The agreed type is copied before the pins part, because a disconnected pin no longer has one
  // to give. The record starts zeroed, so that ClearRecord is right even if this call fails.
  hr = output->ConnectionMediaType(&type);
  if (SUCCEEDED(hr)) hr = output->Disconnect();
  if (SUCCEEDED(hr)) hr = input->Disconnect();
  if (SUCCEEDED(hr)) hr = output->Connect(input, &type);
  ClearRecord(&type);
  return hr;
}

HRESULT FilterGraph::Disconnect(IPin* ppin) noexcept {
  if (!ppin) return E_POINTER;
  MutexLock hold(&lock_);
  return ppin->Disconnect();
}

// Gives the clock, or null for none, to every member, and makes it the graph's own only when all
// have accepted it. If the third filter refuses, the first two get the previous clock back and the
// graph keeps that one.
HRESULT FilterGraph::DistributeClock_Locked(IReferenceClock* clock) noexcept {
  for (Member* member = members_; member; member = member->next) {
    const HRESULT hr = member->filter->SetSyncSource(clock);
    if (FAILED(hr)) {
      for (Member* given = members_; given != member; given = given->next) {
        given->filter->SetSyncSource(clock_.get());
      }
      return hr;
    }
  }
  clock_.assign(clock);
  return S_OK;
}

HRESULT FilterGraph::SetDefaultSyncSource() noexcept {
  MutexLock hold(&lock_);
  if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
  ComPtr<IReferenceClock> chosen;
  // The first filter, in the order added, that offers a clock wins; the system clock is created
  // only if none does.
  for (Member* member = members_; member && !chosen; member = member->next) {
    QueryInto(member->filter.get(), IID_IReferenceClock, chosen);
  }
  if (!chosen) {
    const HRESULT hr = CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IReferenceClock, chosen.put_void());
    if (FAILED(hr)) return hr;
  }
  return DistributeClock_Locked(chosen.get());
}

HRESULT FilterGraph::SetSyncSource(IReferenceClock* clock) noexcept {
  MutexLock hold(&lock_);
  if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
  return DistributeClock_Locked(clock);
}

HRESULT FilterGraph::GetSyncSource(IReferenceClock** clock) noexcept {
  if (!clock) return E_POINTER;
  MutexLock hold(&lock_);
  return clock_.CopyTo(clock);
}

FILTER_STATE FilterGraph::State() noexcept {
  MutexLock hold(&lock_);
  return state_;
}

// Lists the filters with receivers before those that deliver to them, so that a filter is started
// or stopped ahead of its sources. It also marks the renderers, whose completion the graph waits
// for. The outputs are set only on success. The pointers carry no references: they hold while the
// caller keeps the lock and the members stay.
HRESULT FilterGraph::Order_Locked(std::unique_ptr<IBaseFilter*[]>* order,
                                  std::unique_ptr<bool[]>* renderer, LONG* count) noexcept {
  const LONG n = memberCount_;
  auto filters = NewArray<IBaseFilter*>(n);
  // feeds[i * n + j]: filter i delivers to filter j.
  auto feeds = NewArray<bool>(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
  auto isRenderer = NewArray<bool>(n);
  auto placed = NewArray<bool>(n);
  auto sorted = NewArray<IBaseFilter*>(n);
  auto sortedRenderer = NewArray<bool>(n);
  if (!filters || !feeds || !isRenderer || !placed || !sorted || !sortedRenderer)
    return E_OUTOFMEMORY;
  LONG index = 0;
  for (Member* member = members_; member; member = member->next) {
    filters[index++] = member->filter.get();
  }
  const auto indexOf = [&](IBaseFilter* filter) {
    for (LONG i = 0; i < n; ++i) {
      if (filters[i] == filter) return i;
    }
    return LONG{-1};
  };

  for (LONG i = 0; i < n; ++i) {
    ComPtr<IEnumPins> pins;
    const HRESULT hr = filters[i]->EnumPins(pins.put());
    if (FAILED(hr)) return hr;
    LONG connectedInputs = 0;
    LONG outputs = 0;
    for (;;) {
      ComPtr<IPin> pin;
      ULONG fetched = 0;
      if (pins->Next(1, pin.put(), &fetched) != S_OK || !pin) break;
      PIN_DIRECTION direction = PINDIR_INPUT;
      if (FAILED(pin->QueryDirection(&direction))) continue;
      // Outputs count whether connected or not, so a filter with an unused output pin is not a
      // renderer; inputs count only when connected.
      if (direction == PINDIR_OUTPUT) ++outputs;
      ComPtr<IPin> peer;
      if (FAILED(pin->ConnectedTo(peer.put())) || !peer) continue;
      if (direction == PINDIR_INPUT) {
        ++connectedInputs;
        continue;
      }
      PIN_INFO info{};
      if (FAILED(peer->QueryPinInfo(&info))) continue;
      const ComPtr<IBaseFilter> downstream(info.pFilter, AdoptRef);
      const LONG j = indexOf(downstream.get());
      // A peer whose filter is not in this graph has index -1 and does not affect the order.
      if (j >= 0) feeds[i * n + j] = true;
    }
    isRenderer[i] = connectedInputs > 0 && outputs == 0;
  }

  // Each step takes the first filter (in the order added) whose downstream filters are all
  // placed; a cycle, which no working graph has, is broken at its first member.
  for (LONG k = 0; k < n; ++k) {
    LONG next = -1;
    for (LONG i = 0; i < n && next < 0; ++i) {
      if (placed[i]) continue;
      bool ready = true;
      // A filter that feeds itself does not wait for itself. For a source, transform and renderer
      // added in that order, the first step finds only the renderer ready, the next the transform,
      // the last the source.
      for (LONG j = 0; j < n && ready; ++j) ready = !feeds[i * n + j] || placed[j] || i == j;
      if (ready) next = i;
    }
    for (LONG i = 0; i < n && next < 0; ++i) {
      if (!placed[i]) next = i;
    }
    placed[next] = true;
    sorted[k] = filters[next];
    sortedRenderer[k] = isRenderer[next];
  }
  *order = std::move(sorted);
  *renderer = std::move(sortedRenderer);
  *count = n;
  return S_OK;
}

// Tells every filter to stop, even after one fails, and returns the first failure. The graph
// counts as stopped in any case, so that filters can still be removed and the clock changed.
HRESULT FilterGraph::StopAll_Locked() noexcept {
  std::unique_ptr<IBaseFilter*[]> order;
  std::unique_ptr<bool[]> renderer;
  LONG count = 0;
  HRESULT first = S_OK;
  const auto stop = [&first](IBaseFilter* filter) {
    const HRESULT hr = filter->Stop();
    if (FAILED(hr) && SUCCEEDED(first)) first = hr;
  };
  if (SUCCEEDED(Order_Locked(&order, &renderer, &count))) {
    for (LONG k = 0; k < count; ++k) stop(order[k]);
  } else {
    // Without memory for the order every filter is still told, in the order added.
    for (Member* member = members_; member; member = member->next) stop(member->filter.get());
  }
  state_ = State_Stopped;
  pausedFromRun_ = false;
  return first;
}

HRESULT FilterGraph::Start_Locked(bool run, REFERENCE_TIME start) noexcept {
  const FILTER_STATE target = run ? State_Running : State_Paused;
  // Returning early leaves the completion record of the current run untouched.
  if (state_ == target) return S_OK;
  std::unique_ptr<IBaseFilter*[]> order;
  std::unique_ptr<bool[]> renderer;
  LONG count = 0;
  HRESULT hr = Order_Locked(&order, &renderer, &count);
  if (FAILED(hr)) return hr;

  // Only a start from stopped begins a new record of completions. Going between paused and running
  // keeps it, so a renderer that completed before a pause still counts as completed.
  if (state_ == State_Stopped) {
    // Installed before any filter moves, since a renderer may complete during its Pause.
    LONG renderers = 0;
    for (LONG k = 0; k < count; ++k) renderers += renderer[k] ? 1 : 0;
    auto slots = NewArray<Renderer>(renderers);
    if (!slots) return E_OUTOFMEMORY;
    LONG slot = 0;
    for (LONG k = 0; k < count; ++k) {
      if (renderer[k]) slots[slot++] = Renderer{order[k], false};
    }
    // The order of locks is lock_, then eventsLock_. Code that holds eventsLock_ must not take
    // lock_.
    MutexLock hold(&eventsLock_);
    renderers_ = std::move(slots);
    rendererCount_ = renderers;
    completedCount_ = 0;
    completeQueued_ = false;
    endCode_ = 0;
    abortError_ = S_OK;
  }

  HRESULT result = S_OK;
  const auto each = [&](auto call) {
    for (LONG k = 0; k < count; ++k) {
      const HRESULT step = call(order[k]);
      if (FAILED(step)) return step;
      // S_FALSE, with which a filter says that its change of state is not finished, does not end
      // the pass; it is remembered and becomes the result of the whole start.
      if (step == S_FALSE) result = S_FALSE;
    }
    return S_OK;
  };
  // Running goes through paused, so that no filter runs while another is still stopped.
  if (!run || state_ == State_Stopped) {
    hr = each([](IBaseFilter* filter) { return filter->Pause(); });
  }
  if (SUCCEEDED(hr) && run) {
    hr = each([start](IBaseFilter* filter) { return filter->Run(start); });
  }
  if (FAILED(hr)) {
    // Some filters have moved and others have not, so all are stopped rather than left in
    // different states.
    StopAll_Locked();
    return hr;
  }
  state_ = target;
  return result;
}

HRESULT FilterGraph::Run() noexcept {
  MutexLock hold(&lock_);
  // Without this return, a second Run would move runStart_ to the present time although the
  // filters still count from the first start.
  if (state_ == State_Running) return S_OK;
  REFERENCE_TIME start = 0;
  if (clock_) {
    const HRESULT hr = clock_->GetTime(&start);
    if (FAILED(hr)) return hr;
    // Moves the start so that stream time goes on where it was paused. Started at 1000 and paused
    // at 1500, pausedStream_ is 500; resumed at 3000, the start becomes 2500, and 3000 - 2500 is
    // again 500.
    if (state_ == State_Paused && pausedFromRun_) start -= pausedStream_;
  }
  const HRESULT hr = Start_Locked(true, start);
  if (SUCCEEDED(hr)) {
    runStart_ = start;
    pausedFromRun_ = false;
  }
  return hr;
}

HRESULT FilterGraph::Run(REFERENCE_TIME start) noexcept {
  MutexLock hold(&lock_);
  return Start_Locked(true, start);
}

HRESULT FilterGraph::Pause() noexcept {
  MutexLock hold(&lock_);
  const bool running = state_ == State_Running;
  REFERENCE_TIME now = 0;
  // The clock is read before the filters are paused, so the time they take to pause is not
  // counted. Without a clock, or if it fails, the next Run starts from the present time.
  const bool timed = running && clock_ && SUCCEEDED(clock_->GetTime(&now));
  const HRESULT hr = Start_Locked(false, 0);
  if (SUCCEEDED(hr) && running) {
    pausedFromRun_ = timed;
    pausedStream_ = timed ? now - runStart_ : 0;
  }
  return hr;
}

HRESULT FilterGraph::Stop() noexcept {
  MutexLock hold(&lock_);
  return StopAll_Locked();
}

// Takes ownership of the event. Waiters are woken even for null, since Notify may have set the end
// code although no memory was left for the event. All are woken because waits for an event and for
// completion share one condition.
void FilterGraph::Queue_Locked(QueuedEvent* event) noexcept {
  if (event) {
    (queueTail_ ? queueTail_->next : queueHead_) = event;
    queueTail_ = event;
  }
  eventsChanged_.NotifyAll();
}

// Takes only eventsLock_, so a filter can report while another thread holds the graph's lock to
// start or stop it.
HRESULT FilterGraph::Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) noexcept {
  auto* event = new (std::nothrow) QueuedEvent{{EventCode, EventParam1, EventParam2}, nullptr};
  MutexLock hold(&eventsLock_);
  if (EventCode == EC_COMPLETE) {
    const auto* sender = reinterpret_cast<IBaseFilter*>(EventParam2);
    for (LONG i = 0; i < rendererCount_; ++i) {
      // A renderer counts once, however often it reports. With two renderers the first report
      // makes the count 1 and is dropped; the second makes it 2 and queues the single EC_COMPLETE.
      if (renderers_[i].filter == sender && !renderers_[i].completed) {
        renderers_[i].completed = true;
        ++completedCount_;
      }
    }
    if (completeQueued_ || rendererCount_ == 0 || completedCount_ < rendererCount_) {
      // The renderers' own reports stay with the graph.
      delete event;
      return S_OK;
    }
    completeQueued_ = true;
    // The first cause to end the run stays: completion after an abort is still queued, but
    // WaitForCompletion goes on answering with the abort.
    if (endCode_ == 0) endCode_ = EC_COMPLETE;
    if (event) event->event = GraphEvent{EC_COMPLETE, S_OK, 0};
  } else if ((EventCode == EC_ERRORABORT || EventCode == EC_USERABORT) && endCode_ == 0) {
    endCode_ = EventCode;
    abortError_ = EventCode == EC_ERRORABORT ? static_cast<HRESULT>(EventParam1) : S_OK;
  }
  Queue_Locked(event);
  return event ? S_OK : E_OUTOFMEMORY;
}

namespace {

// The end of a wait of timeoutMs milliseconds from now (INFINITE: without limit).
Deadline DeadlineAfter(DWORD timeoutMs) noexcept {
  return timeoutMs == INFINITE ? Deadline::Never()
                               : Deadline::After(std::chrono::milliseconds(timeoutMs));
}

}  // namespace

HRESULT FilterGraph::WaitForCompletion(DWORD timeoutMs, LONG* eventCode,
                                       HRESULT* abortError) noexcept {
  if (!eventCode) return E_POINTER;
  *eventCode = 0;
  if (abortError) *abortError = S_OK;
  MutexLock hold(&eventsLock_);
  // Fixed once before the loop, so that waking for other events does not lengthen the wait.
  const Deadline deadline = DeadlineAfter(timeoutMs);
  while (endCode_ == 0) {
    // The end code is looked at again after a timeout, so an end that arrived at the last moment
    // is not lost. Nothing is consumed: later waits get the same answer until the graph starts
    // again from stopped, and the event itself remains for GetEvent.
    if (!eventsChanged_.Wait(&eventsLock_, deadline) && endCode_ == 0) return E_ABORT;
  }
  *eventCode = endCode_;
  if (abortError) *abortError = abortError_;
  return S_OK;
}

HRESULT FilterGraph::GetEvent(GraphEvent* event, DWORD timeoutMs) noexcept {
  if (!event) return E_POINTER;
  QueuedEvent* taken = nullptr;
  {
    MutexLock hold(&eventsLock_);
    const Deadline deadline = DeadlineAfter(timeoutMs);
    while (!queueHead_) {
      if (!eventsChanged_.Wait(&eventsLock_, deadline) && !queueHead_) return E_ABORT;
    }
    taken = queueHead_;
    queueHead_ = taken->next;
    // The tail would otherwise point at the event deleted below, and the next Notify would write
    // through it.
    if (!queueHead_) queueTail_ = nullptr;
  }
  *event = taken->event;
  delete taken;
  return S_OK;
}

}  // namespace standin

// The module's exports and its class factory, in process: what each call answers, the live
// objects and server locks it leaves, and DllCanUnloadNow's answer after it; then
// CreateInstance against rows of a test's own whose creation functions misbehave on purpose.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "filter/pcm_wrapper_filter.h"
#include "framework/object_identity.h"
#include "platform/com_ptr.h"
#include "platform/guids.h"
#include "server/class_factory.h"
#include "server/module_entry.h"
#include "server/module_exports.h"
#include "server/module_state.h"
#include "tests/support/fake_objects.h"
#include "tests/support/failing_new.h"

namespace {

// An identifier the module has no class for, so DllGetClassObject refuses it; it also serves as
// the class of the test's own row further down.
constexpr CLSID kOtherClass = MakeGuid("11111111-2222-3333-4444-555555555555");
// An address no call would deliver, used only for comparison. Starting an out pointer here rather
// than at null lets a test tell "left alone" from "set to null", and the calls below differ in
// exactly that.
void* const kUntouched = reinterpret_cast<void*>(0x5EA1);

// What the table's steps act on: the factories they got and have not released yet.
struct Held {
  // Plain pointers in the order the factories were obtained, so each needs a Release by hand;
  // ReleaseFirst takes them from the front.
  std::vector<IClassFactory*> factories;  // each holds one reference of the test's
};

// Stores the factory only when the call succeeds, so a refused step leaves the list as it was and
// later steps still find their factories at the same positions.
HRESULT GetFactory(Held& held, REFCLSID classId, REFIID iid) {
  void* out = kUntouched;
  const HRESULT hr = DllGetClassObject(classId, iid, &out);
  if (SUCCEEDED(hr)) {
    // The cast is the same for an IID_IUnknown request, which holds because the factory answers
    // both of its interfaces with one pointer; TheFactoryAnswersItsOwnInterfacesOnly checks that.
    held.factories.push_back(static_cast<IClassFactory*>(out));
  } else {
    EXPECT_EQ(out, kUntouched) << "a refused request leaves the out pointer as it was";
  }
  return hr;
}

// Needs a non-empty list. The test holds one reference to each factory, so this Release must
// return 0; any other count becomes E_UNEXPECTED and fails the step's expected result.
HRESULT ReleaseFirst(Held& held) {
  IClassFactory* factory = held.factories.front();
  held.factories.erase(held.factories.begin());
  return factory->Release() == 0 ? S_OK : E_UNEXPECTED;
}

// LockServer through a factory made for the purpose and released at once.
HRESULT LockThroughNewFactory(BOOL lock) {
  ComPtr<IClassFactory> factory;
  const HRESULT got = DllGetClassObject(CLSID_VelmoraPcmWrapper, IID_IClassFactory,
                                        factory.put_void());
  if (FAILED(got)) return got;
  // The result is computed before the holder's destructor gives the factory back. After the step
  // the factory is gone from the live count, while its change to the lock count remains.
  return factory->LockServer(lock);
}

// One call and the state expected after it. The three state fields describe the sum of all steps
// so far, not the effect of this step alone.
struct Step {
  const char* call;
  // Receives the shared Held so that a later step can lock through or release a factory that an
  // earlier one obtained.
  std::function<HRESULT(Held&)> run;
  HRESULT result;
  LONG liveObjects;  // module objects alive after the step
  LONG serverLocks;  // ServerLockCount after the step
  HRESULT canUnload;  // DllCanUnloadNow after the step
};

// The steps form one sequence, so moving or removing one changes what the following rows must
// expect. Two factories bring the live count to 2, four refused requests leave it there, a lock
// makes it 2 and 1, and the two releases leave 0 objects with 1 lock, which still answers S_FALSE.
TEST(ModuleExports, EachCallLeavesItsCountsAndUnloadAnswer) {
  // The unload answer is S_OK exactly in the rows where both counts are 0. The surplus unlock must
  // leave the lock count at 0: had it dropped to -1, the next LockServer(TRUE) would give 0
  // instead of the expected 1 and the module would look free to unload.
  const Step kSteps[] = {
      {"DllCanUnloadNow with nothing alive", [](Held&) { return DllCanUnloadNow(); }, S_OK, 0, 0,
       S_OK},
      {"DllGetClassObject(wrapper, IClassFactory)",
       [](Held& h) { return GetFactory(h, CLSID_VelmoraPcmWrapper, IID_IClassFactory); }, S_OK, 1,
       0, S_FALSE},
      {"DllGetClassObject(wrapper, IUnknown): a second factory",
       [](Held& h) { return GetFactory(h, CLSID_VelmoraPcmWrapper, IID_IUnknown); }, S_OK, 2, 0,
       S_FALSE},
      {"DllGetClassObject(wrapper, IBaseFilter)",
       [](Held& h) { return GetFactory(h, CLSID_VelmoraPcmWrapper, IID_IBaseFilter); },
       E_NOINTERFACE, 2, 0, S_FALSE},
      {"DllGetClassObject(other class, IClassFactory)",
       [](Held& h) { return GetFactory(h, kOtherClass, IID_IClassFactory); },
       CLASS_E_CLASSNOTAVAILABLE, 2, 0, S_FALSE},
      {"DllGetClassObject(other class, IBaseFilter): the interface is checked first",
       [](Held& h) { return GetFactory(h, kOtherClass, IID_IBaseFilter); }, E_NOINTERFACE, 2, 0,
       S_FALSE},
      {"DllGetClassObject with a null out pointer",
       [](Held&) { return DllGetClassObject(CLSID_VelmoraPcmWrapper, IID_IClassFactory, nullptr); },
       E_POINTER, 2, 0, S_FALSE},
      {"LockServer(TRUE)", [](Held& h) { return h.factories[0]->LockServer(TRUE); }, S_OK, 2, 1,
       S_FALSE},
      {"release the first factory", &ReleaseFirst, S_OK, 1, 1, S_FALSE},
      {"release the second factory: the lock still holds the module", &ReleaseFirst, S_OK, 0, 1,
       S_FALSE},
      {"LockServer(FALSE)", [](Held&) { return LockThroughNewFactory(FALSE); }, S_OK, 0, 0, S_OK},
      {"surplus LockServer(FALSE): nothing to give back", [](Held&) { return LockThroughNewFactory(FALSE); },
       S_OK, 0, 0, S_OK},
      {"LockServer(TRUE) after the surplus unlock holds the module",
       [](Held&) { return LockThroughNewFactory(TRUE); }, S_OK, 0, 1, S_FALSE},
      {"LockServer(TRUE) again", [](Held&) { return LockThroughNewFactory(TRUE); }, S_OK, 0, 2,
       S_FALSE},
      {"LockServer(FALSE)", [](Held&) { return LockThroughNewFactory(FALSE); }, S_OK, 0, 1,
       S_FALSE},
      {"LockServer(FALSE): the last lock", [](Held&) { return LockThroughNewFactory(FALSE); }, S_OK,
       0, 0, S_OK},
  };
  // Live objects are compared as a difference from this start, but the lock count and the unload
  // answer are absolute, so the test needs to begin with no locks and no module objects alive.
  const LONG liveAtStart = LiveObjectCount.Load();
  Held held;
  for (const Step& step : kSteps) {
    // The checks in the loop are shared by all steps, so the trace is what names the failing one.
    SCOPED_TRACE(step.call);
    EXPECT_EQ(step.run(held), step.result);
    EXPECT_EQ(LiveObjectCount.Load() - liveAtStart, step.liveObjects);
    EXPECT_EQ(ServerLockCount.load(), step.serverLocks);
    EXPECT_EQ(DllCanUnloadNow(), step.canUnload);
  }
  while (!held.factories.empty()) ReleaseFirst(held);
  // The count is global to the process. Clearing it keeps a lock left by a failed step from
  // changing the unload answers in later tests.
  ServerLockCount.store(0);
}

TEST(ModuleExports, EachFactoryIsNewWithOneReferenceOfItsOwn) {
  ComPtr<IClassFactory> first, second;
  ASSERT_EQ(DllGetClassObject(CLSID_VelmoraPcmWrapper, IID_IClassFactory, first.put_void()), S_OK);
  ASSERT_EQ(DllGetClassObject(CLSID_VelmoraPcmWrapper, IID_IClassFactory, second.put_void()),
            S_OK);
  EXPECT_NE(first.get(), second.get());
  // AddRef answering 2 shows that the factory was delivered with a count of 1. The Release then
  // restores that count, so the holder's own release is the last one.
  EXPECT_EQ(first->AddRef(), 2u);
  EXPECT_EQ(first->Release(), 1u);
}

TEST(ModuleExports, AFactoryThatCannotBeAllocatedLeavesNull) {
  void* out = kUntouched;
  // Armed right before the call and set back to 0 right after it, so that the failure falls on the
  // factory's allocation and not on a later one.
  FailNthNothrowNew(1);
  EXPECT_EQ(DllGetClassObject(CLSID_VelmoraPcmWrapper, IID_IClassFactory, &out), E_OUTOFMEMORY);
  FailNthNothrowNew(0);
  // A failed allocation clears the out pointer, unlike a refused class or interface, which leaves
  // it as it was (see GetFactory).
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST(ModuleExports, TheFactoryAnswersItsOwnInterfacesOnly) {
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(DllGetClassObject(CLSID_VelmoraPcmWrapper, IID_IUnknown, factory.put_void()), S_OK);
  EXPECT_EQ(factory->QueryInterface(IID_IClassFactory, nullptr), E_POINTER);
  void* out = kUntouched;
  EXPECT_EQ(factory->QueryInterface(IID_IBaseFilter, &out), E_NOINTERFACE);
  // The factory's QueryInterface sets the pointer to null when it refuses, while DllGetClassObject
  // leaves it alone for the same identifier.
  EXPECT_EQ(out, nullptr);
  for (const IID* iid : {&IID_IUnknown, &IID_IClassFactory}) {
    ComPtr<IUnknown> same;
    ASSERT_EQ(factory->QueryInterface(*iid, same.put_void()), S_OK);
    EXPECT_EQ(same.get(), static_cast<IUnknown*>(factory.get()));
  }
}

// The table's one row makes the wrapper filter.
TEST(WrapperRow, CreatesTheFilterWhichHoldsTheModuleUntilItGoes) {
  const LONG liveAtStart = LiveObjectCount.Load();
  ComPtr<IBaseFilter> filter;
  {
    // The inner scope releases the factory before anything is counted, so the live count of 1
    // below belongs to the filter alone.
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(DllGetClassObject(CLSID_VelmoraPcmWrapper, IID_IClassFactory, factory.put_void()),
              S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, filter.put_void()), S_OK);
  }
  CLSID classId{};
  EXPECT_EQ(filter->GetClassID(&classId), S_OK);
  EXPECT_EQ(classId, CLSID_VelmoraPcmWrapper);
  EXPECT_EQ(LiveObjectCount.Load() - liveAtStart, 1) << "the filter, its pins not made yet";
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  ComPtr<IPin> input;
  // Asking for one pin makes both: the live count goes from 1 to 3.
  ASSERT_EQ(filter->FindPin(u"In", input.put()), S_OK);
  EXPECT_EQ(LiveObjectCount.Load() - liveAtStart, 3) << "the filter and both pins";
  input.reset();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  // The last outside reference to the filter. Its pins must go with it, or the count would stay
  // above the start and the module could not unload.
  filter.reset();
  EXPECT_EQ(LiveObjectCount.Load(), liveAtStart);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST(WrapperRow, AFilterThatCannotBeAllocatedIsOutOfMemory) {
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(DllGetClassObject(CLSID_VelmoraPcmWrapper, IID_IClassFactory, factory.put_void()),
            S_OK);
  void* out = kUntouched;
  // The factory already exists at this point, so the failure hits the filter's allocation inside
  // CreateInstance. The out pointer then stays untouched, where a failed factory allocation sets
  // it to null.
  FailNthNothrowNew(1);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, &out), E_OUTOFMEMORY);
  FailNthNothrowNew(0);
  EXPECT_EQ(out, kUntouched);
}

TEST(WrapperRow, AnAggregatedFilterAnswersForItsOuterObject) {
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(DllGetClassObject(CLSID_VelmoraPcmWrapper, IID_IClassFactory, factory.put_void()),
            S_OK);
  CountingUnknown outer;
  void* refused = kUntouched;
  // An outer object may ask only for IUnknown at creation, because it needs the filter's own
  // IUnknown to control its lifetime. Any other interface would already answer for the outer
  // object.
  EXPECT_EQ(factory->CreateInstance(&outer, IID_IBaseFilter, &refused), E_NOINTERFACE);
  EXPECT_EQ(refused, kUntouched);
  // This reference is on the filter itself and is not counted by the outer object, which is why
  // the count is 1, not 2, after the query below.
  ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, outer.aggregated.put_void()), S_OK);
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(QueryInto(&outer, IID_IBaseFilter, filter), S_OK);
  EXPECT_EQ(outer.RefCount(), 1) << "the filter's reference lands on the outer object";
  ComPtr<IUnknown> identity;
  ASSERT_EQ(QueryInto(filter.get(), IID_IUnknown, identity), S_OK);
  EXPECT_EQ(identity.get(), static_cast<IUnknown*>(&outer));
  // The order matters: these two references are counted on the outer object, while
  // outer.aggregated is what keeps the filter alive. Resetting it first would leave the filter
  // pointer dangling.
  identity.reset();
  filter.reset();
  outer.aggregated.reset();
  EXPECT_EQ(outer.RefCount(), 0);
}

TEST(ModuleEntryPoint, StoresTheHandleAtAttachAndAlwaysAnswersTrue) {
  HINSTANCE const before = ModuleHandle;
  // Made-up handle values that are only stored and compared. The later calls pass a different one,
  // so a store on a wrong reason would show.
  HINSTANCE const given = reinterpret_cast<HINSTANCE>(0x10000);
  EXPECT_EQ(ModuleEntry(given, DLL_PROCESS_ATTACH, nullptr), TRUE);
  EXPECT_EQ(ModuleHandle, given);
  // 77 is none of the defined reasons; the entry point must answer TRUE to it too.
  for (DWORD reason : {DLL_THREAD_ATTACH, DLL_THREAD_DETACH, DWORD{77}, DLL_PROCESS_DETACH}) {
    EXPECT_EQ(ModuleEntry(reinterpret_cast<HINSTANCE>(0x20000), reason, nullptr), TRUE) << reason;
    EXPECT_EQ(ModuleHandle, given) << "only process attach records the handle";
  }
  // The handle is global to the module, so the value from before the test is put back for the
  // tests that follow.
  ModuleHandle = before;
}

// --- CreateInstance against rows of the test's own.

// An object of the module's kind: counted, reference count 0 at birth, offering IUnknown.
class RowObject final : public InnerUnknown {
 public:
  explicit RowObject(IUnknown* outer) : InnerUnknown("row object", outer) {}
  // Counted in a static because the object itself is gone by the time a test looks; the fixture
  // sets it back to 0.
  ~RowObject() override { ++destroyed; }
  static int destroyed;
};
int RowObject::destroyed = 0;

// What the rows' creation functions were asked, and what they do.
struct CreationScript {
  // makeObject and storeResult are set by the test before the call; the other fields are filled in
  // by ScriptedCreate. The made pointer owns nothing and dangles once the object is destroyed.
  int calls = 0;
  IUnknown* outer = nullptr;
  bool makeObject = true;
  HRESULT storeResult = S_OK;  // stored through the result pointer unless S_OK
  HRESULT resultSeen = E_UNEXPECTED;  // what the factory had put there before the call
  RowObject* made = nullptr;
};
// Global because a creation function receives only the outer object and the result pointer, with
// no room for a test's own data.
CreationScript script;

// Records what the factory passed before acting on the script; resultSeen in particular must be
// read before the result is overwritten. The object is returned with a count of 0, so taking the
// first reference or destroying it is up to the factory.
IUnknown* ScriptedCreate(IUnknown* outer, HRESULT* result) {
  ++script.calls;
  script.outer = outer;
  script.resultSeen = *result;
  if (script.storeResult != S_OK) *result = script.storeResult;
  script.made = script.makeObject ? new RowObject(outer) : nullptr;
  return script.made ? script.made->NonDelegatingUnknown() : nullptr;
}

// The fixture builds its factory straight from this row, so neither the module's table nor
// DllGetClassObject takes part in these tests.
const FactoryEntry kRow = {u"Row", &kOtherClass, &ScriptedCreate, nullptr, nullptr};

class ClassFactoryRows : public testing::Test {
 protected:
  // Runs anew for each test and each case. The script and the destroyed count outlive a test, so
  // without the reset one case would see the calls and objects of the one before.
  ClassFactoryRows() : factory(new ClassFactory(&kRow)) {
    script = CreationScript{};
    RowObject::destroyed = 0;
  }
  ComPtr<IClassFactory> factory;
};

struct CreateCase {
  const char* name;
  bool aggregated;
  const IID* iid;
  bool makeObject;
  HRESULT storeResult;
  HRESULT expected;
  int creations;       // calls of the creation function
  bool outUntouched;   // the out pointer is left as it was
  int destroyed;       // objects destroyed by CreateInstance itself
};

// Cases print by name in test output.
void PrintTo(const CreateCase& c, std::ostream* out) { *out << c.name; }

class CreateInstanceCases : public ClassFactoryRows,
                            public testing::WithParamInterface<CreateCase> {};

// Sets the script from the case, calls CreateInstance once, then checks the answer, the out
// pointer and the object's fate. On success the test releases the object itself, so every case
// must end with the live count where it began.
TEST_P(CreateInstanceCases, AnswerAndWhatBecomesOfTheObject) {
  const CreateCase& c = GetParam();
  script.makeObject = c.makeObject;
  script.storeResult = c.storeResult;
  CountingUnknown outer;
  // Taken after the fixture made its factory, which therefore counts on both sides of the final
  // comparison.
  const LONG liveBefore = LiveObjectCount.Load();
  void* out = kUntouched;
  const HRESULT hr = factory->CreateInstance(c.aggregated ? &outer : nullptr, *c.iid, &out);
  EXPECT_EQ(hr, c.expected);
  EXPECT_EQ(script.calls, c.creations);
  // Without a call of the creation function, resultSeen still holds its initial E_UNEXPECTED and
  // says nothing about the factory.
  if (c.creations) {
    EXPECT_EQ(script.resultSeen, S_OK) << "the factory sets the result to S_OK first";
    EXPECT_EQ(script.outer, c.aggregated ? &outer : nullptr);
  }
  if (c.outUntouched) {
    EXPECT_EQ(out, kUntouched);
  } else if (FAILED(hr)) {
    EXPECT_EQ(out, nullptr);
  }
  // Checked before the test's own Release, so a successful case expects 0 here and 1 after it.
  EXPECT_EQ(RowObject::destroyed, c.destroyed);
  if (SUCCEEDED(hr)) {
    // The caller holds the only reference, on the object's own (non-delegating) IUnknown.
    ASSERT_EQ(out, script.made->NonDelegatingUnknown());
    EXPECT_EQ(static_cast<IUnknown*>(out)->Release(), 0u);
    EXPECT_EQ(RowObject::destroyed, 1);
  }
  EXPECT_EQ(LiveObjectCount.Load(), liveBefore);
  // Even a successful aggregated creation leaves no reference on the outer object.
  EXPECT_EQ(outer.RefCount(), 0);
}

// A stored code decides the answer only if it is a failure: S_FALSE without an object becomes
// E_OUTOFMEMORY, while E_ACCESSDENIED is passed on. A failure code also beats a delivered object,
// which is destroyed. InterfaceNotOffered is the one failing case that ends with a null out
// pointer, because there the object was made and then refused the interface.
INSTANTIATE_TEST_SUITE_P(
    Rows, CreateInstanceCases,
    testing::Values(
        CreateCase{.name = "Plain",
                   .aggregated = false, .iid = &IID_IUnknown, .makeObject = true,
                   .storeResult = S_OK, .expected = S_OK, .creations = 1, .outUntouched = false,
                   .destroyed = 0},
        CreateCase{.name = "AggregatedForIUnknown",
                   .aggregated = true, .iid = &IID_IUnknown, .makeObject = true,
                   .storeResult = S_OK, .expected = S_OK, .creations = 1, .outUntouched = false,
                   .destroyed = 0},
        CreateCase{.name = "AggregatedForAnotherInterface",
                   .aggregated = true, .iid = &IID_IBaseFilter, .makeObject = true,
                   .storeResult = S_OK, .expected = E_NOINTERFACE, .creations = 0,
                   .outUntouched = true, .destroyed = 0},
        CreateCase{.name = "NoObjectNoCode",
                   .aggregated = false, .iid = &IID_IUnknown, .makeObject = false,
                   .storeResult = S_OK, .expected = E_OUTOFMEMORY, .creations = 1,
                   .outUntouched = true, .destroyed = 0},
        CreateCase{.name = "NoObjectWithCode",
                   .aggregated = false, .iid = &IID_IUnknown, .makeObject = false,
                   .storeResult = E_ACCESSDENIED, .expected = E_ACCESSDENIED, .creations = 1,
                   .outUntouched = true, .destroyed = 0},
        CreateCase{.name = "NoObjectWithSuccessCode",
                   .aggregated = false, .iid = &IID_IUnknown, .makeObject = false,
                   .storeResult = S_FALSE, .expected = E_OUTOFMEMORY, .creations = 1,
                   .outUntouched = true, .destroyed = 0},
        CreateCase{.name = "ObjectWithFailureIsDestroyed",
                   .aggregated = false, .iid = &IID_IUnknown, .makeObject = true,
                   .storeResult = VFW_E_RUNTIME_ERROR, .expected = VFW_E_RUNTIME_ERROR,
                   .creations = 1, .outUntouched = true, .destroyed = 1},
        CreateCase{.name = "InterfaceNotOffered",
                   .aggregated = false, .iid = &IID_IBaseFilter, .makeObject = true,
                   .storeResult = S_OK, .expected = E_NOINTERFACE, .creations = 1,
                   .outUntouched = false, .destroyed = 1}),
    [](const testing::TestParamInfo<CreateCase>& info) { return info.param.name; });

// The null check comes before the creation function is called, so there is no object to dispose
// of.
TEST_F(ClassFactoryRows, ANullOutPointerCreatesNothing) {
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(script.calls, 0);
}

}  // namespace

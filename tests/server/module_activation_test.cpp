// What a program on the platform does with the module: velmora-register registers it in one
// process; this process, which knows nothing of the module but its class identifier, creates
// the filter through the registry alone, connects it between fake neighbours, streams a few
// samples through it, releases everything and sees CoFreeUnusedLibraries unload the module;
// then the tool unregisters it and the keys and the mapper entry are gone.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <climits>
#include <string>
#include <vector>

#include "framework/media_type.h"
#include "platform/com_ptr.h"
#include "platform/com_runtime.h"
#include "platform/interfaces.h"
#include "platform/registry.h"
#include "standin/test_control.h"
#include "tests/server/registration_expectations.h"
#include "tests/standin/registry_helpers.h"
#include "tests/support/fake_objects.h"
#include "tests/support/fake_pin.h"
#include "tests/support/media_types.h"
#include "tests/support/program_run.h"
#include "tests/support/real_samples.h"

namespace {

// Known to this process only as what a client knows of the filter.
constexpr CLSID kWrapper = MakeGuid("5A3E9C71-0B4D-4F26-9E18-73C2D4A6B0E5");

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? resolved : path;
}

bool IsLoaded(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

int Tool(const std::vector<std::string>& arguments) {
  std::vector<std::string> command{VELMORA_REGISTER_TOOL};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const ProgramResult run = RunProgram(command);
  EXPECT_EQ(run.standardError, "");
  return run.exitCode;
}

ComPtr<IPin> FindPin(IBaseFilter* filter, const WCHAR* id) {
  ComPtr<IPin> pin;
  EXPECT_EQ(filter->FindPin(id, pin.put()), S_OK);
  return pin;
}

TEST(ModuleActivation, RegisteredByTheToolCreatedByClassStreamedAndUnloaded) {
  const std::string module = RealPath(VELMORA_MODULE_FILE);
  ASSERT_EQ(Tool({module}), 0);
  ASSERT_FALSE(IsLoaded(module));

  FakePin upstream(PINDIR_OUTPUT);
  FakePin downstream(PINDIR_INPUT);
  {
    SamplePool pool(4, 256);  // the upstream filter's allocator and its samples
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(CoCreateInstance(kWrapper, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               filter.put_void()),
              S_OK);
    EXPECT_TRUE(IsLoaded(module));
    CLSID classId{};
    EXPECT_EQ(filter->GetClassID(&classId), S_OK);
    EXPECT_EQ(classId, kWrapper);

    // The filter has no registration record of its own: IAMovieSetup does nothing.
    const std::string before = DumpTree(HKEY_CLASSES_ROOT, "FilterMapper");
    ComPtr<IAMovieSetup> setup;
    ASSERT_EQ(QueryInto(filter.get(), IID_IAMovieSetup, setup), S_OK);
    EXPECT_EQ(setup->Register(), S_FALSE);
    EXPECT_EQ(setup->Unregister(), S_FALSE);
    EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, "FilterMapper"), before);

    ComPtr<IPin> input = FindPin(filter.get(), u"In");
    ComPtr<IPin> output = FindPin(filter.get(), u"Out");
    ASSERT_TRUE(input && output);
    MediaTypeValue type;
    PcmSpec{.bits = 16, .channels = 2, .rate = 44100}.Into(&type);
    ASSERT_EQ(input->ReceiveConnection(&upstream, &type), S_OK);
    ComPtr<IMemInputPin> memInput;
    ASSERT_EQ(QueryInto(input.get(), IID_IMemInputPin, memInput), S_OK);
    ASSERT_EQ(memInput->NotifyAllocator(pool.allocator(), FALSE), S_OK);
    ASSERT_EQ(output->Connect(&downstream, nullptr), S_OK);
    ASSERT_EQ(filter->Run(0), S_OK);

    const std::vector<std::vector<BYTE>> kBlocks = {
        {0x01, 0x02, 0x03, 0x04}, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80}, {0xAA, 0xBB}};
    for (std::size_t i = 0; i < kBlocks.size(); ++i) {
      const REFERENCE_TIME start = static_cast<REFERENCE_TIME>(i) * 1000;
      ComPtr<IMediaSample> sample = pool.Make(kBlocks[i], SamplePool::Times{start, start + 1000});
      ASSERT_TRUE(sample);
      EXPECT_EQ(memInput->Receive(sample.get()), S_OK) << i;
    }
    ASSERT_EQ(downstream.delivered.size(), kBlocks.size());
    const std::vector<std::vector<BYTE>> kSwapped = {
        {0x02, 0x01, 0x04, 0x03}, {0x20, 0x10, 0x40, 0x30, 0x60, 0x50, 0x80, 0x70}, {0xBB, 0xAA}};
    for (std::size_t i = 0; i < kSwapped.size(); ++i) {
      const DeliveredSample& got = downstream.delivered[i];
      EXPECT_EQ(got.data, kSwapped[i]) << i;
      EXPECT_TRUE(got.syncPoint) << i;
      EXPECT_EQ(got.start, static_cast<REFERENCE_TIME>(i) * 1000) << i;
      EXPECT_EQ(got.stop, static_cast<REFERENCE_TIME>(i) * 1000 + 1000) << i;
    }

    ASSERT_EQ(filter->Stop(), S_OK);
    EXPECT_EQ(output->Disconnect(), S_OK);
    EXPECT_EQ(input->Disconnect(), S_OK);
    downstream.connectedTo.reset();
    downstream.notifiedAllocator.reset();

    // While the filter lives the module stays.
    CoFreeUnusedLibraries();
    EXPECT_EQ(StandinTestLoadedModules(), 1);
  }
  EXPECT_EQ(upstream.RefCount(), 0);
  EXPECT_EQ(downstream.RefCount(), 0);
  CoFreeUnusedLibraries();
  EXPECT_EQ(StandinTestLoadedModules(), 0);
  EXPECT_FALSE(IsLoaded(module)) << "the module was not really unloaded";

  ASSERT_EQ(Tool({"-u", module}), 0);
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, kWrapperClassKey), "(missing)");
  EXPECT_EQ(DumpTree(HKEY_CLASSES_ROOT, kWrapperMapperEntry), "(missing)");
  ComPtr<IBaseFilter> gone;
  EXPECT_EQ(CoCreateInstance(kWrapper, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             gone.put_void()),
            REGDB_E_CLASSNOTREG);
}

// Aggregated: the module hands the outer object the filter's own IUnknown, and the filter's
// interfaces answer for the outer object.
TEST(ModuleActivation, TheFilterCanBeAggregatedThroughTheRegistry) {
  const std::string module = RealPath(VELMORA_MODULE_FILE);
  ASSERT_EQ(Tool({module}), 0);
  {
    CountingUnknown outer;
    ASSERT_EQ(CoCreateInstance(kWrapper, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               outer.aggregated.put_void()),
              S_OK);
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(QueryInto(&outer, IID_IBaseFilter, filter), S_OK);
    ComPtr<IUnknown> identity;
    ASSERT_EQ(QueryInto(filter.get(), IID_IUnknown, identity), S_OK);
    EXPECT_EQ(identity.get(), static_cast<IUnknown*>(&outer));
    filter.reset();
    identity.reset();
    outer.aggregated.reset();
    EXPECT_EQ(outer.RefCount(), 0);
  }
  CoFreeUnusedLibraries();
  EXPECT_EQ(StandinTestLoadedModules(), 0);
  EXPECT_FALSE(IsLoaded(module));
}

}  // namespace

// The module's unload against the moment it is asked: a client thread gives back the last
// reference to something of the module while another thread frees unused libraries with a
// delay, as a host with threads of the platform's kind does (CoFreeUnusedLibrariesEx). The
// module may be unloaded only once no thread runs its code any more; a thread still returning
// through it when the stand-in unmaps it dies.
//
// The hook runs the other thread's CoFreeUnusedLibrariesEx right after every decrement that
// leaves a count at 0, inside the release, while the module is loaded. Each case runs in a
// child process of its own, which must end normally, and with the module unloaded once the
// delay has passed after the release.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <climits>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include "platform/com_ptr.h"
#include "platform/com_runtime.h"
#include "platform/guids.h"
#include "platform/interfaces.h"
#include "standin/test_control.h"
#include "tests/standin/registry_helpers.h"
#include "tests/support/interlocked_hook.h"

namespace {

constexpr CLSID kWrapper = MakeGuid("5A3E9C71-0B4D-4F26-9E18-73C2D4A6B0E5");

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? resolved : path;
}

// Long enough for the hooks inside one release to run, under the sanitizers too.
constexpr DWORD kUnloadDelayMilliseconds = 200;

// After each decrement to 0 on any thread, another thread frees unused libraries before the
// decrement returns; armed again while the module is loaded.
void UnloadAtEachCountThatReachesZero() {
  AfterNextDecrementTo(0, [] {
    std::thread([] { CoFreeUnusedLibrariesEx(kUnloadDelayMilliseconds, 0); }).join();
    if (StandinTestLoadedModules() != 0) UnloadAtEachCountThatReachesZero();
  });
}

// What the client keeps of the filter when it gives back everything else: the one reference
// whose Release ends the filter.
using Keep = std::function<ComPtr<IUnknown>(IBaseFilter* filter)>;

struct LastReference {
  const char* name;
  Keep keep;
};

ComPtr<IUnknown> Pin(IBaseFilter* filter, const WCHAR* id) {
  ComPtr<IPin> pin;
  EXPECT_EQ(filter->FindPin(id, pin.put()), S_OK);
  return ComPtr<IUnknown>(pin.get());
}

const LastReference kLastReferences[] = {
    {"the filter itself", [](IBaseFilter* filter) { return ComPtr<IUnknown>(filter); }},
    {"the input pin", [](IBaseFilter* filter) { return Pin(filter, u"In"); }},
    {"the pin enumerator",
     [](IBaseFilter* filter) {
       ComPtr<IEnumPins> pins;
       EXPECT_EQ(filter->EnumPins(pins.put()), S_OK);
       return ComPtr<IUnknown>(pins.get());
     }},
    {"the output pin's media type enumerator",
     [](IBaseFilter* filter) {
       ComPtr<IPin> pin;
       EXPECT_EQ(filter->FindPin(u"Out", pin.put()), S_OK);
       ComPtr<IEnumMediaTypes> types;
       EXPECT_EQ(pin->EnumMediaTypes(types.put()), S_OK);
       return ComPtr<IUnknown>(types.get());
     }},
    {"the output pin's seeking pass-through",
     [](IBaseFilter* filter) {
       ComPtr<IPin> pin;
       EXPECT_EQ(filter->FindPin(u"Out", pin.put()), S_OK);
       ComPtr<IMediaSeeking> seeking;
       EXPECT_EQ(QueryInto(pin.get(), IID_IMediaSeeking, seeking), S_OK);
       return ComPtr<IUnknown>(seeking.get());
     }},
};

// Cases print by name in test output.
void PrintTo(const LastReference& c, std::ostream* out) { *out << c.name; }

class LastReleaseWhileUnloading : public testing::TestWithParam<LastReference> {};

// Exit codes of the child: 0 the module went with no thread in it; 2 no filter; 3 the
// module stayed loaded after the delay; 4 it went within the delay.
TEST_P(LastReleaseWhileUnloading, LeavesNoThreadInsideTheUnloadedModule) {
  RegisterServer(kWrapper, RealPath(VELMORA_MODULE_FILE));
  EXPECT_EXIT(
      {
        IUnknown* last = nullptr;
        {
          ComPtr<IBaseFilter> filter;
          if (CoCreateInstance(kWrapper, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               filter.put_void()) != S_OK) {
            _exit(2);
          }
          last = GetParam().keep(filter.get()).detach();
        }
        if (!last) _exit(2);
        UnloadAtEachCountThatReachesZero();
        last->Release();
        AfterNextDecrementTo(0, nullptr);
        // Still there: the call that heard the module's S_OK was inside the release.
        if (StandinTestLoadedModules() != 1) _exit(4);
        std::this_thread::sleep_for(std::chrono::milliseconds(kUnloadDelayMilliseconds + 50));
        CoFreeUnusedLibrariesEx(kUnloadDelayMilliseconds, 0);
        _exit(StandinTestLoadedModules() == 0 ? 0 : 3);
      },
      testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, LastReleaseWhileUnloading, testing::ValuesIn(kLastReferences),
                         [](const testing::TestParamInfo<LastReference>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c; ++c) {
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name;
                         });

}  // namespace

// The module's name, version and version-information strings, written once for every target.
//
// The Windows DLL's version resource (server/windows/version.rc) and the Linux module's version
// section both take them from here, so the two files announce the same thing. The two keys at
// the end tell installation and registration tools, which read them from the file without
// loading the module, that the module registers itself and that it is a filter module.
//
// Plain macros only: the resource compiler's preprocessor reads this file as well as C++.
#pragma once

// The module's file name without its extension (".dll" on Windows).
#define VELMORA_MODULE_NAME "velmora_pcm_wrapper"

#define VELMORA_VERSION_MAJOR 0
#define VELMORA_VERSION_MINOR 1
#define VELMORA_VERSION_PATCH 0
#define VELMORA_VERSION_BUILD 0
// The four numbers as text, "0.1.0.0".
#define VELMORA_VERSION_TEXT_(a, b, c, d) #a "." #b "." #c "." #d
#define VELMORA_VERSION_TEXT_OF(a, b, c, d) VELMORA_VERSION_TEXT_(a, b, c, d)
#define VELMORA_VERSION_TEXT                                                 \
  VELMORA_VERSION_TEXT_OF(VELMORA_VERSION_MAJOR, VELMORA_VERSION_MINOR, \
                          VELMORA_VERSION_PATCH, VELMORA_VERSION_BUILD)

#define VELMORA_COMPANY_NAME "Velmora"
#define VELMORA_PRODUCT_NAME "Velmora PCM Wrapper"
#define VELMORA_FILE_DESCRIPTION "Velmora PCM Wrapper filter module"
#define VELMORA_COPYRIGHT "Copyright (C) Velmora"

// The module registers itself through its DllRegisterServer and DllUnregisterServer exports.
#define VELMORA_SELF_REGISTER_KEY "OLESelfRegister"
#define VELMORA_SELF_REGISTER_VALUE "AM20"
// The module holds filters of the media framework.
#define VELMORA_FILTER_MODULE_KEY "ActiveMovie"
#define VELMORA_FILTER_MODULE_VALUE "Filter dll"

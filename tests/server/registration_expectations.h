// What the module's registration leaves in the registry, as DumpTree shows it
// (tests/standin/registry_helpers.h): the class key of the wrapper and its filter mapper entry.
// Shared by the in-process tests and those that register the module file with the tool.
#pragma once

#include <string>

// HKEY_CLASSES_ROOT's subkeys that registration writes.
extern const char* const kWrapperClassKey;    // CLSID\{5A3E9C71-...}
extern const char* const kWrapperMapperEntry;  // FilterMapper\{category}\{5A3E9C71-...}

// The class key's tree when the module at `modulePath` is registered.
std::string ExpectedClassTree(const std::string& modulePath);
// The filter mapper entry's tree, the same whichever generation of the mapper wrote it.
extern const char* const kExpectedMapperTree;

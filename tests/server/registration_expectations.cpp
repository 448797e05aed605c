/*
 * Defines the key paths and dump texts that tests compare with the registry; only the class tree
 * is built on each call, because it contains the module's path.
 */
#include "tests/server/registration_expectations.h"

#include "tests/support/wrapper_mapper_entry.h"

const char* const kWrapperClassKey = "CLSID\\{5A3E9C71-0B4D-4F26-9E18-73C2D4A6B0E5}";
const char* const kWrapperMapperEntry =
    "FilterMapper\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\{5A3E9C71-0B4D-4F26-9E18-73C2D4A6B0E5}";

std::string ExpectedClassTree(const std::string& modulePath) {
  // Each "\\0" is a visible backslash and zero in the dump, not a terminator.
  return ".\n"
         "  (default) = REG_SZ \"Velmora PCM Wrapper\"\\0\n"
         "InprocServer32\n"
         "  (default) = REG_SZ \"" + modulePath + "\"\\0\n"
         "  ThreadingModel = REG_SZ \"Both\"\\0\n";
}

const char* const kExpectedMapperTree = kWrapperMapperTree;

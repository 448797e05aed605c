// The Linux module's version information (server/version_section.h), from the same strings as
// the Windows DLL's version resource.
#include "server/module_version.h"
#include "server/version_section.h"

namespace {

#define VELMORA_VERSION_ENTRY(key, value) key "=" value "\0"

// `used`: nothing refers to it, and it must stay in the file all the same.
__attribute__((section(VELMORA_VERSION_SECTION), used)) const char kVersionInformation[] =
    VELMORA_VERSION_ENTRY(VELMORA_SELF_REGISTER_KEY, VELMORA_SELF_REGISTER_VALUE)
    VELMORA_VERSION_ENTRY(VELMORA_FILTER_MODULE_KEY, VELMORA_FILTER_MODULE_VALUE)
    VELMORA_VERSION_ENTRY("FileDescription", VELMORA_FILE_DESCRIPTION)
    VELMORA_VERSION_ENTRY("FileVersion", VELMORA_VERSION_TEXT)
    VELMORA_VERSION_ENTRY("InternalName", VELMORA_MODULE_NAME)
    VELMORA_VERSION_ENTRY("ProductName", VELMORA_PRODUCT_NAME)
    VELMORA_VERSION_ENTRY("ProductVersion", VELMORA_VERSION_TEXT)
    VELMORA_VERSION_ENTRY("CompanyName", VELMORA_COMPANY_NAME)
    VELMORA_VERSION_ENTRY("LegalCopyright", VELMORA_COPYRIGHT);  // the array's own zero ends it

}  // namespace

// Where the Linux module file carries its version information, which tools read from the file
// without loading the module (the Windows DLL has its version resource instead).
//
// The section holds entries "Key=Value", each ended by a zero byte, and a further zero byte
// after the last one. Keys and values are the strings of server/module_version.h: the two that
// announce self-registration and a filter module, the module's name, version and product.
#pragma once

#define VELMORA_VERSION_SECTION ".velmora_version"

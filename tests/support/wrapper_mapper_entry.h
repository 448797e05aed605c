// The filter mapper's entry of the PCM wrapper as the stand-in's mappers keep it in the registry
// (standin/filter_store.h), in the form DumpTree gives: merit 0x200000; "Input" (flags 0) with
// PCM and WAVE audio, "Output" (REG_PINFLAG_B_OUTPUT) with the untyped stream. The mappers' own
// tests and the module's registration tests expect this same entry.
#pragma once

inline constexpr const char* kWrapperMapperTree =
    ".\n"
    "  (default) = REG_SZ \"Velmora PCM Wrapper\"\\0\n"
    "  CLSID = REG_SZ \"{5A3E9C71-0B4D-4F26-9E18-73C2D4A6B0E5}\"\\0\n"
    "  Merit = REG_DWORD 0x200000\n"
    "Pins\n"
    "Pins\\0000\n"
    "  (default) = REG_SZ \"Input\"\\0\n"
    "  Flags = REG_DWORD 0x0\n"
    "  Instances = REG_DWORD 0x0\n"
    "  ConnectsToFilter = REG_SZ \"{00000000-0000-0000-0000-000000000000}\"\\0\n"
    "  ConnectsToPin = REG_SZ \"Output\"\\0\n"
    "Pins\\0000\\Types\n"
    "Pins\\0000\\Types\\0000\n"
    "  Major = REG_SZ \"{73647561-0000-0010-8000-00AA00389B71}\"\\0\n"
    "  Subtype = REG_SZ \"{00000001-0000-0010-8000-00AA00389B71}\"\\0\n"
    "Pins\\0000\\Types\\0001\n"
    "  Major = REG_SZ \"{73647561-0000-0010-8000-00AA00389B71}\"\\0\n"
    "  Subtype = REG_SZ \"{E436EB8B-524F-11CE-9F53-0020AF0BA770}\"\\0\n"
    "Pins\\0001\n"
    "  (default) = REG_SZ \"Output\"\\0\n"
    "  Flags = REG_DWORD 0x8\n"
    "  Instances = REG_DWORD 0x0\n"
    "  ConnectsToFilter = REG_SZ \"{00000000-0000-0000-0000-000000000000}\"\\0\n"
    "  ConnectsToPin = REG_SZ \"Input\"\\0\n"
    "Pins\\0001\\Types\n"
    "Pins\\0001\\Types\\0000\n"
    "  Major = REG_SZ \"{E436EB83-524F-11CE-9F53-0020AF0BA770}\"\\0\n"
    "  Subtype = REG_SZ \"{00000000-0000-0000-0000-000000000000}\"\\0\n";

// The input of registry_fuzzer. Its first byte chooses the mode:
// - even: registry calls. On a new registry file, a list of operations, each an opcode byte
//   (modulo kCount) and its operands, on four handle slots; names and string data are a length
//   byte and that many bytes, ended where the input ends.
// - odd: a database file. The rest of the input becomes the bytes of the registry's file, and a
//   fixed round of reads and writes runs on it.
// The seed maker writes inputs with the same definitions.
#pragma once

#include <cstdint>

#include "platform/result_codes.h"

inline constexpr std::uint8_t kRegistryCallsMode = 0;
inline constexpr std::uint8_t kRegistryFileMode = 1;

inline constexpr unsigned kHandleSlots = 4;
// A key operand: below kHandleSlots a slot, then the four predefined roots, then a handle that
// was never opened.
inline constexpr unsigned kKeyChoices = kHandleSlots + 5;
inline constexpr unsigned kFirstRoot = kHandleSlots;

enum class RegistryOp : std::uint8_t {
  kCreate,       // key, name (a zero length byte then a 1: no name), slot
  kOpen,         // key, name, DWORD rights, slot
  kClose,        // key
  kSetString,    // key, subkey name, string data: RegSetValueA
  kSetValue,     // key, value name, DWORD type, data: RegSetValueExA, then read back
  kQuery,        // key, value name, 16-bit buffer size, flags: RegQueryValueExA
  kEnumKey,      // key, DWORD index, 16-bit name capacity, flags: RegEnumKeyExA
  kEnumValue,    // key, DWORD index, 16-bit name capacity, 16-bit data size, flags
  kDeleteKey,    // key, subkey name
  kDeleteValue,  // key, value name
  kFailCall,     // nth (1 to 4), error choice: the stand-in's injected registry failure
  kReopen,       // the registry file is closed and opened again: every handle goes stale
  kWalk,         // key: every subkey and value, each checked against the key's other answers
  kCount
};

// Flags of kQuery, kEnumKey and kEnumValue: which pointers are left null.
inline constexpr std::uint8_t kNoType = 1;
inline constexpr std::uint8_t kNoData = 2;
inline constexpr std::uint8_t kNoSize = 4;
inline constexpr std::uint8_t kNoTime = 8;
inline constexpr std::uint8_t kWithClass = 16;

// Errors kFailCall injects, by choice.
inline constexpr LONG kInjectedErrors[] = {ERROR_BADDB, ERROR_ACCESS_DENIED,
                                           ERROR_NOT_ENOUGH_MEMORY, ERROR_BUSY};

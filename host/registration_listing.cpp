/*
 * Writes the registered classes, then the filter mapper's entries, to a stream as indented text.
 * ListRegistrations runs ListClasses and goes on to ListFilters only when that succeeds; both
 * write while they read, so a failure leaves the lines before it in the output. ListFilters gives
 * each open pin key to ListPin, which adds the pin's media types. Keys that vanish between being
 * enumerated and being opened are skipped. A value that is missing or of the wrong type reads as
 * "" or 0, so an incomplete entry is still shown instead of ending the listing.
 */
#include "host/registration_listing.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/registry_reading.h"
#include "platform/com_runtime.h"
#include "platform/guids.h"
#include "platform/records.h"
#include "platform/registry.h"
#include "platform/result_codes.h"

namespace {

using registry_reading::Key;
using registry_reading::ForEachMapperEntry;
using registry_reading::GoneMeanwhile;
using registry_reading::Subkeys;
using registry_reading::Text;

// A value that is missing, not a REG_DWORD or too long for four bytes gives 0, so the listing
// cannot tell it from a stored 0: a filter without "Merit" shows 0x00000000 and a pin without
// "Flags" shows as "input".
DWORD Number(HKEY key, const char* name) {
  DWORD type = 0;
  DWORD value = 0;
  DWORD size = sizeof(value);
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
          ERROR_SUCCESS ||
      type != REG_DWORD) {
    return 0;
  }
  return value;
}

struct KnownId {
  const GUID* id;
  const char* name;
};

const KnownId kKnownIds[] = {
    {&GUID_NULL, "GUID_NULL"},
    {&MEDIATYPE_Audio, "MEDIATYPE_Audio"},
    {&MEDIATYPE_Stream, "MEDIATYPE_Stream"},
    {&MEDIASUBTYPE_PCM, "MEDIASUBTYPE_PCM"},
    {&MEDIASUBTYPE_WAVE, "MEDIASUBTYPE_WAVE"},
    {&FORMAT_WaveFormatEx, "FORMAT_WaveFormatEx"},
    {&CLSID_LegacyAmFilterCategory, "CLSID_LegacyAmFilterCategory"},
};

// The braced text, followed by the identifier's name when it is a well-known one.
std::string Identifier(const std::string& text) {
  std::u16string wide(text.begin(), text.end());
  CLSID id{};
  // The parsed value is compared, not the text, so the case of the hexadecimal digits does not
  // matter. Text that does not parse comes back unchanged.
  if (CLSIDFromString(wide.c_str(), &id) == S_OK) {
    for (const KnownId& known : kKnownIds) {
      if (*known.id == id) return text + " (" + known.name + ")";
    }
  }
  return text;
}

// False for text that does not parse, so ListPin still prints a malformed filter identifier rather
// than hiding it as a null one.
bool IsNullIdentifier(const std::string& text) {
  std::u16string wide(text.begin(), text.end());
  CLSID id{};
  return CLSIDFromString(wide.c_str(), &id) == S_OK && id == GUID_NULL;
}

// Only an exact value gets a name: 0x00600000 is shown with MERIT_NORMAL, while 0x00600001 is
// shown as the bare number.
std::string Merit(DWORD merit) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(merit));
  const char* name = merit == MERIT_PREFERRED  ? "MERIT_PREFERRED"
                     : merit == MERIT_NORMAL   ? "MERIT_NORMAL"
                     : merit == MERIT_UNLIKELY ? "MERIT_UNLIKELY"
                     : merit == MERIT_DO_NOT_USE ? "MERIT_DO_NOT_USE"
                                                 : nullptr;
  return name ? std::string(text) + " (" + name + ")" : std::string(text);
}

// The direction always comes first, and without the output bit a pin counts as an input. Output
// and many together give "output, may have many instances".
std::string PinFlags(DWORD flags) {
  std::string text = flags & REG_PINFLAG_B_OUTPUT ? "output" : "input";
  if (flags & REG_PINFLAG_B_RENDERER) text += ", rendered";
  if (flags & REG_PINFLAG_B_ZERO) text += ", may have no instance";
  if (flags & REG_PINFLAG_B_MANY) text += ", may have many instances";
  return text;
}

// Whether the module file a class names is there, as a person reading the listing asks.
std::string ModuleFileState(const std::string& path) {
  if (path.empty()) return "none named";
  struct stat status {};
  // stat follows links, so a link to a regular file counts as "exists" and a dangling one as
  // "missing".
  if (stat(path.c_str(), &status) != 0) {
    // ENOTDIR means a part of the path is not a folder, so the file cannot be there either. Other
    // errors, such as a folder that may not be searched, leave the question open and are shown
    // with their reason.
    return errno == ENOENT || errno == ENOTDIR
               ? "missing"
               : std::string("cannot tell (") + std::strerror(errno) + ")";
  }
  return S_ISREG(status.st_mode) ? "exists" : "not a file";
}

LONG ListClasses(std::ostream& out) {
  out << "Classes (HKEY_CLASSES_ROOT\\CLSID):\n";
  Key classes;
  LONG error = classes.Open(HKEY_CLASSES_ROOT, "CLSID");
  std::vector<std::string> ids;
  if (error == ERROR_SUCCESS) error = Subkeys(classes.get(), &ids);
  // No CLSID key at all and a CLSID key without subkeys look the same to the reader, and neither
  // is a failure.
  if (GoneMeanwhile(error) || (error == ERROR_SUCCESS && ids.empty())) {
    out << "  (none)\n";
    return ERROR_SUCCESS;
  }
  if (error != ERROR_SUCCESS) return error;
  for (const std::string& id : ids) {
    Key entry;
    error = entry.Open(classes.get(), id);
    if (GoneMeanwhile(error)) continue;
    if (error != ERROR_SUCCESS) return error;
    out << "  " << id << " \"" << Text(entry.get(), nullptr) << "\"\n";
    Key server;
    if (server.Open(entry.get(), "InprocServer32") == ERROR_SUCCESS) {
      const std::string module = Text(server.get(), nullptr);
      out << "    module: " << module << "\n";
      out << "    module file: " << ModuleFileState(module) << "\n";
      out << "    threading model: " << Text(server.get(), "ThreadingModel") << "\n";
    } else {
      out << "    no in-process server\n";
    }
  }
  return ERROR_SUCCESS;
}

LONG ListPin(std::ostream& out, HKEY pin) {
  const std::string connectsToFilter = Text(pin, "ConnectsToFilter");
  const std::string connectsToPin = Text(pin, "ConnectsToPin");
  out << "    pin \"" << Text(pin, nullptr) << "\": " << PinFlags(Number(pin, "Flags"));
  // A null identifier names no particular filter, so it is left out just as a missing value is.
  if (!connectsToFilter.empty() && !IsNullIdentifier(connectsToFilter)) {
    out << ", connects to filter " << Identifier(connectsToFilter);
  }
  if (!connectsToPin.empty()) out << ", connects to pin \"" << connectsToPin << "\"";
  out << "\n";
  Key types;
  LONG error = types.Open(pin, "Types");
  std::vector<std::string> numbers;
  if (error == ERROR_SUCCESS) error = Subkeys(types.get(), &numbers);
  // A pin need not have a "Types" key: its own line is already written, and it simply gets no type
  // lines.
  if (GoneMeanwhile(error)) return ERROR_SUCCESS;
  if (error != ERROR_SUCCESS) return error;
  for (const std::string& number : numbers) {
    Key type;
    error = type.Open(types.get(), number);
    if (GoneMeanwhile(error)) continue;
    if (error != ERROR_SUCCESS) return error;
    out << "      type " << Identifier(Text(type.get(), "Major")) << " / "
        << Identifier(Text(type.get(), "Subtype")) << "\n";
  }
  return ERROR_SUCCESS;
}

LONG ListFilters(std::ostream& out) {
  out << "Filters (HKEY_CLASSES_ROOT\\FilterMapper):\n";
  std::size_t categories = 0;
  const LONG error = ForEachMapperEntry(
      [&out](const std::string& category, const std::string& instance, HKEY entry) -> LONG {
        out << "  " << Text(entry, "CLSID") << " \"" << Text(entry, nullptr) << "\"\n";
        out << "    category: " << Identifier(category) << "\n";
        // The instance is shown only when its text differs from the class's identifier, to avoid
        // printing the same identifier twice.
        if (instance != Text(entry, "CLSID")) out << "    instance: " << instance << "\n";
        out << "    merit: " << Merit(Number(entry, "Merit")) << "\n";
        Key pins;
        std::vector<std::string> numbers;
        LONG read = pins.Open(entry, "Pins");
        if (read == ERROR_SUCCESS) read = Subkeys(pins.get(), &numbers);
        if (read != ERROR_SUCCESS) return read;  // no pins, or gone meanwhile: skipped
        for (const std::string& number : numbers) {
          Key pin;
          read = pin.Open(pins.get(), number);
          if (read == ERROR_SUCCESS) read = ListPin(out, pin.get());
          // A vanished pin must be passed over here. Returned from the visitor, the same error
          // would make ForEachMapperEntry move on to the next entry, and the remaining pins of
          // this one would be lost from the listing.
          if (GoneMeanwhile(read)) continue;
          if (read != ERROR_SUCCESS) return read;
        }
        return ERROR_SUCCESS;
      },
      &categories);
  // The count is of categories, not entries, and it stays 0 when there is no mapper key.
  if (error == ERROR_SUCCESS && categories == 0) out << "  (none)\n";
  return error;
}

}  // namespace

LONG ListRegistrations(std::ostream& out) {
  const LONG error = ListClasses(out);
  if (error != ERROR_SUCCESS) return error;
  return ListFilters(out);
}

#include "server/wrapper_setup.h"

#include <iterator>

#include "filter/pcm_wrapper_filter.h"
#include "platform/guids.h"

namespace {

const REGPINTYPES kInputTypes[] = {
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_WAVE},
};
const REGPINTYPES kOutputTypes[] = {
    {&MEDIATYPE_Stream, &GUID_NULL},
};

// The record's name field is not const in the platform's layout; nothing writes through it.
WCHAR kInputName[] = u"Input";
WCHAR kOutputName[] = u"Output";

// These names are registration data only: the running filter's pins are "Audio In" and
// "Audio Out".
const REGFILTERPINS kPins[] = {
    {.strName = kInputName,
     .bRendered = FALSE,
     .bOutput = FALSE,
     .bZero = FALSE,
     .bMany = FALSE,
     .clsConnectsToFilter = &GUID_NULL,
     .strConnectsToPin = u"Output",
     .nMediaTypes = static_cast<UINT>(std::size(kInputTypes)),
     .lpMediaType = kInputTypes},
    {.strName = kOutputName,
     .bRendered = FALSE,
     .bOutput = TRUE,
     .bZero = FALSE,
     .bMany = FALSE,
     .clsConnectsToFilter = &GUID_NULL,
     .strConnectsToPin = u"Input",
     .nMediaTypes = static_cast<UINT>(std::size(kOutputTypes)),
     .lpMediaType = kOutputTypes},
};

}  // namespace

const FilterSetupData PcmWrapperSetup = {
    .classId = &CLSID_VelmoraPcmWrapper,
    .name = u"Velmora PCM Wrapper",
    .merit = MERIT_DO_NOT_USE,
    .pinCount = static_cast<ULONG>(std::size(kPins)),
    .pins = kPins,
};

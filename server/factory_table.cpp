/*
 * Defines the one creatable class, tying its identifier to its creation function and registration
 * record.
 */
#include "server/factory_table.h"

#include <iterator>

#include "filter/pcm_wrapper_filter.h"
#include "server/wrapper_setup.h"

const FactoryEntry FactoryTable[] = {
    {.name = u"Velmora PCM Wrapper",
     .classId = &CLSID_VelmoraPcmWrapper,
     .create = &CreatePcmWrapperFilter,
     .init = nullptr,
     .setup = &PcmWrapperSetup},
};

// Taken from the array, so it follows added rows.
const LONG FactoryCount = static_cast<LONG>(std::size(FactoryTable));

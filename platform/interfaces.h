// Every interface of the platform that the system implements or calls.
#pragma once

#include "platform/filter_interfaces.h"
#include "platform/guids.h"
#include "platform/mapper_interfaces.h"
#include "platform/pin_interfaces.h"
#include "platform/result_codes.h"
#include "platform/sample_interfaces.h"
#include "platform/seeking_interfaces.h"
#include "platform/unknown.h"

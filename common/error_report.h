#pragma once
// The standard-error block of a failed start: `error_report` of common/error.h.
#include "common/error.h"

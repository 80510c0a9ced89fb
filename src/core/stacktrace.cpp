#include "core/stacktrace.h"

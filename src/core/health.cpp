#include "core/health.h"

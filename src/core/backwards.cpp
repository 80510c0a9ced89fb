#include "core/backwards.h"

#include "core/fsops.h"

#include "core/kinds.h"

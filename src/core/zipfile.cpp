#include "core/zipfile.h"

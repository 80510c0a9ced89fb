#include "core/backup.h"

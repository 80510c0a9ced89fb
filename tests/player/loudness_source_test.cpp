#include "player/loudness_source.h"

#include <gtest/gtest.h>

int placeholder_loudness_source = 0;

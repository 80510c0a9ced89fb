#include "core/search_words.h"

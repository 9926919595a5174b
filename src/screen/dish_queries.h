#pragma once

// The dish statements belong to the screen's rules.
#include "rules/dish_queries.h"

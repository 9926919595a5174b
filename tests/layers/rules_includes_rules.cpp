// Compiles: the rules include their own headers and what they stand on.
#include "remote/remotecalls.h"
#include "rules/dish_queries.h"
#include "rules/model.h"

// A file of the 2018 program that reaches into the 2020 foundation by a relative path.
#include "../rev_b/revision.h"

int includes_2020() { return 0; }

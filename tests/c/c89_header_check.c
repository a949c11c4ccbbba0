/* Compiled as strict C89 with every warning an error: the public header must
   stay usable from the oldest C a user may build with. */
#include "quarn.h"

const char *(*const quarn_header_version)(void) = quarn_version;

#include "formats.h"
#include "failure.h"
void convertWebP(Job&) { fail(ExitUnsupported, "not yet"); }

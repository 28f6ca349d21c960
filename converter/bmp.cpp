#include "formats.h"
#include "failure.h"
void convertBmp(Job&) { fail(ExitUnsupported, "not yet"); }

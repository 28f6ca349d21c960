#include "formats.h"
#include "failure.h"
void convertGif(Job&) { fail(ExitUnsupported, "not yet"); }

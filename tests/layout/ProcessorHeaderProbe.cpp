// Compiled with the DSP library's settings by the layout test, which expects it not to compile: the
// processor needs modules the library does not see.
#include "../../processor/PluginProcessor.h"

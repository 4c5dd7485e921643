// Compiled with the DSP library's settings by the layout test, which expects it not to compile: the
// library sees none of the framework's GUI modules.
#include <juce_gui_basics/juce_gui_basics.h>

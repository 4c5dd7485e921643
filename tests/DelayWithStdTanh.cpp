// The delay built a second time with std::tanh in its saturation, as the reference for the fast tanh it uses.
#include "../dsp/AudioMath.h"

#include <cmath>

namespace audiomath
{
inline float referenceTanh (float x) noexcept { return std::tanh (x); }
} // namespace audiomath

#define fastTanh referenceTanh
#define PitchShiftDelay PitchShiftDelayWithStdTanh
#include "../dsp/PitchShiftDelay.cpp"
#undef PitchShiftDelay
#undef fastTanh

#include "SaturatingDelayRender.h"

std::vector<float> renderSaturatingDelayWithStdTanh (float semitones)
{
    return renderSaturatingDelay<PitchShiftDelayWithStdTanh> (semitones);
}

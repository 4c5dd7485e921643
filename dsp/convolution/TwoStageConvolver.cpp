#include "TwoStageConvolver.h"

#include "SpectrumOps.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
size_t nextPowerOfTwo (size_t n) noexcept
{
    size_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

// Head partitions below this size cost more in per-block sums than they save in FFT size;
// the output is the same whatever the partition.
constexpr size_t minimumHeadPartition = 32;
} // namespace

bool TwoStageConvolver::init (size_t headBlockSize, size_t tailBlockSize, const float* ir, size_t irLength)
{
    // No background step may be outstanding while the stages are rebuilt.
    waitForBackgroundProcessing();

    const size_t a = nextPowerOfTwo (std::max<size_t> (headBlockSize, 1));
    const size_t b = nextPowerOfTwo (std::max<size_t> (tailBlockSize, 1));
    headSize = std::min (a, b);
    tailSize = std::max (a, b);
    tailPosition = 0;

    impulseLength = ir != nullptr ? irLength : 0;
    while (impulseLength > 0 && ! (std::fabs (ir[impulseLength - 1]) >= 1.0e-6f))
        --impulseLength;

    // Non-finite samples would turn every later output into NaN.
    AlignedFloats clean (impulseLength);
    if (impulseLength > 0)
        spectrum::copyFinite (clean.data(), ir, impulseLength);
    const float* h = clean.data();

    // The head range [0, tail) is split at coarse, about the geometric mean of its partition and
    // the tail block, when that leaves room for both parts.
    const size_t fine = std::min (std::max (headSize, minimumHeadPartition), tailSize);
    size_t coarse = fine;
    while (coarse * coarse < fine * tailSize)
        coarse <<= 1;
    if (coarse < 4 * fine || coarse >= tailSize)
        coarse = tailSize;

    const size_t headLength = std::min (impulseLength, tailSize);
    const size_t fineLength = std::min (headLength, coarse);
    const size_t middleLength = impulseLength > tailSize ? std::min (impulseLength, 2 * tailSize) - tailSize : 0;
    const size_t restLength = impulseLength > 2 * tailSize ? impulseLength - 2 * tailSize : 0;

    head.init ((int) fine, h, fineLength);
    headCoarse.init ((int) coarse, headLength > coarse ? h + coarse : nullptr, headLength - fineLength);
    middle.init ((int) tailSize, middleLength > 0 ? h + tailSize : nullptr, middleLength);
    rest.init ((int) tailSize, restLength > 0 ? h + 2 * tailSize : nullptr, restLength);

    const size_t restBuffers = restLength > 0 ? tailSize : 0;
    restOutput = AlignedFloats (restBuffers);
    backgroundInput = AlignedFloats (restBuffers);
    backgroundOutput = AlignedFloats (restBuffers);

    return impulseLength > 0;
}

void TwoStageConvolver::reset()
{
    waitForBackgroundProcessing();

    head.reset();
    headCoarse.reset();
    middle.reset();
    rest.reset();
    restOutput.clear();
    backgroundInput.clear();
    backgroundOutput.clear();
    tailPosition = 0;
}

void TwoStageConvolver::process (const float* in, float* out, size_t length)
{
    const bool hasCoarse = ! headCoarse.isSilent();
    const bool hasMiddle = ! middle.isSilent();
    const bool hasRest = ! rest.isSilent();

    if (! hasCoarse && ! hasMiddle)
    {
        head.process (in, out, length);
        return;
    }

    size_t done = 0;

    while (done < length)
    {
        // Steps never cross a coarse or tail block boundary; the coarse block divides the tail block.
        size_t chunk = length - done;
        if (hasCoarse)
            chunk = std::min (chunk, headCoarse.samplesToBoundary());
        if (hasMiddle)
            chunk = std::min (chunk, middle.samplesToBoundary());

        const float* src = in + done;
        float* dst = out + done;

        // Inputs are taken before the head writes dst, which may be the input itself.
        if (hasCoarse)
            headCoarse.push (src, chunk);
        if (hasMiddle)
            middle.push (src, chunk);

        head.process (src, dst, chunk);

        if (hasCoarse)
            headCoarse.addOutput (dst, chunk);

        if (hasMiddle)
        {
            if (hasRest)
            {
                const float* due = restOutput.data() + tailPosition;
                for (size_t i = 0; i < chunk; ++i)
                    dst[i] += due[i];
            }

            tailPosition += chunk;
            middle.addOutput (dst, chunk);

            if (tailPosition == tailSize)
            {
                tailPosition = 0;

                if (hasRest)
                {
                    waitForBackgroundProcessing();
                    restOutput.swapWith (backgroundOutput);
                    std::memcpy (backgroundInput.data(), middle.completedBlock(), tailSize * sizeof (float));
                    startBackgroundProcessing();
                }
            }
        }

        done += chunk;
    }
}

void TwoStageConvolver::startBackgroundProcessing()
{
    doBackgroundProcessing();
}

void TwoStageConvolver::waitForBackgroundProcessing()
{
}

void TwoStageConvolver::doBackgroundProcessing() noexcept
{
    if (! rest.isSilent())
        rest.process (backgroundInput.data(), backgroundOutput.data(), tailSize);
}

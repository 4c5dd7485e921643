#include "TwoStageConvolver.h"

#include "SpectrumOps.h"

#include <algorithm>
#include <cfloat>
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

// The price of a part's two transforms per sample, in partition products per sample (a product runs
// over one complex value per sample of the block). Measured with the transforms and products these
// convolvers run, for blocks of 64 to 8192.
constexpr size_t transformCostInProducts = 11;

size_t partitionsOver (size_t length, size_t block) noexcept { return (length + block - 1) / block; }

// Near block sizes between the head partition and the tail block that make the head and the near
// parts cheapest for an impulse of the given length; tries every chain of powers of two, and keeps the
// shortest among equally cheap ones.
size_t chooseNearBlocks (size_t partition, size_t tailSize, size_t impulseLength,
                         std::array<size_t, TwoStageConvolver::maxNearStages>& blocks) noexcept
{
    std::array<size_t, 16> candidates{};
    size_t numCandidates = 0;
    for (size_t s = 2 * partition; s < tailSize && numCandidates < candidates.size(); s *= 2)
        candidates[numCandidates++] = s;

    const auto costOf = [&] (unsigned mask)
    {
        size_t cost = 0, block = partition, start = 0;

        const auto addPart = [&] (size_t end)
        {
            const size_t stop = std::min (end, impulseLength);
            if (stop > start)
                cost += transformCostInProducts + partitionsOver (stop - start, block);
        };

        for (size_t i = 0; i < numCandidates; ++i)
            if ((mask >> i) & 1u)
            {
                addPart (2 * candidates[i]);
                start = 2 * candidates[i];
                block = candidates[i];
            }

        addPart (2 * tailSize);
        return cost;
    };

    unsigned best = 0;
    size_t bestCost = costOf (0);
    int bestCount = 0;

    for (unsigned mask = 1; mask < (1u << numCandidates); ++mask)
    {
        const int count = __builtin_popcount (mask);
        if (count > (int)TwoStageConvolver::maxNearStages)
            continue;

        const size_t cost = costOf (mask);
        if (cost < bestCost || (cost == bestCost && count < bestCount))
        {
            best = mask;
            bestCost = cost;
            bestCount = count;
        }
    }

    size_t count = 0;
    for (size_t i = 0; i < numCandidates; ++i)
        if ((best >> i) & 1u)
            blocks[count++] = candidates[i];

    return count;
}

// The long stage's smallest block, in tail blocks.
constexpr size_t smallestLongBlock = 4;
// Tail blocks of the far part from which a long stage saves more in products than its larger
// transforms cost (about 14 s at 48 kHz with tail blocks of 16384).
constexpr size_t longStageFromTailBlocks = 40;
} // namespace

bool TwoStageConvolver::init (size_t headBlockSize, size_t tailBlockSize, const float* ir, size_t irLength,
                              size_t tailOffset)
{
    // No background step may be outstanding while the stages are rebuilt.
    waitForBackgroundProcessing();

    const size_t a = nextPowerOfTwo (std::max<size_t> (headBlockSize, 1));
    const size_t b = nextPowerOfTwo (std::max<size_t> (tailBlockSize, 1));
    headSize = std::min (a, b);
    tailSize = std::max (a, b);
    tailStart = tailOffset % tailSize;
    tailPosition = tailStart;

    impulseLength = ir != nullptr ? irLength : 0;
    while (impulseLength > 0 && !(std::fabs (ir[impulseLength - 1]) >= 1.0e-6f))
        --impulseLength;

    // Non-finite samples would turn every later output into NaN: they are read as silence from a copy.
    // The stages copy what they keep, so a finite impulse is read where it is.
    AlignedFloats clean;
    const float* h = ir;

    if (!std::all_of (ir, ir + impulseLength, [] (float v) { return std::fabs (v) <= FLT_MAX; }))
    {
        clean = AlignedFloats (impulseLength);
        spectrum::copyFinite (clean.data(), ir, impulseLength);
        h = clean.data();
    }

    const size_t partition = std::min (std::max (headSize, minimumHeadPartition), tailSize);
    nearBlocks = {};
    const size_t chosen = chooseNearBlocks (partition, tailSize, impulseLength, nearBlocks);

    const size_t headLength = std::min (impulseLength, 2 * (chosen > 0 ? nearBlocks[0] : tailSize));
    head.init ((int)partition, h, headLength);

    // Near parts with no share of the impulse are left out.
    numNearStages = 0;
    for (size_t i = 0; i < maxNearStages; ++i)
    {
        const size_t start = 2 * nearBlocks[i];
        const size_t end = std::min (impulseLength, 2 * (i + 1 < chosen ? nearBlocks[i + 1] : tailSize));
        const bool used = i < chosen && end > start;
        nearStages[i].init (used ? (int)nearBlocks[i] : 1, used ? h + start : nullptr, used ? end - start : 0);
        if (used)
            numNearStages = i + 1;
    }

    // The long stage's block: near the square root of L tail, which balances the far part's
    // products against the long stage's.
    longBlock = smallestLongBlock * tailSize;
    while ((2 * longBlock) * (2 * longBlock) <= impulseLength * tailSize)
        longBlock *= 2;

    const size_t farStart = 2 * tailSize;
    const size_t longStart = farStart + 2 * longBlock;
    const bool hasLong =
        impulseLength > farStart + longStageFromTailBlocks * tailSize && impulseLength >= longStart + longBlock;
    const size_t farEnd = hasLong ? longStart : impulseLength;
    const size_t farLength = farEnd > farStart ? farEnd - farStart : 0;

    farStage.init ((int)tailSize, farLength > 0 ? h + farStart : nullptr, farLength);
    longStage.init ((int)longBlock, hasLong ? h + longStart : nullptr, hasLong ? impulseLength - longStart : 0);

    const size_t farBuffers = farLength > 0 ? tailSize : 0;
    tailInput = AlignedFloats (farBuffers);
    farOutput = AlignedFloats (farBuffers);
    backgroundInput = AlignedFloats (farBuffers);
    backgroundOutput = AlignedFloats (farBuffers);

    return impulseLength > 0;
}

void TwoStageConvolver::reset()
{
    waitForBackgroundProcessing();

    head.reset();
    for (auto& stage : nearStages)
        stage.reset();
    farStage.reset();
    longStage.reset();
    tailInput.clear();
    farOutput.clear();
    backgroundInput.clear();
    backgroundOutput.clear();
    tailPosition = tailStart;
}

void TwoStageConvolver::process (const float* in, float* out, size_t length)
{
    const bool hasFar = !farStage.isSilent();

    if (numNearStages == 0 && !hasFar)
    {
        head.process (in, out, length);
        return;
    }

    size_t done = 0;

    while (done < length)
    {
        // Steps never cross a block boundary of a near or the far part.
        size_t chunk = length - done;
        for (size_t i = 0; i < numNearStages; ++i)
            chunk = std::min (chunk, nearStages[i].samplesToBoundary());
        if (hasFar)
            chunk = std::min (chunk, tailSize - tailPosition);

        const float* src = in + done;
        float* dst = out + done;

        // Inputs are taken before the head writes dst, which may be the input itself.
        for (size_t i = 0; i < numNearStages; ++i)
            nearStages[i].push (src, chunk);
        if (hasFar)
            spectrum::copyFinite (tailInput.data() + tailPosition, src, chunk);

        head.process (src, dst, chunk);

        for (size_t i = 0; i < numNearStages; ++i)
            nearStages[i].addOutput (dst, chunk);

        if (hasFar)
        {
            const float* due = farOutput.data() + tailPosition;
            for (size_t i = 0; i < chunk; ++i)
                dst[i] += due[i];

            tailPosition += chunk;

            if (tailPosition == tailSize)
            {
                tailPosition = 0;
                waitForBackgroundProcessing();
                farOutput.swapWith (backgroundOutput);
                // Every sample of the next block is written before it is handed over in turn.
                tailInput.swapWith (backgroundInput);
                startBackgroundProcessing();
            }
        }

        done += chunk;
    }
}

void TwoStageConvolver::startBackgroundProcessing() { doBackgroundProcessing(); }

void TwoStageConvolver::waitForBackgroundProcessing() {}

void TwoStageConvolver::doBackgroundProcessing() noexcept
{
    if (farStage.isSilent())
        return;

    farStage.process (backgroundInput.data(), backgroundOutput.data(), tailSize);

    if (!longStage.isSilent())
    {
        longStage.push (backgroundInput.data(), tailSize);
        longStage.addOutput (backgroundOutput.data(), tailSize);
    }
}

/*
 * Convolves input with an impulse cut into block-sized segments, with no latency and exact results
 * for calls of any length. init turns the impulse into one spectrum per segment and sizes a ring
 * of input spectra to match. Each process call writes the new samples into the second half of a
 * two-block window, transforms it into the current ring slot, multiplies that by segment 0 and
 * adds olderSum, then outputs the matching samples of the inverse. olderSum is rebuilt only when a
 * block starts, and a full block shifts the window and advances the ring.
 */
#include "UniformConvolver.h"

#include "SpectrumOps.h"

#include <algorithm>
#include <cassert>
#include <cstring>

void UniformConvolver::init (int newBlockSize, const float* ir, size_t irLength)
{
    assert (newBlockSize >= 1 && (newBlockSize & (newBlockSize - 1)) == 0);

    blockSize = newBlockSize;
    // Rounds up, so 1000 samples in blocks of 256 make 4 segments.
    numSegments = ir != nullptr ? (int)((irLength + (size_t)blockSize - 1) / (size_t)blockSize) : 0;
    position = 0;
    currentSlot = 0;

    // With no segments every buffer is released, and process then writes only zeros.
    if (numSegments == 0)
    {
        fft.reset();
        irSpectra = {};
        inputSpectra = {};
        window = {};
        olderSum = {};
        accumulator = {};
        timeOutput = {};
        return;
    }

    const int fftSize = 2 * blockSize;
    numBins = blockSize + 1;

    fft = std::make_unique<RealFft> (fftSize);
    PartitionSpectra partitions;
    partitions.build (*fft, (size_t)blockSize, ir, irLength);
    stride = partitions.stride;
    irSpectra = std::move (partitions.spectra);

    inputSpectra = AlignedFloats ((size_t)numSegments * stride);
    window = AlignedFloats ((size_t)fftSize);
    olderSum = AlignedFloats (stride);
    accumulator = AlignedFloats (stride);
    timeOutput = AlignedFloats ((size_t)fftSize);
}

void UniformConvolver::reset() noexcept
{
    position = 0;
    currentSlot = 0;
    // accumulator and timeOutput are not cleared because each call overwrites them before reading.
    inputSpectra.clear();
    window.clear();
    olderSum.clear();
}

void UniformConvolver::sumOlderBlocks() noexcept
{
    // olderSum = sum over j >= 1 of segment j times the spectrum of the block j blocks back.
    std::memset (olderSum.data(), 0, stride * sizeof (float));

    for (int j = 1; j < numSegments; j += 4)
    {
        const int count = std::min (4, numSegments - j);
        const float* ir[4]{};
        const float* input[4]{};

        for (int k = 0; k < count; ++k)
        {
            ir[k] = irSegment (j + k);
            // Adding numSegments keeps the index non-negative. With 4 segments, currentSlot 1, j 1
            // and k 2, this gives (1 - 3 + 4) % 4 = 2.
            input[k] = inputSlot ((currentSlot - j - k + numSegments) % numSegments);
        }

        spectrum::multiplyAddGroup (olderSum.data(), ir, input, (size_t)count, (size_t)numBins);
    }
}

void UniformConvolver::process (const float* in, float* out, size_t length) noexcept
{
    if (numSegments == 0)
    {
        std::fill (out, out + length, 0.0f);
        return;
    }

    const size_t block = (size_t)blockSize;
    size_t done = 0;

    while (done < length)
    {
        const size_t chunk = std::min (length - done, block - position);
        spectrum::copyFinite (window.data() + block + position, in + done, chunk);

        // Older blocks do not change within a block, so their sum is computed once per block.
        if (position == 0 && numSegments > 1)
            sumOlderBlocks();

        float* current = inputSlot (currentSlot);
        // The slot is rewritten on every call. After a block's last call it holds that complete
        // block's spectrum, which later blocks read.
        fft->forward (window.data(), current);

        // Copies the numBins complex pairs, not the padded stride.
        std::memcpy (accumulator.data(), olderSum.data(), (size_t)numBins * 2 * sizeof (float));
        spectrum::multiplyAdd (accumulator.data(), irSegment (0), current, (size_t)numBins);
        fft->inverse (accumulator.data(), timeOutput.data());

        std::memcpy (out + done, timeOutput.data() + block + position, chunk * sizeof (float));

        position += chunk;
        done += chunk;

        if (position == block)
        {
            // The finished block becomes the first half of the next window.
            std::memcpy (window.data(), window.data() + block, block * sizeof (float));
            // Zeroing keeps the next block's unreceived samples zero-padded.
            std::memset (window.data() + block, 0, block * sizeof (float));
            currentSlot = (currentSlot + 1) % numSegments;
            position = 0;
        }
    }
}

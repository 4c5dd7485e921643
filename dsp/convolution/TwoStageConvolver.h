#pragma once

#include "DeferredBlockConvolver.h"
#include "RealFft.h"
#include "UniformConvolver.h"

#include <array>
#include <cstddef>

// Zero-latency convolution in parts that share one impulse response of length L:
//   head:  [0, 2 S1)               small blocks, on every call;
//   near:  [2 Si, 2 Si+1)          for each near block size S1 < S2 < ... < Sn below the tail block
//                                  (Sn+1 = tail): blocks of Si samples; the work for a complete block
//                                  of input is spread over the calls of the next block, its output
//                                  plays over the block after that;
//   far:   [2 tail, F)             tail-sized blocks, one background step per complete tail block,
//                                  whose result is due two tail blocks later;
//   long:  [F, L)                  for long impulses only: blocks of B = several tail blocks, worked
//                                  on a share per background step (F = 2 tail + 2 B).
// The near block sizes are powers of two chosen at init to make the head and near parts cheapest per
// sample: each part costs its two transforms and one product per partition, so a part more pays
// where it saves more products than its transforms cost (steps of four to eight times the block
// before). With no near part S1 is the tail block. B is chosen from the impulse length at init,
// where the long stage's larger transforms cost less than the far part's products they save.
// The background step runs inside startBackgroundProcessing() here; a subclass may run it
// elsewhere, provided waitForBackgroundProcessing() returns only once it has finished.
class TwoStageConvolver
{
public:
    TwoStageConvolver() = default;
    virtual ~TwoStageConvolver() = default;

    TwoStageConvolver (const TwoStageConvolver&) = delete;
    TwoStageConvolver& operator= (const TwoStageConvolver&) = delete;

    // Block sizes are rounded up to powers of two; the smaller is the head block, the larger the
    // tail block. Trailing samples below 1e-6 in magnitude are dropped; an impulse with nothing
    // left makes the convolver silent. Allocates; never call while process() may run.
    // tailOffset (taken modulo the tail block) starts the far part that many samples into its first
    // block, as if silence had come before: convolvers running side by side then reach their tail
    // block boundaries in different calls. The output is the same.
    bool init (size_t headBlockSize, size_t tailBlockSize, const float* ir, size_t irLength, size_t tailOffset = 0);

    // out <- in convolved with the impulse, for any length (out may equal in).
    // Allocation- and lock-free apart from the background hooks.
    void process (const float* in, float* out, size_t length);

    // Forgets all input; the impulse and the tail offset are kept.
    void reset();

    size_t getHeadBlockSize() const noexcept { return headSize; }
    size_t getTailBlockSize() const noexcept { return tailSize; }
    size_t getImpulseLength() const noexcept { return impulseLength; }
    // Block of the long stage, 0 when the impulse is too short for one.
    size_t getLongBlockSize() const noexcept { return longStage.isSilent() ? 0 : longBlock; }
    // Block sizes of the near parts that have a share of the impulse, smallest first.
    size_t getNumNearStages() const noexcept { return numNearStages; }
    size_t getNearBlockSize (size_t index) const noexcept { return nearBlocks[index]; }

    static constexpr size_t maxNearStages = 4;

protected:
    virtual void startBackgroundProcessing();
    virtual void waitForBackgroundProcessing();

    // The background step: convolves the last complete tail block with the far part of the impulse
    // and does the long stage's share.
    void doBackgroundProcessing() noexcept;

private:
    size_t headSize = 0;
    size_t tailSize = 0;
    size_t impulseLength = 0;
    size_t tailStart = 0;
    size_t tailPosition = 0;
    size_t longBlock = 0;

    UniformConvolver head;
    std::array<DeferredBlockConvolver, maxNearStages> nearStages;
    std::array<size_t, maxNearStages> nearBlocks{};
    size_t numNearStages = 0;
    UniformConvolver farStage;
    DeferredBlockConvolver longStage; // fed and read by the background step

    AlignedFloats tailInput;        // the tail block being collected
    AlignedFloats farOutput;        // due over the current tail block
    AlignedFloats backgroundInput;  // handed to the background step
    AlignedFloats backgroundOutput; // written by the background step
};

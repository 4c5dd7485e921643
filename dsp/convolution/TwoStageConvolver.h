#pragma once

#include "DeferredBlockConvolver.h"
#include "RealFft.h"
#include "UniformConvolver.h"

#include <cstddef>

// Zero-latency convolution in parts that share one impulse response of length L:
//   head:  [0, 2 split)        small blocks, on every call;
//   near:  [2 split, 2 tail)   blocks of split samples; the work for a complete block of input is
//                              spread over the calls of the next block, its output plays over the
//                              block after that;
//   far:   [2 tail, F)         tail-sized blocks, one background step per complete tail block,
//                              whose result is due two tail blocks later;
//   long:  [F, L)              for long impulses only: blocks of B = several tail blocks, worked on
//                              a share per background step (F = 2 tail + 2 B).
// split is the tail block when head and tail blocks are close (the near part is then empty);
// otherwise a power of two near the geometric mean of the two, which balances the head's and the
// near part's work per sample. B is chosen from the impulse length at init, where the long stage's
// larger transforms cost less than the far part's products they save.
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
    DeferredBlockConvolver nearStage;
    UniformConvolver farStage;
    DeferredBlockConvolver longStage; // fed and read by the background step

    AlignedFloats tailInput;        // the tail block being collected
    AlignedFloats farOutput;        // due over the current tail block
    AlignedFloats backgroundInput;  // handed to the background step
    AlignedFloats backgroundOutput; // written by the background step
};

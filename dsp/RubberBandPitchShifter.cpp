#include "RubberBandPitchShifter.h"

#include "AudioMath.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>

namespace
{
using Stretcher = RubberBand::RubberBandStretcher;

std::unique_ptr<Stretcher> makeStretcher (double sampleRate, bool shortWindow)
{
    int options = Stretcher::OptionProcessRealTime | Stretcher::OptionEngineFaster | Stretcher::OptionThreadingNever;

    if (shortWindow)
        options |= Stretcher::OptionWindowShort;

    return std::make_unique<Stretcher> ((size_t)std::lround (sampleRate), RubberBandPitchShifter::numChannels, options,
                                        1.0, 1.0);
}

double ratioFor (float semitones) { return std::pow (2.0, (double)semitones / 12.0); }
} // namespace

RubberBandPitchShifter::RubberBandPitchShifter() = default;
RubberBandPitchShifter::~RubberBandPitchShifter() = default;

void RubberBandPitchShifter::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    shortStretch = makeStretcher (sampleRate, true);
    longStretch = makeStretcher (sampleRate, false);

    // The largest chunk and latency over every pitch decide the queue sizes.
    int largestRequest = 1, largestLatency = 0;

    for (int st = -12; st <= 12; ++st)
    {
        for (auto* stretcher : {shortStretch.get(), longStretch.get()})
        {
            stretcher->reset();
            stretcher->setPitchScale (ratioFor ((float)st));
            largestRequest = std::max (largestRequest, (int)stretcher->getSamplesRequired());
            largestRequest = std::max (largestRequest, (int)stretcher->getPreferredStartPad());
            largestLatency = std::max (largestLatency, computeLatency (*stretcher));
        }
    }

    maxChunk = 4 * largestRequest;

    for (auto* stretcher : {shortStretch.get(), longStretch.get()})
        stretcher->setMaxProcessSize ((size_t)maxChunk);

    inputQueue.setSize (numChannels, maxChunk);
    scratch.setSize (numChannels, maxChunk);
    outputQueue.setSize (numChannels, largestLatency + 4 * maxChunk);
    inputBuffer.setSize (numChannels, 1);
    outputBuffer.setSize (numChannels, 1);
    clearBuffers();
    restart();
}

int RubberBandPitchShifter::computeLatency (Stretcher& stretcher) const noexcept
{
    // Deficit bound of the real-time engine fed as soon as it asks: its start delay beyond the pad plus
    // its request, which grows with the pitch ratio when shifting up. Measured with margin over every
    // pitch and both windows from 44.1 to 384 kHz.
    const double pitch = stretcher.getPitchScale();
    const auto pad = (double)stretcher.getPreferredStartPad();
    const auto startDelay = (double)stretcher.getStartDelay();
    const auto request = (double)stretcher.getSamplesRequired();
    return (int)std::ceil (startDelay - pad + request * (0.4 + std::max (pitch, 1.0)));
}

Stretcher& RubberBandPitchShifter::active() noexcept { return useLongStretch ? *longStretch : *shortStretch; }

void RubberBandPitchShifter::setSemitones (float newSemitones) noexcept
{
    semitones = audiomath::finiteOr (newSemitones, 0.0f);
    ratio = ratioFor (semitones);

    if (ratio != appliedRatio)
        restart();
}

void RubberBandPitchShifter::setUseLongStretch (bool shouldUseLong) noexcept
{
    if (shouldUseLong == useLongStretch)
        return;

    useLongStretch = shouldUseLong;
    restart();
}

void RubberBandPitchShifter::restart() noexcept
{
    appliedRatio = ratio;

    if (shortStretch == nullptr)
        return;

    for (auto* stretcher : {shortStretch.get(), longStretch.get()})
    {
        stretcher->reset();
        stretcher->setPitchScale (ratio);
    }

    shortLatency = computeLatency (*shortStretch);
    longLatency = computeLatency (*longStretch);

    inputCount = 0;
    outputRead = 0;
    outputCount = 0;
    startDelayLeft = 0;
    // The stretcher is padded at the first sample it gets, so an unused shifter costs nothing.
    needsPriming = true;
}

void RubberBandPitchShifter::clearBuffers() noexcept
{
    inputBuffer.clear();
    outputBuffer.clear();
}

void RubberBandPitchShifter::prime() noexcept
{
    needsPriming = false;
    auto& stretcher = active();

    // Silence for the whole latency, then the stretcher's output aligned with its input.
    const int latency = getLatency();
    outputQueue.clear (0, latency);
    outputRead = 0;
    outputCount = latency;

    const int pad = std::min (maxChunk, (int)stretcher.getPreferredStartPad());
    inputQueue.clear (0, pad);
    stretcher.process (inputQueue.getArrayOfReadPointers(), (size_t)pad, false);
    startDelayLeft = (int)stretcher.getStartDelay();
    collectOutput();
    samplesRequired = juce::jlimit (1, maxChunk, (int)stretcher.getSamplesRequired());
}

void RubberBandPitchShifter::feedStretcher() noexcept
{
    auto& stretcher = active();
    stretcher.process (inputQueue.getArrayOfReadPointers(), (size_t)inputCount, false);
    inputCount = 0;
    collectOutput();
    samplesRequired = juce::jlimit (1, maxChunk, (int)stretcher.getSamplesRequired());
}

void RubberBandPitchShifter::collectOutput() noexcept
{
    auto& stretcher = active();
    const int capacity = outputQueue.getNumSamples();

    for (int available = stretcher.available(); available > 0; available = stretcher.available())
    {
        const int got = (int)stretcher.retrieve (scratch.getArrayOfWritePointers(),
                                                 (size_t)std::min (available, scratch.getNumSamples()));

        if (got <= 0)
            break;

        const int dropped = std::min (got, startDelayLeft);
        startDelayLeft -= dropped;

        for (int i = dropped; i < got && outputCount < capacity; ++i)
        {
            const int index = (outputRead + outputCount) % capacity;

            for (int c = 0; c < numChannels; ++c)
                outputQueue.setSample (c, index, scratch.getSample (c, i));

            ++outputCount;
        }
    }
}

void RubberBandPitchShifter::processStereoSamples (float left, float right) noexcept
{
    inputBuffer.setSample (0, 0, left);
    inputBuffer.setSample (1, 0, right);

    if (shortStretch == nullptr)
    {
        outputBuffer.clear();
        return;
    }

    if (needsPriming)
        prime();

    inputQueue.setSample (0, inputCount, audiomath::zeroIfNonFinite (left));
    inputQueue.setSample (1, inputCount, audiomath::zeroIfNonFinite (right));

    if (++inputCount >= samplesRequired)
        feedStretcher();

    if (outputCount == 0)
    {
        ++underruns;
        outputBuffer.clear();
        return;
    }

    for (int c = 0; c < numChannels; ++c)
        outputBuffer.setSample (c, 0, outputQueue.getSample (c, outputRead));

    outputRead = (outputRead + 1) % outputQueue.getNumSamples();
    --outputCount;
}

/*
 * Decodes one of seven embedded WAV impulses on a worker thread and hands the result to a
 * convolver. The constructor fills the data and size tables, and begin starts the thread, which
 * blocks on the semaphore. requestLoad writes the request fields, sets loading and posts; run
 * wakes, calls load and clears loading once it is done. The loading flag's release store and
 * acquire load make the fields written before it visible to the thread.
 */
#include "ImpulseResponseLoader.h"

#include "ImpulseLoading.h"
#include "ImpulseShaping.h"

#include <BinaryData.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <utility>

ImpulseResponseLoader::ImpulseResponseLoader() : juce::Thread ("Reverb Loader")
{
    // Row i becomes impulse index i, so this order is the order that requestLoad's index selects
    // from.
    const std::pair<const char*, int> resources[numImpulses] = {
        {BinaryData::plateImpulse_wav, BinaryData::plateImpulse_wavSize},
        {BinaryData::springImpulse_wav, BinaryData::springImpulse_wavSize},
        {BinaryData::ambienceImpulse_wav, BinaryData::ambienceImpulse_wavSize},
        {BinaryData::studioImpulse_wav, BinaryData::studioImpulse_wavSize},
        {BinaryData::libraryImpulse_wav, BinaryData::libraryImpulse_wavSize},
        {BinaryData::soundStageImpulse_wav, BinaryData::soundStageImpulse_wavSize},
        {BinaryData::concertHallImpulse_wav, BinaryData::concertHallImpulse_wavSize},
    };

    for (int i = 0; i < numImpulses; ++i)
    {
        impulseData[i] = resources[i].first;
        impulseDataSize[i] = (size_t)resources[i].second;
    }
}

ImpulseResponseLoader::~ImpulseResponseLoader() { stop(); }

void ImpulseResponseLoader::begin()
{
    if (!isThreadRunning())
        startThread (juce::Thread::Priority::normal);
}

bool ImpulseResponseLoader::stop()
{
    signalThreadShouldExit();
    // Posting after the exit signal lets a thread blocked in wait return and see threadShouldExit;
    // stopThread with -1 then waits without a timeout.
    wake.post();
    stopThread (-1);

    // Asked for but never served: the caller asks again once the thread runs.
    return loading.exchange (false);
}

bool ImpulseResponseLoader::requestLoad (int index, double sampleRate, ROVUConvolver* target) noexcept
{
    // Refusing while a load is pending keeps the fields below unchanged while the thread reads
    // them.
    if (!isThreadRunning() || threadShouldExit() || loading.load (std::memory_order_acquire))
        return false;

    impulseIndex = index;
    threadSampleRate = sampleRate;
    targetConvolver = target;
    loading.store (true, std::memory_order_release);
    wake.post();
    return true;
}

void ImpulseResponseLoader::run()
{
    juce::ScopedNoDenormals noDenormals;

    for (;;)
    {
        wake.wait();

        if (threadShouldExit())
            return;

        if (loading.load (std::memory_order_acquire))
        {
            load();
            // Cleared only after the handover, so isLoading stays true until the convolver has the
            // impulse.
            loading.store (false, std::memory_order_release);
        }
    }
}

void ImpulseResponseLoader::load()
{
    // Zeroed first, so a failed decode hands over silence rather than the previous impulse.
    decodedImpulse.clear();

    // Out-of-range indices are clamped: 9 loads impulse 6, and -1 loads impulse 0.
    const int index = juce::jlimit (0, numImpulses - 1, impulseIndex);
    auto stream = std::make_unique<juce::MemoryInputStream> (impulseData[index], impulseDataSize[index], false);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader;

    for (int i = 0; i < formats.getNumKnownFormats() && reader == nullptr; ++i)
    {
        reader.reset (formats.getKnownFormat (i)->createReaderFor (stream.get(), false));

        // On success the reader takes over the stream. A format that rejects the stream has
        // already read part of it, so the stream is rewound for the next format.
        if (reader != nullptr)
            (void)stream.release(); // now owned by the reader
        else
            stream->setPosition (0);
    }

    if (reader != nullptr && reader->lengthInSamples > 0 && reader->numChannels > 0)
    {
        const int channels = reader->numChannels >= 2 ? 2 : 1;
        // Clamped to int because the buffer's sizes are int.
        const auto length = (int)juce::jmin (reader->lengthInSamples, (juce::int64)std::numeric_limits<int>::max());
        juce::AudioBuffer<float> read (channels, length);
        reader->read (&read, 0, length, 0, true, channels > 1);

        // Converted only when the rates differ and a positive target is set; a 44.1 kHz image at
        // 48 kHz gets round(n x 48000 / 44100) samples.
        if (!juce::approximatelyEqual (reader->sampleRate, threadSampleRate) && threadSampleRate > 0.0)
            decodedImpulse.makeCopyOf (impulse_loading::resample (read, reader->sampleRate, threadSampleRate));
        else
            decodedImpulse.makeCopyOf (read);
    }

    impulse_shaping::normaliseEnergy (decodedImpulse);

    if (targetConvolver != nullptr)
    {
        targetConvolver->loadImpulseResponse (decodedImpulse);
        loadedLength.store (decodedImpulse.getNumSamples());
    }
}

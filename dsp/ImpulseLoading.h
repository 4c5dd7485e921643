#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

// Reading impulse files into raw impulse responses (the processor's loadImpulseFile uses these).
namespace impulse_loading
{
// Longest part of a file that is read, in seconds.
constexpr float maxSeconds = 60.0f;
// Header sanity bounds checked before anything is allocated.
constexpr double minSampleRate = 8000.0;
constexpr double maxSampleRate = 384000.0;
constexpr int maxFileChannels = 64;
constexpr int maxReadChannels = 2;

enum class ReadStatus
{
    notFound,   // missing, a folder, or not a regular file
    unreadable, // a regular file that no accepted format reads with a sane header
    loaded
};

struct ReadResult
{
    ReadStatus status = ReadStatus::notFound;
    juce::AudioBuffer<float> buffer; // at the target rate, peak 1 unless silent
};

// ".wav", ".aif" or ".aiff", in any letter case.
bool hasImpulseExtension (const juce::File& file);

// True for an existing regular file (never a folder, FIFO or device).
bool isRegularFile (const juce::File& file);

// A reader for an existing regular file with an impulse extension whose header passes the bounds
// above, or null.
std::unique_ptr<juce::AudioFormatReader> openCheckedReader (juce::AudioFormatManager& formats, const juce::File& file);

// How many whole frames of the reader's size a file of fileBytes bytes can hold.
juce::int64 framesFileCanHold (const juce::AudioFormatReader& reader, juce::int64 fileBytes);

// Reads at most the first 60 s and two channels, converted to targetRate and peak-normalised.
ReadResult readImpulseFile (juce::AudioFormatManager& formats, const juce::File& file, double targetRate);

// Converts a buffer between rates with the framework's resampler; the result has
// round(n x toRate / fromRate) samples (at least 1).
juce::AudioBuffer<float> resample (juce::AudioBuffer<float>& source, double fromRate, double toRate);

// Scales to a peak of 1 unless the buffer is cleared or silent.
void normalisePeak (juce::AudioBuffer<float>& buffer);

// The tempo of the three named factory impulses, otherwise the tempo at which numSamples
// (counted at 48 kHz) last four beats, folded into 80..160 BPM.
float sourceTempoFor (const juce::File& file, int numSamples);
} // namespace impulse_loading

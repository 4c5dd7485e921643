/*
 * Generates test audio in memory, multichannel sines and sparse mono taps, and writes it to disk
 * as WAV or AIFF through a JUCE format writer, or as a wave file assembled byte by byte whose
 * header fields may disagree with the data after them. writeWav and writeAiff only pick the
 * format, and writeAudio does the writing for both. allFinite scans a buffer, such as a processed
 * result, for NaN or infinite samples.
 */
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <initializer_list>

// Impulse files written by the tests into a temporary folder.
namespace impulse_test_files
{
// Each channel's phase is shifted by 0.3 radians per channel index, so channels differ. level sets
// the peak.
inline juce::AudioBuffer<float> sine (int channels, int numSamples, double rate, double frequency, float level)
{
    juce::AudioBuffer<float> buffer (channels, numSamples);

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (
                ch, i,
                level * (float)std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / rate + 0.3 * ch));

    return buffer;
}

inline bool writeAudio (juce::AudioFormat& format, const juce::File& file, const juce::AudioBuffer<float>& audio,
                        double rate, int bits)
{
    // Any earlier file is removed first, because a JUCE file output stream writes after the
    // existing contents.
    file.deleteFile();
    auto stream = file.createOutputStream();

    if (stream == nullptr)
        return false;

    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), rate, (unsigned int)audio.getNumChannels(), bits, {}, 0));

    if (writer == nullptr)
        return false;

    // On success the writer owns the stream, so ownership is handed over only here. If the writer
    // could not be made, the unique_ptr still deletes the stream.
    stream.release();
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

inline bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits)
{
    juce::WavAudioFormat format;
    return writeAudio (format, file, audio, rate, bits);
}

inline bool writeAiff (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits)
{
    juce::AiffAudioFormat format;
    return writeAudio (format, file, audio, rate, bits);
}

// A PCM wave header written byte by byte, with whatever values a damaged file may carry,
// followed by dataBytes bytes of audio.
inline bool writeCraftedWav (const juce::File& file, int channels, int rate, int bits, juce::uint32 declaredDataSize,
                             int dataBytes)
{
    juce::MemoryOutputStream out;
    const auto blockAlign = (juce::uint16) (channels * bits / 8);
    out.write ("RIFF", 4);
    // 36 covers the 4-byte WAVE tag, the 24-byte fmt chunk and the 8-byte data header. This size
    // uses the real dataBytes, while the data chunk below carries declaredDataSize.
    out.writeInt ((int)(36 + (juce::uint32)dataBytes));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort ((short)channels);
    out.writeInt (rate);
    // Byte rate: at 48000 Hz with two channels of 16 bits, blockAlign is 4 and this field is
    // 192000.
    out.writeInt ((int)((juce::uint32)rate * blockAlign));
    out.writeShort ((short)blockAlign);
    out.writeShort ((short)bits);
    out.write ("data", 4);
    out.writeInt ((int)declaredDataSize);

    // The filler bytes stay within 0..127 and do not depend on the declared size.
    for (int i = 0; i < dataBytes; ++i)
        out.writeByte ((char)((i * 37) & 0x7f));

    return file.replaceWithData (out.getData(), out.getDataSize());
}

// Three taps at the given sample positions, one gain each, in a mono buffer.
inline juce::AudioBuffer<float> taps (int numSamples, std::initializer_list<std::pair<int, float>> positions)
{
    juce::AudioBuffer<float> buffer (1, numSamples);
    buffer.clear();

    // Positions must lie inside the buffer. A repeated position keeps the last gain given for it.
    for (const auto& [position, gain] : positions)
        buffer.setSample (0, position, gain);

    return buffer;
}
// Returns false at the first NaN or infinite sample. An empty buffer passes.
inline bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (!std::isfinite (buffer.getSample (ch, i)))
                return false;

    return true;
}
} // namespace impulse_test_files

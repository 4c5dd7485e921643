/*
 * Loads an impulse response file. The path must name a regular file with a WAV or AIFF extension,
 * pass the chunk inspection, and open through an uncompressed reader whose header passes the
 * sanity checks. readImpulseFile then bounds the length and reads up to maxReadChannels channels
 * block by block through ChannelSource. That source skips the holes of a sparse file and lets
 * FileFrames read many-channel WAV data itself. The result is then resampled to the target rate
 * and normalised to a peak of 1. resample, normalisePeak and sourceTempoFor work on buffers
 * already in memory or on the tempo a file is assumed to have.
 */
#include "ImpulseLoading.h"

#include "AudioFileCheck.h"
#include "AudioMath.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace impulse_loading
{
namespace
{
// True when the format claims any of the three uncompressed extensions.
bool formatIsUncompressed (juce::AudioFormat& format)
{
    for (const auto& extension : format.getFileExtensions())
        if (extension.equalsIgnoreCase (".wav") || extension.equalsIgnoreCase (".aif") ||
            extension.equalsIgnoreCase (".aiff"))
            return true;

    return false;
}

// Only the uncompressed formats are tried, the one named by the extension first, so that the
// file size bounds the sample count.
std::unique_ptr<juce::AudioFormatReader> createReader (juce::AudioFormatManager& formats, const juce::File& file,
                                                       const std::vector<juce::int64>& metadataChunks)
{
    juce::Array<juce::AudioFormat*> candidates;

    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        auto* format = formats.getKnownFormat (i);

        if (format == nullptr || !formatIsUncompressed (*format))
            continue;

        // Formats that accept the file go to the front and the others follow in their order, so
        // each is still tried if its header fits.
        if (format->canHandleFile (file))
            candidates.insert (0, format);
        else
            candidates.add (format);
    }

    for (auto* format : candidates)
    {
        // Opens a fresh stream for each attempt, because a failed attempt deletes the stream it
        // was given. If the file cannot be opened at all, no format is tried.
        auto stream = file.createInputStream();

        if (stream == nullptr)
            return nullptr;

        // The readers ask for a few kilobytes at a time; they never see the metadata.
        auto buffered = std::make_unique<juce::BufferedInputStream> (stream.release(), 1 << 16, true);
        auto hiding = std::make_unique<audio_file_check::MetadataHidingStream> (std::move (buffered), metadataChunks);

        // The reader takes ownership of the whole stream chain, and the true argument makes it
        // delete the chain if opening fails.
        if (auto* reader = format->createReaderFor (hiding.release(), true))
            return std::unique_ptr<juce::AudioFormatReader> (reader);
    }

    return nullptr;
}

// The sample sizes the uncompressed readers convert.
bool isReadableSampleSize (unsigned int bits) { return bits == 8 || bits == 16 || bits == 24 || bits == 32; }

bool headerIsSane (const juce::AudioFormatReader& reader)
{
    // A rate, channel count or sample size outside the limits the later reading code handles
    // rejects the file, and so does a negative length.
    return std::isfinite (reader.sampleRate) && reader.sampleRate >= minSampleRate &&
           reader.sampleRate <= maxSampleRate && reader.numChannels >= 1 &&
           reader.numChannels <= (unsigned int)maxFileChannels && isReadableSampleSize (reader.bitsPerSample) &&
           reader.lengthInSamples >= 0;
}

// The audio frames of a file read straight from its data: holes of a sparse file (nothing stored, reads as
// zeros) are never read, and a plain little-endian file with more than two channels has the bytes of the
// frames that hold data read in large chunks, with the channels kept taken out of them.
class FileFrames
{
public:
    FileFrames (const juce::File& file, juce::int64 audioOffset, const juce::AudioFormatReader& reader)
        : offset (audioOffset)
        , frameBytes ((juce::int64)reader.numChannels * reader.bitsPerSample / 8)
        , sampleBytes ((int)reader.bitsPerSample / 8)
        , floating (reader.usesFloatingPointData)
        , direct (reader.numChannels > (unsigned int)maxReadChannels && reader.getFormatName() == "WAV file" &&
                  (floating ? reader.bitsPerSample == 32 : true))
    {
        // Opens the file only when the audio offset is known and the frame size is non-zero.
        // Otherwise isHole is always false and readsDirectly is false, so everything goes through
        // the reader.
        if (offset >= 0 && frameBytes > 0)
            fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    }

    ~FileFrames()
    {
        if (fd >= 0)
            ::close (fd);
    }

    bool isHole (juce::int64 frame, int numFrames) const
    {
        if (fd < 0 || numFrames <= 0)
            return false;

        const auto start = offset + frame * frameBytes;
        const auto end = start + numFrames * frameBytes;
        errno = 0;
        // SEEK_DATA finds the next stored byte at or after start. The range is a hole when that
        // byte lies at or beyond its end, or when ENXIO reports that none follows. Any other
        // failure counts as data.
        const auto data = ::lseek (fd, (off_t)start, SEEK_DATA);
        return data >= end || (data < 0 && errno == ENXIO);
    }

    bool readsDirectly() const { return direct && fd >= 0; }

    // Frames frame..frame+numFrames-1 of the first channels, as the framework's reader converts them;
    // the frames of holes are left as they are (the caller clears them first).
    void read (float* const* destinations, int channels, juce::int64 frame, int numFrames)
    {
        const auto start = offset + frame * frameBytes;
        const auto end = start + numFrames * frameBytes;
        auto position = start;

        while (position < end)
        {
            errno = 0;
            const auto data = (juce::int64)::lseek (fd, (off_t)position, SEEK_DATA);

            // An error other than ENXIO means the hole map cannot be queried, so every frame is
            // read.
            if (data < 0 && errno != ENXIO)
            {
                // No hole map here: everything is read.
                readFrames (destinations, channels, frame, 0, numFrames);
                return;
            }

            // With no more data before end, the rest is hole and stays as the caller cleared it.
            if (data < 0 || data >= end)
                return;

            auto hole = (juce::int64)::lseek (fd, (off_t)data, SEEK_HOLE);
            hole = hole < 0 ? end : juce::jmin (hole, end);

            // first rounds down and last rounds up, so a frame that holds data on either edge is
            // read whole. With 18-byte frames from start 1000, data at 1090 and a hole at 2000,
            // frames 5 to 55 are read and the next search starts at frame 56.
            const auto first = (int)((data - start) / frameBytes);
            const auto last = (int)juce::jmin ((juce::int64)numFrames, (hole - start + frameBytes - 1) / frameBytes);
            readFrames (destinations, channels, frame, first, last);
            position = start + last * frameBytes;
        }
    }

private:
    void readFrames (float* const* destinations, int channels, juce::int64 frame, int first, int last)
    {
        // Reads chunks of about 1 MiB of whole frames, at least one frame each; 18-byte frames
        // give 58254 frames per read.
        const int chunkFrames = (int)juce::jmax ((juce::int64)1, (juce::int64)chunkBytes / frameBytes);
        scratch.resize ((size_t)(chunkFrames * frameBytes));

        for (int i = first; i < last; i += chunkFrames)
        {
            const int n = juce::jmin (chunkFrames, last - i);
            const auto bytes = (size_t)(n * frameBytes);
            // pread takes the offset itself, so the position left by the lseek calls does not
            // matter.
            const auto got = ::pread (fd, scratch.data(), bytes, (off_t)(offset + (frame + i) * frameBytes));

            // What the file does not hold reads as silence.
            if (got < (ssize_t)bytes)
                std::fill (scratch.begin() + juce::jmax ((ssize_t)0, got), scratch.begin() + (ssize_t)bytes, 0);

            // Each channel starts ch samples into the frame and steps one frame at a time;
            // channels after the ones kept are never converted.
            for (int ch = 0; ch < channels; ++ch)
                convert (scratch.data() + ch * sampleBytes, destinations[ch] + i, n);
        }
    }

    // The framework's conversion: left-justified 32-bit integers scaled by 1 / 0x7fffffff.
    void convert (const juce::uint8* source, float* destination, int n) const
    {
        constexpr float scale = 1.0f / (float)0x7fffffff;
        const auto stride = (size_t)frameBytes;

        for (int i = 0; i < n; ++i, source += stride)
        {
            juce::int32 value = 0;

            switch (sampleBytes)
            {
            case 1:
                // 8-bit samples are unsigned around 128. Each sample size is moved to the top
                // bits, so 16-bit 0x4000 becomes 0x40000000 and scales to about 0.5.
                value = (juce::int32) (((juce::uint32)source[0] - 128u) << 24);
                break;
            case 2:
                value = (juce::int32) ((juce::uint32)juce::ByteOrder::littleEndianShort (source) << 16);
                break;
            case 3:
                value = (juce::int32) ((juce::uint32)juce::ByteOrder::littleEndian24Bit (source) << 8);
                break;
            default:
                value = (juce::int32)juce::ByteOrder::littleEndianInt (source);
                break;
            }

            // For floating data, the 32 bits are the float itself, not an integer to scale.
            if (floating)
            {
                float sample;
                std::memcpy (&sample, &value, sizeof (sample));
                destination[i] = sample;
            }
            else
            {
                destination[i] = (float)value * scale;
            }
        }
    }

    static constexpr int chunkBytes = 1 << 20;
    const juce::int64 offset;
    const juce::int64 frameBytes;
    const int sampleBytes;
    const bool floating;
    const bool direct;
    std::vector<juce::uint8> scratch;
    int fd = -1;
};

// The first channels of a reader, with non-finite samples as 0 and silence after length: read block by
// block, so a file with many channels or a high rate never needs more than a block of its audio at once.
class ChannelSource : public juce::AudioSource
{
public:
    ChannelSource (juce::AudioFormatReader& r, int channelsToRead, int lengthToRead, FileFrames& fileFrames)
        : reader (r), channels (channelsToRead), length (lengthToRead), frames (fileFrames)
    {
    }

    void prepareToPlay (int, double) override {}
    void releaseResources() override {}

    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override
    {
        // n is the number of frames left before length, at most the block size. Past length, n is
        // 0 and the whole block is silence.
        const int n = juce::jlimit (0, info.numSamples, length - position);
        float* destinations[maxReadChannels]{};

        for (int ch = 0; ch < channels; ++ch)
            destinations[ch] = info.buffer->getWritePointer (ch, info.startSample);

        // A hole of a sparse file reads as zeros; it is not read.
        const bool hole = frames.isHole (position, n);
        // The direct path clears first because FileFrames::read leaves the holes inside the range
        // untouched.
        const bool direct = !hole && n > 0 && frames.readsDirectly();

        if (direct)
        {
            for (int ch = 0; ch < channels; ++ch)
                juce::FloatVectorOperations::clear (destinations[ch], n);

            frames.read (destinations, channels, position, n);
        }
        else if (n > 0 && !hole)
        {
            reader.read (destinations, channels, position, n);
        }

        // After a read, non-finite samples become 0 and the tail past n is cleared. After a hole,
        // clearing starts at 0, so the whole block is silence.
        for (int ch = 0; ch < channels; ++ch)
        {
            for (int i = 0; i < n && !hole; ++i)
                destinations[ch][i] = audiomath::zeroIfNonFinite (destinations[ch][i]);

            const int cleared = hole ? 0 : n;
            juce::FloatVectorOperations::clear (destinations[ch] + cleared, info.numSamples - cleared);
        }

        // position advances over a hole too, which keeps the file's timing.
        position += n;
    }

private:
    juce::AudioFormatReader& reader;
    const int channels;
    const int length;
    FileFrames& frames;
    int position = 0;
};

constexpr int readBlock = 1 << 16;

// numSamples frames of the reader's first channels at targetRate (round(n x target / file rate) samples),
// pulled block by block through the resampler when the rates differ.
juce::AudioBuffer<float> readConverted (juce::AudioFormatReader& reader, int channels, int numSamples,
                                        double targetRate, FileFrames& holes)
{
    const double fileRate = reader.sampleRate;
    ChannelSource source (reader, channels, numSamples, holes);

    // With the same rate, or nothing to read, blocks of 65536 go straight into the buffer without
    // a resampler.
    if (numSamples == 0 || juce::approximatelyEqual (fileRate, targetRate))
    {
        juce::AudioBuffer<float> buffer (channels, numSamples);

        for (int start = 0; start < numSamples; start += readBlock)
            source.getNextAudioBlock ({&buffer, start, juce::jmin (readBlock, numSamples - start)});

        return buffer;
    }

    // A ratio above 1 shortens the signal: a 96 kHz file of 96000 frames at a 48 kHz target gives
    // ratio 2 and 48000 samples. The length is at least 1.
    const double ratio = fileRate / targetRate;
    const double exactLength = (double)numSamples / ratio;
    const int length = exactLength > 1.0 ? (int)std::lround (exactLength) : 1;
    juce::AudioBuffer<float> buffer (channels, length);

    juce::ResamplingAudioSource resampler (&source, false, channels);
    resampler.setResamplingRatio (ratio);
    // The source pads with silence past numSamples, so the resampler reads zeros when it looks
    // ahead near the end.
    resampler.prepareToPlay (readBlock, fileRate);

    for (int start = 0; start < length; start += readBlock)
        resampler.getNextAudioBlock ({&buffer, start, juce::jmin (readBlock, length - start)});

    resampler.releaseResources();
    return buffer;
}

std::unique_ptr<juce::AudioFormatReader> openChecked (juce::AudioFormatManager& formats, const juce::File& file,
                                                      juce::int64& audioOffset)
{
    if (!isRegularFile (file) || !hasImpulseExtension (file))
        return nullptr;

    // The framework's readers trust the chunk sizes; a file whose chunks don't hold together is never
    // handed to them.
    juce::FileInputStream stream (file);

    if (!stream.openedOk())
        return nullptr;

    // audioOffset and metadataChunks come from this inspection; FileFrames uses the offset and the
    // hiding stream uses the chunks.
    const auto inspection = audio_file_check::inspect (stream);

    if (!inspection.wellFormed)
        return nullptr;

    auto reader = createReader (formats, file, inspection.metadataChunks);
    audioOffset = inspection.audioOffset;

    if (reader == nullptr || !headerIsSane (*reader))
        return nullptr;

    return reader;
}

struct KnownTempo
{
    const char* name;
    float bpm;
};

constexpr KnownTempo knownTempos[] = {
    {"Fall In 116bpm", 116.175f},
    {"Rolling Switches 79bpm", 78.8f},
    {"Ticking Tacking 100bpm", 100.0f},
};
} // namespace

bool hasImpulseExtension (const juce::File& file)
{
    const auto extension = file.getFileExtension().toLowerCase();
    return extension == ".wav" || extension == ".aif" || extension == ".aiff";
}

bool isRegularFile (const juce::File& file)
{
    std::error_code error;
    return std::filesystem::is_regular_file (std::filesystem::path (file.getFullPathName().toStdString()), error);
}

std::unique_ptr<juce::AudioFormatReader> openCheckedReader (juce::AudioFormatManager& formats, const juce::File& file)
{
    // Only readImpulseFile's FileFrames needs the offset; here it is discarded.
    juce::int64 audioOffset = -1;
    return openChecked (formats, file, audioOffset);
}

juce::int64 framesFileCanHold (const juce::AudioFormatReader& reader, juce::int64 fileBytes)
{
    // Counts the whole frames within fileBytes. Header bytes are included, so this is an upper
    // bound: a 1,000,044-byte stereo 16-bit file can hold 250011 frames. frameBytes is at least 1,
    // and a negative size counts as 0.
    const auto frameBytes = juce::jmax ((juce::int64)1, (juce::int64)reader.numChannels * reader.bitsPerSample / 8);
    return juce::jmax ((juce::int64)0, fileBytes) / frameBytes;
}

ReadResult readImpulseFile (juce::AudioFormatManager& formats, const juce::File& file, double targetRate)
{
    ReadResult result;

    // A path that is not a regular file returns with the result's initial status; any later
    // failure reports unreadable.
    if (!isRegularFile (file))
        return result;

    result.status = ReadStatus::unreadable;

    juce::int64 audioOffset = -1;
    const auto reader = openChecked (formats, file, audioOffset);

    if (reader == nullptr)
        return result;

    // The sample count is bounded by the header, by what the file can hold and by 60 s.
    const double fileRate = reader->sampleRate;
    // A header that claims more frames than the bytes can hold is cut to what they can hold.
    juce::int64 length = juce::jmin (reader->lengthInSamples, framesFileCanHold (*reader, file.getSize()));

    // Over maxSeconds, the length becomes round(maxSeconds × rate); for 60 s at 48 kHz that is
    // 2,880,000 frames.
    if ((float)length / (float)fileRate > maxSeconds)
        length = (juce::int64)std::llround ((double)maxSeconds * fileRate);

    // Reads at most maxReadChannels channels, the size of ChannelSource's pointer array.
    const int channels = juce::jmin (maxReadChannels, (int)reader->numChannels);
    const int numSamples = (int)length;
    FileFrames holes (file, audioOffset, *reader);
    auto buffer = readConverted (*reader, channels, numSamples, targetRate, holes);

    normalisePeak (buffer);

    result.status = ReadStatus::loaded;
    result.buffer = std::move (buffer);
    return result;
}

juce::AudioBuffer<float> resample (juce::AudioBuffer<float>& source, double fromRate, double toRate)
{
    const int channels = source.getNumChannels();
    const double ratio = fromRate / toRate;
    // Uses the same length rule as readConverted: 44100 samples from 44.1 kHz to 48 kHz give
    // 48000.
    const double exactLength = (double)source.getNumSamples() / ratio;
    const int length = exactLength > 1.0 ? (int)std::lround (exactLength) : 1;

    juce::AudioBuffer<float> result (channels, length);
    result.clear();

    if (channels == 0)
        return result;

    // Resamples the whole source in one block of length samples.
    juce::MemoryAudioSource memory (source, false, false);
    juce::ResamplingAudioSource resampler (&memory, false, channels);
    resampler.setResamplingRatio (ratio);
    resampler.prepareToPlay (length, fromRate);

    juce::AudioSourceChannelInfo info (&result, 0, length);
    resampler.getNextAudioBlock (info);
    resampler.releaseResources();
    return result;
}

void normalisePeak (juce::AudioBuffer<float>& buffer)
{
    // Leaves the buffer alone when it is cleared or empty, and also when every sample is zero.
    if (buffer.hasBeenCleared() || buffer.getNumSamples() == 0)
        return;

    float peak = 0.0f;

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        peak = juce::jmax (peak, buffer.getMagnitude (ch, 0, buffer.getNumSamples()));

    // A peak of 0.25 gives gain 4, so the loudest sample of any channel reaches 1.
    if (peak > 0.0f)
        buffer.applyGain (1.0f / peak);
}

float sourceTempoFor (const juce::File& file, int numSamples)
{
    const auto name = file.getFileNameWithoutExtension();

    // A few file names carry fixed tempos, matched without regard to case.
    for (const auto& known : knownTempos)
        if (name.equalsIgnoreCase (known.name))
            return known.bpm;

    if (numSamples < 2)
        return 120.0f;

    // Otherwise the file is taken as four beats at 48 kHz and folded by octaves into 80 to 160
    // bpm. 96000 samples (2 s) give 120; 48000 give 240, halved to 120; and 240000 give 48,
    // doubled to 96.
    auto tempo = 4.0f / (((float)numSamples / 48000.0f) / 60.0f);

    while (tempo > 160.0f)
        tempo *= 0.5f;

    while (tempo < 80.0f)
        tempo *= 2.0f;

    return tempo;
}
} // namespace impulse_loading

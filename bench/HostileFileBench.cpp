// Bounds of large impulse files, one figure per run so that the peak memory is the case's own:
//   HostileFileBench restore   restore of a host state naming an 8-channel 384 kHz float WAV that claims
//                              more than 60 s (a 2 GB sparse file): time of setStateInformation
//   HostileFileBench restore64 the same for a 60 s 64-channel 384 kHz float RF64 file (5.9 GB apparent), whose
//                              3 MB of stored audio is spread over the whole file
//   HostileFileBench render    16x tempo-sync render of a 60 s stereo impulse at 48 kHz: time, length and
//                              the process's peak memory
//   HostileFileBench render384 the same for size 200 % of a 60 s impulse on a 384 kHz host
//   HostileFileBench documents host states with unknown attributes, children, repeated parameters, a huge
//                              unknown value, and text or deleted elements between elements up to the cap:
//                              restore and save time, saved size, whether it reads back
#include "core/StateDocument.h"
#include "dsp/ROVUConvolution.h"
#include "processor/PluginProcessor.h"
#include "processor/StretcherThread.h"
#include "tests/ProcessorTestAccess.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
// ru_maxrss is a high-water mark in kilobytes, as Linux reports it, so dividing by 1024 gives
// megabytes and a before/after difference shows only how far a case raised the process's peak.
double peakMegabytes()
{
    rusage usage{};
    getrusage (RUSAGE_SELF, &usage);
    return (double)usage.ru_maxrss / 1024.0;
}

double millisecondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}

// A float wave header claiming the rest of a sparse file of totalBytes as audio.
bool writeSparseWav (const juce::File& file, int channels, int rate, juce::int64 totalBytes)
{
    juce::MemoryOutputStream out;
    // Four bytes per float sample: 8 channels make 32-byte frames, and 384000 frames a second make
    // 12288000 bytes a second.
    const auto frameBytes = channels * 4;
    out.write ("RIFF", 4);
    // The 44-byte header ends at the data chunk; for the 2 GB case (2147483648 bytes) this field
    // is 2147483640, which fits in 32 bits unsigned.
    out.writeInt ((int)(juce::uint32) (totalBytes - 8));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (3);
    out.writeShort ((short)channels);
    out.writeInt (rate);
    out.writeInt (rate * frameBytes);
    out.writeShort ((short)frameBytes);
    out.writeShort (32);
    out.write ("data", 4);
    // Data size of 2147483604 bytes, about 174.8 s at 12288000 bytes a second.
    out.writeInt ((int)(juce::uint32) (totalBytes - 44));

    if (!file.replaceWithData (out.getData(), out.getDataSize()))
        return false;

    // Extending the file with truncate leaves everything past the header as a hole, so the file
    // takes almost no disk space while reporting its full size.
    return truncate (file.getFullPathName().toRawUTF8(), (off_t)totalBytes) == 0;
}

// A 64-channel float RF64 header claiming 60 s at 384 kHz, with pieces of audio spread over the sparse rest.
bool writeSparseRf64 (const juce::File& file)
{
    constexpr int channels = 64, rate = 384000;
    // 60 s at 384 kHz is 23040000 frames of 256 bytes, 5898240000 bytes of data.
    constexpr juce::int64 frames = 60 * (juce::int64)rate, frameBytes = channels * 4;
    // Header of 80 bytes: the 12-byte RF64/WAVE start, the 36-byte ds64 chunk, the 24-byte fmt
    // chunk and the 8-byte data chunk header.
    constexpr juce::int64 dataBytes = frames * frameBytes, headerBytes = 12 + 36 + 24 + 8;
    juce::MemoryOutputStream out;
    out.write ("RF64", 4);
    // Under the RF64 convention, 32-bit size fields of -1 defer to the 64-bit sizes in the ds64
    // chunk that follows: total size less 8, data size, frame count, then an empty table.
    out.writeInt (-1);
    out.write ("WAVEds64", 8);
    out.writeInt (28);
    out.writeInt64 (headerBytes + dataBytes - 8);
    out.writeInt64 (dataBytes);
    out.writeInt64 (frames);
    out.writeInt (0);
    out.write ("fmt ", 4);
    out.writeInt (16);
    out.writeShort (3);
    out.writeShort ((short)channels);
    out.writeInt (rate);
    out.writeInt (rate * (int)frameBytes);
    out.writeShort ((short)frameBytes);
    out.writeShort (32);
    out.write ("data", 4);
    out.writeInt (-1);

    if (!file.replaceWithData (out.getData(), out.getDataSize()))
        return false;

    // Reopened as a stream so the audio pieces can be written at chosen offsets; setPosition
    // before each write makes the stream's starting position irrelevant.
    juce::FileOutputStream stream (file);

    if (!stream.openedOk())
        return false;

    // 30 pieces of 100 KB, one every 2 s.
    std::vector<float> piece (100 * 1024 / 4);

    for (size_t i = 0; i < piece.size(); ++i)
        piece[i] = 0.5f * std::sin (0.01f * (float)i);

    for (int k = 0; k < 30; ++k)
    {
        // Offsets step by 2 × 384000 × 256 = 196608000 bytes, 2 s of audio, so piece 29 starts at
        // 5701632080, inside the data; 30 pieces of 102400 bytes store about 3 MB.
        stream.setPosition (headerBytes + (juce::int64)k * 2 * rate * frameBytes);
        stream.write (piece.data(), piece.size() * sizeof (float));
    }

    stream.flush();
    // Sets the apparent size to 80 + 5898240000 bytes, filling the gaps between pieces with holes.
    return truncate (file.getFullPathName().toRawUTF8(), (off_t)(headerBytes + dataBytes)) == 0;
}

// Builds a state document from a fresh processor, points its impulse file name at the given file
// and times only setStateInformation, printing how many samples the processor kept.
int restoreFrom (const juce::File& file, const char* label)
{
    AmbrelAudioProcessor processor;
    auto document = SorvProcessorTestAccess::createStateDocument (processor);
    document->getChildByName ("ConvolutionSettings")->setAttribute ("impulseFileName", file.getFullPathName());
    juce::MemoryBlock state;
    statedoc::writeHostCarrier (*document, state);

    const double before = peakMegabytes();
    const auto start = std::chrono::steady_clock::now();
    processor.setStateInformation (state.getData(), (int)state.getSize());
    const double ms = millisecondsSince (start);

    std::printf ("restore of %s: %.0f ms, %d samples kept, peak memory +%.0f MB\n", label, ms,
                 processor.impulseBuffer.getNumSamples(), peakMegabytes() - before);
    return 0;
}

int restore64()
{
    const auto folder =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("sorv-bench", "");
    folder.createDirectory();
    const auto file = folder.getChildFile ("Sixty-four Channels.wav");

    if (!writeSparseRf64 (file))
    {
        std::printf ("could not write %s\n", file.getFullPathName().toRawUTF8());
        return 1;
    }

    // Once uncached, then cached.
    posix_fadvise (::open (file.getFullPathName().toRawUTF8(), O_RDONLY), 0, 0, POSIX_FADV_DONTNEED);
    // posix_fadvise drops the file's cached pages first, so the first restore reads from disk and
    // the second from the page cache.
    restoreFrom (file, "a 5.9 GB sparse 64-channel 384 kHz float RF64 (first)");
    restoreFrom (file, "a 5.9 GB sparse 64-channel 384 kHz float RF64 (again)");
    folder.deleteRecursively();
    return 0;
}

int restore()
{
    const auto folder =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("sorv-bench", "");
    folder.createDirectory();
    const auto file = folder.getChildFile ("Eight Channels.wav");

    // 2 << 30 is 2147483648 bytes.
    if (!writeSparseWav (file, 8, 384000, (juce::int64)2 << 30))
    {
        std::printf ("could not write %s\n", file.getFullPathName().toRawUTF8());
        return 1;
    }

    restoreFrom (file, "a 2 GB sparse 8-channel 384 kHz float WAV");
    folder.deleteRecursively();
    return 0;
}

int render (double rate, double ratio)
{
    // 2880000 samples at 48 kHz, 23040000 at 384 kHz.
    const int length = (int)(60.0 * rate);
    juce::AudioBuffer<float> impulse (2, length);
    juce::Random random (7);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            impulse.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * std::exp (-3.0f * (float)i / (float)length));

    std::mutex lock;
    ROVUConvolver engine;
    engine.prepare ({rate, 512, 2});

    const double before = peakMegabytes();
    // The peak is read before the thread is built so the printed figure can be compared with the
    // memory already in use.
    AmbrelAudioProcessor::StretcherThread thread (impulse, lock, &engine, (float)rate);
    thread.timeRatio = ratio;
    thread.stretchChanged = true;

    const auto start = std::chrono::steady_clock::now();
    thread.startThread();
    // A negative timeout waits until the render thread ends, so the time covers the whole render.
    thread.waitForThreadToExit (-1);
    const double ms = millisecondsSince (start);

    std::printf ("%gx render of a 60 s impulse at %.0f kHz: %.0f ms, %.1f s (%d samples) rendered, peak memory %.0f MB "
                 "(%.0f MB before)\n",
                 ratio, rate / 1000.0, ms, thread.stretchedBuffer.getNumSamples() / rate,
                 thread.stretchedBuffer.getNumSamples(), peakMegabytes(), before);
    return 0;
}

// Restore and save of host states with content the state does not define.
int documents()
{
    // sourceBpm of 77 is a marker: the last column reports whether it survives a restore, save and
    // second restore.
    AmbrelAudioProcessor reference;
    reference.convolutionSettings.sourceBpm = 77.0f;
    juce::MemoryBlock plainBlock;
    reference.getStateInformation (plainBlock);
    const auto plain = statedoc::readHostCarrier (plainBlock.getData(), (int)plainBlock.getSize())
                           ->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    // The first space follows the root's tag name, so text inserted there becomes the root's first
    // attributes.
    const auto nameEnd = plain.indexOfChar (' ');
    // The last "</" starts the root's closing tag, so text inserted there becomes the root's last
    // children.
    const auto childrenEnd = plain.lastIndexOf ("</");

    // Replaces each "#" with the index, so " u#=\"x\"" repeated 3 times gives " u0=\"x\" u1=\"x\"
    // u2=\"x\"", each name distinct.
    const auto numbered = [] (const char* pattern, int count)
    {
        juce::MemoryOutputStream out;

        for (int i = 0; i < count; ++i)
            out << juce::String (pattern).replace ("#", juce::String (i));

        return out.toString();
    };
    const auto withAttributes = [&] (const juce::String& extra)
    { return plain.substring (0, nameEnd) + extra + plain.substring (nameEnd); };
    const auto withChildren = [&] (const juce::String& extra)
    { return plain.substring (0, childrenEnd) + extra + plain.substring (childrenEnd); };
    // The unit repeated up to the host-state cap.
    const auto filled = [&] (const char* unit)
    {
        // The 9 bytes are the block's 4-byte magic, 4-byte length and closing zero byte written
        // below; the units fill whatever remains of the cap, so "<a/>" fits room / 4 times.
        const auto room = statedoc::maxHostStateBytes - 9 - (int)plain.getNumBytesAsUTF8();
        return withChildren (juce::String::repeatedString (unit, room / (int)std::strlen (unit)));
    };

    const std::pair<const char*, juce::String> cases[] = {
        {"plain state", plain},
        {"20000 unknown root attributes", withAttributes (numbered (" u#=\"x\"", 20000))},
        {"100000 unknown root attributes", withAttributes (numbered (" u#=\"x\"", 100000))},
        {"100000 unknown children", withChildren (numbered ("<U#/>", 100000))},
        {"100000 repeated PARAMs", withChildren (numbered ("<PARAM id=\"dryWetMix\" value=\"1\"/>", 100000))},
        {"attribute of 3.4 M '>'", withAttributes (" junk=\"" + juce::String::repeatedString (">", 3400000) + "\"")},
        {"4 MB of empty elements", filled ("<a/>")},
        {"4 MB of text between elements", filled ("<a/>x")},
        {"4 MB of repeated Resonances", filled ("<a/><Resonances/>")},
    };

    for (const auto& [name, text] : cases)
    {
        juce::MemoryBlock block;
        {
            // The inner scope ends the stream before the block is used, and a JUCE
            // MemoryOutputStream trims its external block to the bytes written when destroyed.
            juce::MemoryOutputStream out (block, false);
            out.writeInt ((int)statedoc::carrierMagic);
            out.writeInt ((int)text.getNumBytesAsUTF8());
            out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
            // The text is followed by one zero byte, which the 9 reserved in filled() account for.
            out.writeByte (0);
        }

        AmbrelAudioProcessor p;
        auto start = std::chrono::steady_clock::now();
        p.setStateInformation (block.getData(), (int)block.getSize());
        const auto restoreMs = millisecondsSince (start);

        juce::MemoryBlock saved;
        start = std::chrono::steady_clock::now();
        p.getStateInformation (saved);
        const auto saveMs = millisecondsSince (start);

        // A fresh processor reads the saved block back; the printed "yes" needs the marker from
        // the reference state.
        AmbrelAudioProcessor again;
        again.setStateInformation (saved.getData(), (int)saved.getSize());
        std::printf ("%-32s %8.2f MB in: restore %8.1f ms (ratio to 1 s %.3f), save %8.1f ms, %8.3f MB saved, "
                     "reads back: %s\n",
                     name, (double)block.getSize() / 1.0e6, restoreMs, restoreMs / 1000.0, saveMs,
                     (double)saved.getSize() / 1.0e6,
                     again.convolutionSettings.sourceBpm.load() == 77.0f ? "yes" : "no");
    }

    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    // One case per run, so the peak memory each prints belongs to that case alone.
    if (argc > 1 && std::strcmp (argv[1], "restore") == 0)
        return restore();

    if (argc > 1 && std::strcmp (argv[1], "restore64") == 0)
        return restore64();

    if (argc > 1 && std::strcmp (argv[1], "render") == 0)
        return render (48000.0, AmbrelAudioProcessor::StretcherThread::maxTimeRatio);

    if (argc > 1 && std::strcmp (argv[1], "render384") == 0)
        return render (384000.0, 2.0);

    if (argc > 1 && std::strcmp (argv[1], "documents") == 0)
        return documents();

    // Missing or unknown case names end here with exit code 2.
    std::printf ("usage: HostileFileBench restore|restore64|render|render384|documents\n");
    return 2;
}

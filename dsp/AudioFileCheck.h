#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

// A bounded walk over the chunks of a WAV (RIFF or RF64) or AIFF/AIFC image, run before the
// framework's readers see it: they trust chunk sizes (one loops forever on a LIST/adtl chunk that
// runs past the end of the file) and allocate what a metadata chunk claims.
namespace audio_file_check
{
// More chunks (sub-chunks included) than this are refused.
constexpr int maxChunks = 4096;
// Metadata chunks that the readers load into memory are refused above this size.
constexpr juce::uint32 maxMetadataBytes = 1 << 20;

// Larger audio data sizes (RF64) are refused.
constexpr juce::int64 maxDataBytes = (juce::int64)1 << 48;

struct Inspection
{
    bool wellFormed = false;
    // Where the ids of the chunks lie that the readers need not see: everything but the format, the
    // audio and their size chunks (labels, notes, broadcast fields, embedded XML, markers, comments).
    std::vector<juce::int64> metadataChunks;
    // Where the audio data the reader reads begins (-1 when there is none).
    juce::int64 audioOffset = -1;
};

// Walks the image; see isWellFormed.
Inspection inspect (juce::InputStream& stream);

// True when every chunk header and every chunk lies inside the stream (the audio data chunk may
// run past its end, as in a cut-off recording), the format's padding and sub-chunk rules hold and
// metadata chunks are of bounded size. Reads a few bytes per chunk.
bool isWellFormed (juce::InputStream& stream);

// The same for a file; false when it cannot be opened.
bool isWellFormed (const juce::File& file);

// A stream over source that shows the chunks at the given positions as "JUNK", which the readers skip
// unread: none of their metadata parsing (text conversions, XML, allocations of claimed sizes) runs.
class MetadataHidingStream : public juce::InputStream
{
public:
    MetadataHidingStream (std::unique_ptr<juce::InputStream> source, std::vector<juce::int64> chunkPositions);

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return source->isExhausted(); }
    int read (void* destination, int maxBytes) override;
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition (juce::int64 position) override { return source->setPosition (position); }

private:
    std::unique_ptr<juce::InputStream> source;
    std::vector<juce::int64> chunks;
};
} // namespace audio_file_check

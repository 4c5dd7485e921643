#pragma once

#include <juce_core/juce_core.h>

// A bounded walk over the chunks of a WAV (RIFF or RF64) or AIFF/AIFC image, run before the
// framework's readers see it: they trust chunk sizes (one loops forever on a LIST/adtl chunk that
// runs past the end of the file) and allocate what a metadata chunk claims.
namespace audio_file_check
{
// More chunks (sub-chunks included) than this are refused.
constexpr int maxChunks = 4096;
// Metadata chunks that the readers load into memory are refused above this size.
constexpr juce::uint32 maxMetadataBytes = 1 << 20;

// True when every chunk header and every chunk lies inside the stream (the audio data chunk may
// run past its end, as in a cut-off recording), the format's padding and sub-chunk rules hold and
// embedded XML is safe to parse. Reads at most a few bytes per chunk (and the embedded XML).
bool isWellFormed (juce::InputStream& stream);

// The same for a file; false when it cannot be opened.
bool isWellFormed (const juce::File& file);
} // namespace audio_file_check

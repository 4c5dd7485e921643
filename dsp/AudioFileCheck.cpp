/*
 * Walks the chunk list of a WAV, RF64 or AIFF/AIFC image and decides whether the readers may see
 * it, reading only chunk headers and the few fields that size what follows. Walker::check picks
 * the format from the first 12 bytes and runs checkWave or checkAiff. These bound each chunk by
 * the stream, apply per-kind size and sub-chunk rules, and count every chunk against maxChunks.
 * They also collect the header positions of metadata chunks and where the audio starts. inspect
 * hands those results on only for a well-formed image, and MetadataHidingStream rewrites the ids
 * at those positions to "JUNK" as bytes pass through it.
 */
#include "AudioFileCheck.h"

#include <algorithm>
#include <cstring>

namespace audio_file_check
{
namespace
{
using juce::int64;
using juce::uint32;
using juce::uint8;

uint32 le32 (const uint8* p) { return juce::ByteOrder::littleEndianInt (p); }
uint32 be32 (const uint8* p) { return juce::ByteOrder::bigEndianInt (p); }
juce::uint16 be16 (const uint8* p) { return juce::ByteOrder::bigEndianShort (p); }
juce::uint64 le64 (const uint8* p) { return juce::ByteOrder::littleEndianInt64 (p); }
// Compares exactly four bytes, so tag needs at least four characters; a tag such as "fmt " keeps
// its space.
bool is (const uint8* p, const char* tag) { return std::memcmp (p, tag, 4) == 0; }

class Walker
{
public:
    // The length is read once; a stream shorter than 12 bytes, or of negative length, fails check
    // at once.
    explicit Walker (juce::InputStream& s) : stream (s), size (s.getTotalLength()) {}

    // Positions of the 8-byte headers of the chunks to be shown as "JUNK", in walk order.
    std::vector<int64> hidden;
    // Body start of the last audio chunk walked; stays -1 when the walk meets none.
    int64 audioOffset = -1;

    bool check()
    {
        uint8 head[12];

        if (size < 12 || !bytesAt (0, head, 12))
            return false;

        if ((is (head, "RIFF") || is (head, "RF64")) && is (head + 8, "WAVE"))
            return checkWave (head);

        if (is (head, "FORM") && (is (head + 8, "AIFF") || is (head + 8, "AIFC")))
            return checkAiff (head);

        return false;
    }

private:
    juce::InputStream& stream;
    const int64 size;
    // Top-level chunks, the RF64 size chunk, adtl sub-chunks and marker or comment entries all
    // draw on this one budget.
    int chunks = 0;

    bool bytesAt (int64 position, void* destination, int count)
    {
        // Written as position > size - count so that position + count can't overflow: with size
        // 100 and count 8, position 92 passes and 93 fails.
        if (position < 0 || count < 0 || position > size - count || !stream.setPosition (position))
            return false;

        return stream.read (destination, count) == count;
    }

    // Increments before comparing, so the maxChunks-th call still passes and the next one fails.
    bool countChunk() { return ++chunks <= maxChunks; }

    // Metadata chunks are shown to the readers as chunks they skip unread; an empty one is left, since the
    // wave reader stops at an empty chunk it does not know.
    void hide (int64 position, uint32 length)
    {
        if (length > 0)
            hidden.push_back (position);
    }

    // The chunk's body lies inside the stream.
    bool inside (int64 body, int64 length) const { return body >= 0 && length >= 0 && body <= size - length; }

    //==========================================================================
    bool checkWave (const uint8* head)
    {
        const bool rf64 = is (head, "RF64");
        // The 32-bit RIFF size is widened before 8 is added, and the walk never goes past the real
        // length even when the header claims more.
        int64 end = juce::jmin (size, (int64)le32 (head + 4) + 8);
        int64 position = 12;
        int64 dataSize64 = 0;

        if (rf64)
        {
            // The reader needs "ds64" first; it carries the sizes the 32-bit fields can't.
            uint8 ds64[36];

            // The size chunk must sit right after the 12-byte header; its 36 bytes are the 8-byte
            // header plus the 28-byte minimum body.
            if (!bytesAt (12, ds64, 36) || !is (ds64, "ds64") || !countChunk())
                return false;

            const auto length = le32 (ds64 + 4);
            const auto riffSize = le64 (ds64 + 8);
            // A 64-bit size of 2^63 or more turns negative in this cast and is refused below.
            dataSize64 = (int64)le64 (ds64 + 16);

            // Sizes beyond any file would overflow the reader's arithmetic.
            if (length < 28 || !inside (20, length) || dataSize64 < 0 || dataSize64 > maxDataBytes)
                return false;

            // A RIFF size below the stream length ends the walk 8 bytes after it; any other value
            // ends it at the stream's end.
            end = riffSize < (juce::uint64)size ? (int64)riffSize + 8 : size;
            // The walk resumes after the size chunk and its pad byte: a 28-byte body puts the
            // first chunk at 48.
            position = 20 + (int64)length + (length & 1);
        }

        // Padding can move position one byte past the stream; the bound on size stops the loop
        // there without a read.
        while (position < juce::jmin (end, size))
        {
            uint8 header[8];

            // A few stray bytes at the end are no chunk.
            if (!bytesAt (position, header, 8))
                break;

            if (!countChunk())
                return false;

            const auto length = le32 (header + 4);
            const int64 body = position + 8;

            if (is (header, "data"))
            {
                // In RF64 a nonzero 64-bit data size replaces the 32-bit field.
                const int64 dataLength = rf64 && dataSize64 > 0 ? dataSize64 : (int64)length;
                // Set before the bounds test, so a cut-off recording still reports where its audio
                // begins; with several data chunks, the last one walked wins.
                audioOffset = body;

                // Cut-off audio is read as far as the file goes; nothing after it is looked at.
                if (!inside (body, dataLength))
                    break;

                position = body + dataLength + (dataLength & 1);
                continue;
            }

            if (!inside (body, length) || !checkWaveChunk (header, body, length))
                return false;

            // Every chunk but the format chunk is hidden, unknown kinds and LIST chunks included;
            // the data chunk never reaches here.
            if (!is (header, "fmt "))
                hide (position, length);

            position = body + (int64)length + (length & 1);
        }

        return true;
    }

    // Only the format chunk, LIST and the listed kinds have limits; any other kind passes on the
    // bounds test alone.
    bool checkWaveChunk (const uint8* header, int64 body, uint32 length)
    {
        if (is (header, "fmt "))
            return length >= 16 && length <= maxMetadataBytes;

        if (is (header, "LIST"))
            return checkList (body, length);

        // Chunks the reader loads whole into memory.
        for (const auto* tag : {"bext", "smpl", "inst", "INST", "cue ", "acid", "Trkn"})
            if (is (header, tag))
                return length <= maxMetadataBytes;

        return true;
    }

    bool checkList (int64 body, uint32 length)
    {
        uint8 type[4];

        if (length < 4 || length > maxMetadataBytes || !bytesAt (body, type, 4))
            return false;

        // The reader walks the list up to its padding byte, which must therefore be there.
        if (!inside (body, (int64)length + (length & 1)))
            return false;

        // Only "adtl" lists are walked further; other list types pass on their bounds and size
        // alone.
        if (!is (type, "adtl"))
            return true;

        const int64 end = body + length;

        for (int64 position = body + 4; position < end;)
        {
            uint8 header[12];

            // Each sub-chunk needs a whole 8-byte header before the list's end, not merely before
            // the stream's end.
            if (end - position < 8 || !bytesAt (position, header, 8) || !countChunk())
                return false;

            const auto subLength = le32 (header + 4);
            const int64 subBody = position + 8;

            // Compared as unsigned 64-bit, so a length near 2^32 can't wrap; the sub-chunk body
            // must end at or before the list's end.
            if (subLength > (juce::uint64) (end - subBody))
                return false;

            // Labels and notes start with a cue identifier, text regions with 20 bytes of fields.
            if ((is (header, "labl") || is (header, "note")) && subLength < 4)
                return false;

            if (is (header, "ltxt") && subLength < 20)
                return false;

            // The last sub-chunk's pad byte may lie past the list end; position then reaches end +
            // 1 and the loop stops.
            position = subBody + (int64)subLength + (subLength & 1);
        }

        return true;
    }

    //==========================================================================
    bool checkAiff (const uint8* head)
    {
        const auto formSize = (juce::int32)be32 (head + 4);
        const int64 end = juce::jmin (size, (int64)formSize + 8);

        for (int64 position = 12; position < end;)
        {
            uint8 header[8];

            if (!bytesAt (position, header, 8))
                break;

            if (!countChunk())
                return false;

            const auto length = be32 (header + 4);
            const int64 body = position + 8;

            if (is (header, "SSND"))
            {
                uint8 offset[4];

                // The sound data starts with a 4-byte offset and a 4-byte block size, hence at
                // least 8 bytes; the audio begins offset bytes after them, and that start must lie
                // inside the stream.
                if (length < 8 || !bytesAt (body, offset, 4) || !inside (body + 8, (int64)be32 (offset)))
                    return false;

                // An SSND header at 100 with offset 0 gives 116.
                audioOffset = body + 8 + (int64)be32 (offset);

                // Cut-off audio is read as far as the file goes; nothing after it is looked at.
                if (!inside (body, length))
                    break;
            }
            else if (!inside (body, length) || !checkAiffChunk (header, body, length))
            {
                return false;
            }
            else if (!is (header, "COMM") && !is (header, "FVER"))
            {
                // COMM, FVER and SSND stay visible; every other chunk, unknown kinds included, is
                // hidden.
                hide (position, length);
            }

            const int64 chunkEnd = body + (int64)length;
            // Pads to an even file offset; since the walk starts at 12 and headers are 8 bytes,
            // this is the same as padding odd lengths.
            position = chunkEnd + (chunkEnd & 1);
        }

        return true;
    }

    bool checkAiffChunk (const uint8* header, int64 body, uint32 length)
    {
        if (is (header, "COMM"))
            return length >= 18 && length <= maxMetadataBytes;

        if (is (header, "MARK") || is (header, "COMT"))
            return length <= maxMetadataBytes && checkAiffEntries (is (header, "MARK"), body, length);

        if (is (header, "cate"))
            return length >= 4 && length <= maxMetadataBytes;

        if (is (header, "INST") || is (header, "basc"))
            return length <= maxMetadataBytes;

        return true;
    }

    // Markers and comments: a count, then entries that must all end inside the chunk.
    bool checkAiffEntries (bool markers, int64 body, uint32 length)
    {
        uint8 count[2];

        // A chunk too short for its count is refused; a count of 0 passes with no entries read.
        if (length < 2 || !bytesAt (body, count, 2))
            return false;

        const int64 end = body + length;
        int64 position = body + 2;

        // Up to 65535 entries, each drawn from the maxChunks budget, so a huge count stops once
        // the budget runs out.
        for (int i = 0; i < (int)be16 (count); ++i)
        {
            if (!countChunk())
                return false;

            if (markers)
            {
                // Identifier, position, then a Pascal string padded to an even length.
                uint8 entry[7];

                if (!bytesAt (position, entry, 7))
                    return false;

                const int text = entry[6];
                // A Pascal string is a length byte plus text, padded to an even total: text 3
                // takes 7 + 3 = 10 bytes, text 4 takes 7 + 4 + 1 = 12.
                position += 7 + text + ((text & 1) == 0 ? 1 : 0);
            }
            else
            {
                // Time stamp, marker, text length, then the text padded to an even length.
                uint8 entry[8];

                if (!bytesAt (position, entry, 8))
                    return false;

                const int text = be16 (entry + 6);
                // Text 5 takes 8 + 5 + 1 = 14 bytes.
                position += 8 + text + (text & 1);
            }

            // An entry whose header or text runs past the chunk end fails here, after its header
            // was read from the stream.
            if (position > end)
                return false;
        }

        return true;
    }
};
} // namespace

Inspection inspect (juce::InputStream& stream)
{
    Walker walker (stream);
    Inspection result;
    result.wellFormed = walker.check();

    // Results leave the walker only for a well-formed image; otherwise the list stays empty and
    // audioOffset stays -1.
    if (result.wellFormed)
    {
        result.metadataChunks = std::move (walker.hidden);
        result.audioOffset = walker.audioOffset;
    }

    return result;
}

bool isWellFormed (juce::InputStream& stream) { return inspect (stream).wellFormed; }

bool isWellFormed (const juce::File& file)
{
    juce::FileInputStream stream (file);
    // False when the file can't be opened, before any byte is looked at.
    return stream.openedOk() && isWellFormed (stream);
}

MetadataHidingStream::MetadataHidingStream (std::unique_ptr<juce::InputStream> sourceToUse,
                                            std::vector<juce::int64> chunkPositions)
    : source (std::move (sourceToUse)), chunks (std::move (chunkPositions))
{
    // Sorted so that read can find the first relevant position by binary search; duplicates just
    // rewrite the same bytes.
    std::sort (chunks.begin(), chunks.end());
}

int MetadataHidingStream::read (void* destination, int maxBytes)
{
    // Taken before the read, since the source moves past the bytes it returns.
    const auto start = source->getPosition();
    const int got = source->read (destination, maxBytes);
    auto* bytes = static_cast<char*> (destination);

    // Starts 3 bytes early so that an id beginning before this read but ending inside it is still
    // masked: an id at 100 and a read from 102 turn bytes 0 and 1 into "NK".
    for (auto it = std::lower_bound (chunks.begin(), chunks.end(), start - 3); it != chunks.end() && *it < start + got;
         ++it)
        for (int k = 0; k < 4; ++k)
            if (const auto at = *it + k - start; at >= 0 && at < got)
                bytes[at] = "JUNK"[k];

    return got;
}
} // namespace audio_file_check

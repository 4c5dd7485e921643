/*
 * Turns the processor's state into an XML document and back again. Writers append three section
 * elements: convolution settings, chain order and resonances. Each take function reads its section
 * by tag, ignoring case, deletes every child with that tag, and makeSafe then clamps the values it
 * read into the editor's ranges. makeParametersSafe rebuilds the rest of the document as PARAM
 * children only and wipes every root attribute and every other child, so sections and root
 * attributes must be taken before it runs. Host data travels in a carrier made of a magic number,
 * a length, the text and a zero byte, and impulse path texts are resolved against the factory
 * folder.
 */
#include "StateDocument.h"

#include "../dsp/ImpulseLoading.h"
#include "EffectOrder.h"
#include "XmlGuard.h"

#include <cmath>
#include <filesystem>
#include <unordered_map>
#include <vector>

namespace statedoc
{
namespace
{
// Written exactly as spelled; readers match them with letter case ignored.
const char* const convolutionTag = "ConvolutionSettings";
const char* const effectOrderTag = "effectOrderSettings";
const char* const resonancesTag = "Resonances";

// Defaults and editor ranges of the convolution settings and section amounts.
constexpr float defaultSourceBpm = 120.0f, minSourceBpm = 25.0f, maxSourceBpm = 500.0f;
// These are double, unlike the others, because safeValue needs all its arguments of one type and
// size and pitch are held as double.
constexpr double minSize = 0.5, maxSize = 2.0, maxPitch = 12.0;
constexpr float defaultPreDelayFree = 25.0f, maxPreDelayFree = 250.0f;
constexpr float maxResonanceDamping = 2.0f, maxStereoWidth = 2.0f, maxGainDb = 12.0f;
constexpr float minResonanceFreq = 2.0f, maxResonanceFreq = 96000.0f;
constexpr float uiMinRatio = 0.5f, uiMaxRatio = 2.0f;
// Longest parameter value text kept as it stands.
constexpr int maxNumberLength = 32;

// indexed ("Slot_", 3) gives "Slot_3": the attribute names of the per-slot and per-resonance
// values.
juce::String indexed (const char* prefix, int index) { return prefix + juce::String (index); }

// The first child of that tag, letter case ignored.
const juce::XmlElement* findChild (const juce::XmlElement& document, const char* tag)
{
    for (auto* child : document.getChildIterator())
        if (child->getTagName().equalsIgnoreCase (tag))
            return child;

    return nullptr;
}

// Deletes the children for which remove is true in one pass. The framework's removal finds a child by walking
// the list from its head, so removing many one by one costs the square of their number; unlinking the first
// child and putting children back at the front cost the same for any length.
template <typename Predicate>
void deleteChildrenWhere (juce::XmlElement& element, Predicate remove)
{
    // The children that survive, in the order they were unlinked.
    std::vector<juce::XmlElement*> kept;

    while (auto* first = element.getFirstChildElement())
    {
        // False unlinks the child without deleting it, so it can still be tested here and then
        // either kept or deleted.
        element.removeChildElement (first, false);

        if (remove (*first))
            delete first;
        else
            kept.push_back (first);
    }

    // Prepending from the last kept child to the first restores the original order: with A and C
    // kept, C goes in first and A then goes ahead of it.
    for (auto it = kept.rbegin(); it != kept.rend(); ++it)
        element.prependChildElement (*it);
}

void deleteChildren (juce::XmlElement& document, const char* tag)
{
    deleteChildrenWhere (document,
                         [tag] (const juce::XmlElement& child) { return child.getTagName().equalsIgnoreCase (tag); });
}

template <typename T>
T finiteOr (T value, T fallback) noexcept
{
    return std::isfinite (value) ? value : fallback;
}

template <typename T>
T safeValue (T value, T fallback, T low, T high) noexcept
{
    // A non-finite value becomes the fallback before clamping, so NaN or infinity gives the
    // default rather than a range end: safeValue (NaN, 120, 25, 500) is 120, while safeValue (600,
    // 120, 25, 500) is 500.
    return juce::jlimit (low, high, finiteOr (value, fallback));
}

// Each index adds 2400 Hz: index 0 gives 2400 Hz and index 1 gives 4800 Hz.
float defaultResonanceFreq (int index) noexcept { return (float)(index + 1) * 48000.0f / 20.0f; }

std::filesystem::path normalisedPath (const juce::File& file)
{
    // lexically_normal folds "." and ".." by text alone, without touching the disk, so links are
    // never resolved.
    return std::filesystem::path (file.getFullPathName().toStdString()).lexically_normal();
}

juce::String lastComponent (const juce::String& text) { return text.fromLastOccurrenceOf ("/", false, false); }

juce::String beforeLastComponent (const juce::String& text) { return text.upToLastOccurrenceOf ("/", false, false); }

// The file named by the last three components of text below the factory folder.
juce::File factoryCandidate (const juce::String& text, const juce::File& factoryImpulseFolder)
{
    // For "/a/Factory/Bank/Type/x.wav" this gives name "x.wav", type "Type" and bank "Bank", so
    // the candidate is the folder's Bank/Type/x.wav.
    const auto name = lastComponent (text);
    const auto rest = beforeLastComponent (text);
    const auto type = lastComponent (rest);
    const auto bank = lastComponent (beforeLastComponent (rest));

    auto candidate = factoryImpulseFolder;

    // Empty components are skipped; a text ending in '/' has an empty name.
    for (const auto& component : {bank, type, name})
        if (component.isNotEmpty())
            candidate = candidate.getChildFile (component);

    return candidate;
}

// A factory file that exists (anything but a folder) and lies inside the factory folder.
std::optional<ImpulseLocation> locateFactoryFile (const juce::File& candidate, const juce::File& factoryImpulseFolder)
{
    // Containment is tested before existence, so a candidate whose components lead out of the
    // folder is refused even when it exists.
    if (!isInsideFolder (candidate, factoryImpulseFolder) || !candidate.existsAsFile())
        return {};

    // The path recorded is the candidate's full path, not the saved text; openable is false for a
    // file without an impulse extension.
    return ImpulseLocation{candidate.getFullPathName(), candidate, isOpenableImpulseFile (candidate)};
}
// A decimal number as written by a program: optional sign, digits with an optional point, an
// optional exponent, nothing else.
bool isPlainNumber (const juce::String& text)
{
    auto p = text.getCharPointer();
    const auto digits = [&p]
    {
        int count = 0;

        for (; juce::CharacterFunctions::isDigit (*p); ++p)
            ++count;

        return count;
    };

    if (*p == '-' || *p == '+')
        ++p;

    // Digits before and after the point count together, so "5." and ".5" pass, while ".", "",
    // "inf" and "nan" fail.
    int mantissa = digits();

    if (*p == '.')
    {
        ++p;
        mantissa += digits();
    }

    if (mantissa == 0)
        return false;

    // An exponent needs at least one digit, so "1e" and "1e+" fail.
    if (*p == 'e' || *p == 'E')
    {
        ++p;

        if (*p == '-' || *p == '+')
            ++p;

        if (digits() == 0)
            return false;
    }

    // Anything left over fails, such as a trailing space or the "x" of "0x10".
    return p.isEmpty();
}

// The whole characters of a path text that fit in maxImpulsePathBytes, so what is recorded and
// saved again stays small.
juce::String clippedPath (const juce::String& text)
{
    const auto start = text.getCharPointer();
    auto end = start;

    // end trails next by one character, so end stops at the last whole character that ends within
    // the limit. Were the limit 4 bytes, "abc" followed by a two-byte character keeps only "abc".
    for (auto next = end; !next.isEmpty(); end = next)
        if ((size_t)((++next).getAddress() - start.getAddress()) > (size_t)maxImpulsePathBytes)
            break;

    return juce::String (start, end);
}

// The value of an element's last attribute of that name (the first on elements with very many
// attributes, whose attributes are only reached one by one from the first).
std::optional<juce::String> lastAttribute (const juce::XmlElement& element, const char* name)
{
    const auto count = element.getNumAttributes();

    // Past 256 attributes an indexed scan would cost the square of the count, so the first match
    // is taken instead.
    if (count > 256)
        return element.hasAttribute (name) ? std::optional (element.getStringAttribute (name)) : std::nullopt;

    std::optional<juce::String> value;

    // Later matches overwrite earlier ones, so the last match wins; names are compared with letter
    // case kept, unlike the section tags.
    for (int i = 0; i < count; ++i)
        if (element.getAttributeName (i) == name)
            value = element.getAttributeValue (i);

    return value;
}
} // namespace

//==============================================================================
void addConvolutionSettings (juce::XmlElement& document, const ConvolutionValues& v)
{
    // Flags are written as 1 and 0 and floats are widened to double; takeConvolutionSettings reads
    // these same names back.
    auto* e = document.createNewChildElement (convolutionTag);
    e->setAttribute ("impulseFileName", v.impulseFileName);
    e->setAttribute ("bpmSync", v.bpmSync ? 1 : 0);
    e->setAttribute ("reverse", v.reverse ? 1 : 0);
    e->setAttribute ("sourceBpm", (double)v.sourceBpm);
    e->setAttribute ("size", v.size);
    e->setAttribute ("pitch", v.pitch);
    e->setAttribute ("start", (double)v.start);
    e->setAttribute ("end", (double)v.end);
    e->setAttribute ("fadeIn", (double)v.fadeIn);
    e->setAttribute ("fadeOut", (double)v.fadeOut);
    e->setAttribute ("preDelay", v.preDelay);
    e->setAttribute ("preDelayFree", (double)v.preDelayFree);
    e->setAttribute ("convDiffusionAmt", (double)v.diffusion);
    e->setAttribute ("resoDampAmount", (double)v.resonanceDamping);
    e->setAttribute ("convLushAmount", (double)v.lush);
    e->setAttribute ("convStereoWidth", (double)v.stereoWidth);
    e->setAttribute ("convStereoWidthLow", (double)v.stereoWidthLow);
    e->setAttribute ("convGain", (double)v.gain);
}

void addEffectOrder (juce::XmlElement& document, const EffectOrder& order)
{
    // One attribute per slot, Slot_0 to Slot_6, for the seven effect types.
    auto* e = document.createNewChildElement (effectOrderTag);

    for (int i = 0; i < numEffectTypes; ++i)
        e->setAttribute (indexed ("Slot_", i), order[(size_t)i]);
}

void addResonances (juce::XmlElement& document, const ResonanceValues& v)
{
    auto* e = document.createNewChildElement (resonancesTag);

    // Three attributes per resonance: Freq_i, Gain_i and Bypass_i.
    for (int i = 0; i < numResonances; ++i)
    {
        e->setAttribute (indexed ("Freq_", i), (double)v.freq[(size_t)i]);
        e->setAttribute (indexed ("Gain_", i), (double)v.gain[(size_t)i]);
        e->setAttribute (indexed ("Bypass_", i), v.bypass[(size_t)i] ? 1 : 0);
    }
}

//==============================================================================
std::optional<ConvolutionValues> takeConvolutionSettings (juce::XmlElement& document)
{
    // Only the first matching child is read, but deleteChildren below removes every child with
    // that tag, so duplicates never reach later readers.
    const auto* e = findChild (document, convolutionTag);

    if (e == nullptr)
        return {};

    ConvolutionValues v;
    v.impulseFileName = e->getStringAttribute ("impulseFileName");
    v.bpmSync = e->getBoolAttribute ("bpmSync");
    v.reverse = e->getBoolAttribute ("reverse");
    // A missing attribute reads as 0, and makeSafe clamps that 0 to 25 rather than giving the
    // default of 120.
    v.sourceBpm = (float)e->getDoubleAttribute ("sourceBpm");
    v.size = e->getDoubleAttribute ("size");
    v.pitch = e->getDoubleAttribute ("pitch");
    v.start = (float)e->getDoubleAttribute ("start");
    v.end = (float)e->getDoubleAttribute ("end");
    v.fadeIn = (float)e->getDoubleAttribute ("fadeIn");
    v.fadeOut = (float)e->getDoubleAttribute ("fadeOut");
    v.preDelay = e->getIntAttribute ("preDelay");
    // Older documents carry the free pre-delay under "fadeOutFree".
    v.preDelayFree = (float)(e->hasAttribute ("preDelayFree") ? e->getDoubleAttribute ("preDelayFree")
                                                              : e->getDoubleAttribute ("fadeOutFree"));
    v.diffusion = (float)e->getDoubleAttribute ("convDiffusionAmt");
    v.resonanceDamping = (float)e->getDoubleAttribute ("resoDampAmount");
    v.lush = (float)e->getDoubleAttribute ("convLushAmount");
    v.stereoWidth = (float)e->getDoubleAttribute ("convStereoWidth");
    v.stereoWidthLow = (float)e->getDoubleAttribute ("convStereoWidthLow");
    v.gain = (float)e->getDoubleAttribute ("convGain");

    // This deletes the element e points into, so every value must be copied out before this line.
    deleteChildren (document, convolutionTag);
    return v;
}

std::optional<EffectOrder> takeEffectOrder (juce::XmlElement& document)
{
    const auto* e = findChild (document, effectOrderTag);

    if (e == nullptr)
        return {};

    // Missing slots read as 0; makeSafe hands the whole order to effectorder::makeValid.
    EffectOrder order{};

    for (int i = 0; i < numEffectTypes; ++i)
        order[(size_t)i] = e->getIntAttribute (indexed ("Slot_", i));

    deleteChildren (document, effectOrderTag);
    return order;
}

std::optional<ResonanceValues> takeResonances (juce::XmlElement& document)
{
    const auto* e = findChild (document, resonancesTag);

    if (e == nullptr)
        return {};

    ResonanceValues v;

    for (int i = 0; i < numResonances; ++i)
    {
        // A missing frequency reads as 0 Hz, which makeSafe lifts to the 2 Hz floor, not to the
        // per-index default.
        v.freq[(size_t)i] = (float)e->getDoubleAttribute (indexed ("Freq_", i));
        v.gain[(size_t)i] = (float)e->getDoubleAttribute (indexed ("Gain_", i));
        v.bypass[(size_t)i] = e->getBoolAttribute (indexed ("Bypass_", i));
    }

    deleteChildren (document, resonancesTag);
    return v;
}

bool readFlag (const juce::String& text)
{
    // Only the first non-blank character counts: "true", "Yes", "1" and "10" read as true, while
    // "0", "2", "false" and "" read as false.
    const auto first = text.trimStart()[0];
    return first == '1' || first == 't' || first == 'T' || first == 'y' || first == 'Y';
}

std::optional<juce::String> takeAttribute (juce::XmlElement& document, const char* name)
{
    if (!document.hasAttribute (name))
        return {};

    // Reading removes the attribute, so a second call with the same name finds nothing.
    auto value = document.getStringAttribute (name);
    document.removeAttribute (name);
    return value;
}

//==============================================================================
void makeSafe (ConvolutionValues& v)
{
    // Each value is made finite, taking its default for NaN or infinity, and then clamped; for
    // example, size 5 becomes 2 and pitch -20 becomes -12.
    v.sourceBpm = safeValue (v.sourceBpm, defaultSourceBpm, minSourceBpm, maxSourceBpm);
    v.size = safeValue (v.size, 1.0, minSize, maxSize);
    v.pitch = safeValue (v.pitch, 0.0, -maxPitch, maxPitch);
    v.start = safeValue (v.start, 0.0f, 0.0f, 1.0f);
    v.end = safeValue (v.end, 1.0f, 0.0f, 1.0f);

    // A segment that is empty or runs backwards becomes the whole impulse.
    if (v.start >= v.end)
    {
        v.start = 0.0f;
        v.end = 1.0f;
    }

    v.fadeIn = safeValue (v.fadeIn, 0.0f, 0.0f, 1.0f);
    v.fadeOut = safeValue (v.fadeOut, 0.0f, 0.0f, 1.0f);
    // An index into preDelayRateLabel, from 0 ("off") to 14.
    v.preDelay = juce::jlimit (0, preDelayRateLabel.size() - 1, v.preDelay);
    v.preDelayFree = safeValue (v.preDelayFree, defaultPreDelayFree, 0.0f, maxPreDelayFree);
    v.diffusion = safeValue (v.diffusion, 0.0f, 0.0f, 1.0f);
    v.resonanceDamping = safeValue (v.resonanceDamping, 0.0f, 0.0f, maxResonanceDamping);
    v.lush = safeValue (v.lush, 0.0f, 0.0f, 1.0f);
    v.stereoWidth = safeValue (v.stereoWidth, 1.0f, 0.0f, maxStereoWidth);
    v.stereoWidthLow = safeValue (v.stereoWidthLow, 1.0f, 0.0f, maxStereoWidth);
    v.gain = safeValue (v.gain, 0.0f, -maxGainDb, maxGainDb);
}

void makeSafe (ResonanceValues& v)
{
    for (int i = 0; i < numResonances; ++i)
    {
        // A non-finite frequency takes its per-index default; a finite one outside the range is
        // clamped to between 2 Hz and 96 kHz.
        v.freq[(size_t)i] = safeValue (v.freq[(size_t)i], defaultResonanceFreq (i), minResonanceFreq, maxResonanceFreq);
        // Gain here is an amount from 0 to 1, and 1 when the value is not finite.
        v.gain[(size_t)i] = safeValue (v.gain[(size_t)i], 1.0f, 0.0f, 1.0f);
    }
}

void makeSafe (EffectOrder& order) { effectorder::makeValid (order.data()); }

// An index into reverbNames, from 0 to 6.
int limitReverbIndex (int index) { return juce::jlimit (0, reverbNames.size() - 1, index); }

float safeUiSizeRatio (double ratio)
{
    // NaN or infinity gives 1; any other value is held between 0.5 and 2, so 3 gives 2.
    return std::isfinite (ratio) ? juce::jlimit (uiMinRatio, uiMaxRatio, (float)ratio) : 1.0f;
}

// Clamped to the numEffectTypes indices, 0 to 6.
int safeUiPage (int page) { return juce::jlimit (0, numEffectTypes - 1, page); }

void makeParametersSafe (juce::XmlElement& document, const juce::AudioProcessor& processor)
{
    std::vector<const juce::RangedAudioParameter*> parameters;
    std::unordered_map<juce::String, size_t> indexOf;

    // Only ranged parameters are indexed; children naming any other ID match nothing and are
    // dropped by the rebuild below.
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (p))
            indexOf.emplace (ranged->getParameterID(), parameters.size()), parameters.push_back (ranged);

    // The value tree takes the last child naming a parameter, whatever its tag, and an element's
    // last attribute of a name. The parameters keep the place they first appear at, so a state read
    // back writes the same document.
    std::vector<std::optional<juce::String>> values (parameters.size());
    std::vector<bool> named (parameters.size(), false);
    std::vector<size_t> order;

    for (auto* child : document.getChildIterator())
    {
        // Children with no id attribute or an unknown ID are skipped and so disappear from the
        // rebuilt document.
        const auto id = lastAttribute (*child, "id");
        const auto found = id ? indexOf.find (*id) : indexOf.end();

        if (found != indexOf.end())
        {
            // Only the first appearance of a parameter adds it to order, but values keeps the
            // latest child's value. Children a, b, a (value 3) give the order a, b, with a holding
            // 3; a later child without a value clears an earlier one.
            if (!named[found->second])
                order.push_back (found->second);

            named[found->second] = true;
            values[found->second] = lastAttribute (*child, "value");
        }
    }

    // The document is rebuilt from scratch, holding nothing but PARAM children with an id and,
    // where one was given, a value.
    document.removeAllAttributes();
    document.deleteAllChildElements();

    for (const auto i : order)
    {
        auto* param = document.createNewChildElement ("PARAM");
        param->setAttribute ("id", parameters[i]->getParameterID());

        // Without a value the parameter takes its default, as before.
        if (!values[i])
            continue;

        const auto& range = parameters[i]->getNormalisableRange();
        const auto& text = *values[i];
        // getDoubleValue reads whatever it can, so "abc" gives 0. A non-finite result falls back
        // to the parameter's default mapped out of 0 to 1, and the result is then clamped to the
        // range; with a range of 0 to 10, "15" is written as 10.
        const auto value = text.getDoubleValue();
        const auto fallback = (double)range.convertFrom0to1 (parameters[i]->getDefaultValue());
        const auto safe = juce::jlimit ((double)range.start, (double)range.end, finiteOr (value, fallback));

        // Texts that only read as a number ("abc", "0x10", "") or run long are written as that number.
        if (safe != value || text.length() > maxNumberLength || !isPlainNumber (text))
            param->setAttribute ("value", safe);
        else
            param->setAttribute ("value", text);
    }
}

//==============================================================================
namespace
{
// Deletes this element's text children first, then descends into each element child that remains,
// at every depth.
void removeTextElements (juce::XmlElement& element)
{
    deleteChildrenWhere (element, [] (const juce::XmlElement& child) { return child.isTextElement(); });

    for (auto* child : element.getChildIterator())
        removeTextElements (*child);
}
} // namespace

std::unique_ptr<juce::XmlElement> parseDocument (const juce::String& text)
{
    // A text whose last non-blank character is not '>' cannot end with a tag, so it is refused
    // before any scan or parse.
    if (!text.trimEnd().endsWithChar ('>'))
        return {};

    // The root attributes a state or a preset reads.
    const auto kept =
        xmlguard::keepBoundedNames (text.toRawUTF8(),
                                    {"reverbImpulseIndex", "lastPreset", "wasLastPresetFactory", "uiSizeRatio",
                                     "uiPage", "pluginID", "factoryContent", "presetName", "pluginVersion"},
                                    xmlguard::CharacterData::leftOut);

    // When keepBoundedNames refuses the text, nothing is parsed; otherwise only its output, never
    // the original text, reaches the parser.
    if (!kept)
        return {};

    // The kept bytes are read as UTF-8 with an explicit length, so they need no terminator.
    auto document = juce::parseXML (juce::String::fromUTF8 (kept->data(), (int)kept->size()));

    // No element of ours holds text; a value tree cannot take any.
    if (document != nullptr)
        removeTextElements (*document);

    return document;
}

void writeHostCarrier (const juce::XmlElement& document, juce::MemoryBlock& destination)
{
    {
        // False replaces destination's contents rather than appending to them. The length field is
        // left at 0 and patched once the size is known, and closing the stream's scope before the
        // patch settles the block's final size.
        juce::MemoryOutputStream out (destination, false);
        out.writeInt ((int)carrierMagic);
        out.writeInt (0);
        document.writeTo (out, juce::XmlElement::TextFormat().singleLine());
        out.writeByte (0);
    }

    // The length counts the text alone: the block's size minus 4 bytes of magic, 4 of length and
    // the trailing zero. A 100-byte text gives a 109-byte block and a length of 100, stored
    // little-endian at offset 4.
    const auto length = juce::ByteOrder::swapIfBigEndian ((juce::uint32) (destination.getSize() - 9));
    destination.copyFrom (&length, 4, sizeof (length));
}

std::unique_ptr<juce::XmlElement> readHostCarrier (const void* data, int sizeInBytes)
{
    // Eight bytes or fewer leave no room for text, and the upper bound refuses oversized host data
    // before anything is read.
    if (data == nullptr || sizeInBytes <= 8 || sizeInBytes > maxHostStateBytes)
        return {};

    const auto* bytes = static_cast<const char*> (data);

    if (juce::ByteOrder::littleEndianInt (bytes) != carrierMagic)
        return {};

    const auto declared = juce::ByteOrder::littleEndianInt (bytes + 4);

    if (declared == 0)
        return {};

    const auto available = (size_t)sizeInBytes - 8;
    // The declared length counts only up to the bytes actually present: 200 declared with 50
    // available reads 50.
    auto length = juce::jmin ((size_t)declared, available);

    // The text ends early at a zero byte.
    if (const auto* zero = static_cast<const char*> (std::memchr (bytes + 8, 0, length)))
        length = (size_t)(zero - (bytes + 8));

    // Only bytes that documentText accepts as text go on to parseDocument and its checks.
    const auto text = xmlguard::documentText (bytes + 8, length);
    return text ? parseDocument (*text) : nullptr;
}

//==============================================================================
bool isOpenableImpulseFile (const juce::File& file)
{
    // The default File, with an empty path, names nothing.
    if (file == juce::File())
        return false;

    if (!impulse_loading::hasImpulseExtension (file))
        return false;

    std::error_code error;
    // The error_code overload reports failure as false rather than throwing; it follows links,
    // while the extension check uses the name as given.
    return std::filesystem::is_regular_file (file.getFullPathName().toStdString(), error);
}

bool isInsideFolder (const juce::File& file, const juce::File& folder)
{
    // Both paths are normalised as text only, so "Factory/../x" does not count as inside Factory.
    const auto child = normalisedPath (file);
    const auto parent = normalisedPath (folder);

    auto c = child.begin();

    // Matching is by whole path components at the same positions, so "/a/bc" is not inside "/a/b".
    for (auto p = parent.begin(); p != parent.end(); ++p, ++c)
    {
        // A trailing separator of the folder shows as an empty last component.
        if (p->empty() && std::next (p) == parent.end())
            break;

        if (c == child.end() || *c != *p)
            return false;
    }

    // At least one non-empty component must follow the folder's, so neither the folder itself nor
    // the folder with a trailing separator counts as inside it.
    for (; c != child.end(); ++c)
        if (!c->empty())
            return true;

    return false;
}

ImpulseLocation resolveImpulsePath (const juce::String& rawText, const juce::File& factoryImpulseFolder)
{
    // Backslash separators become slashes, so such a text splits into the same components.
    const auto text = rawText.replaceCharacter ('\\', '/');

    if (text.isEmpty())
        return {};

    // No file system takes longer paths; such a text names no file.
    if (text.getNumBytesAsUTF8() > (size_t)maxImpulsePathBytes)
        return {clippedPath (text), {}, false};

    // Built before the branch: an absolute text that no longer exists falls back to it, and a
    // relative text is resolved through nothing else.
    const auto candidate = factoryCandidate (text, factoryImpulseFolder);

    if (text.startsWithChar ('/') || text.startsWithChar ('~'))
    {
        const juce::File file (text);

        // A path saved where the factory folder lies elsewhere still finds the same factory file.
        if (!file.exists())
            if (auto factory = locateFactoryFile (candidate, factoryImpulseFolder); factory && factory->openable)
                return *factory;

        // An existing absolute path is kept even when it cannot be opened; openable then records
        // false.
        return {file.getFullPathName(), file, isOpenableImpulseFile (file)};
    }

    // A relative text resolves only to an existing file inside the factory folder, whether or not
    // it can be opened.
    if (auto factory = locateFactoryFile (candidate, factoryImpulseFolder))
        return *factory;

    // A relative text that names no factory file is never looked up anywhere else.
    return {text, {}, false};
}

ImpulseLocation resolveFactoryImpulsePath (const juce::String& text, const juce::File& factoryImpulseFolder)
{
    if (text.isEmpty())
        return {};

    if (text.getNumBytesAsUTF8() > (size_t)maxImpulsePathBytes)
        return {clippedPath (text), {}, false};

    // The text is appended to the folder's path as it stands. A text that does not start with a
    // separator therefore forms a sibling name, such as "FactoryBank/x", which the check below
    // refuses, as it refuses a text whose ".." leads out of the folder.
    const juce::File file (factoryImpulseFolder.getFullPathName() + text);

    // A path outside the folder is recorded but is given no file.
    if (!isInsideFolder (file, factoryImpulseFolder))
        return {file.getFullPathName(), {}, false};

    return {file.getFullPathName(), file, isOpenableImpulseFile (file)};
}
Sections takeSafeSections (juce::XmlElement& document)
{
    // Each take deletes its own elements from the document; a section that is absent stays empty
    // and is not filled with defaults.
    Sections sections{takeEffectOrder (document), takeResonances (document), takeConvolutionSettings (document)};

    if (sections.order)
        makeSafe (*sections.order);
    if (sections.resonances)
        makeSafe (*sections.resonances);
    if (sections.convolution)
        makeSafe (*sections.convolution);

    return sections;
}

} // namespace statedoc

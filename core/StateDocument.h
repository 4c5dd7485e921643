#pragma once

#include "SharedTables.h"
#include "XmlGuard.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>
#include <optional>

// The state document shared by the host state and the preset files: its extra elements, the values
// read from them (made safe before use), the host-state byte carrier and impulse path resolution.
namespace statedoc
{
inline constexpr int numResonances = 5;
inline constexpr juce::uint32 carrierMagic = 0x21324356;
// Documents nested deeper, host states larger, are not parsed.
inline constexpr int maxDocumentDepth = xmlguard::maxDepth;
inline constexpr int maxHostStateBytes = 4 * 1024 * 1024;
// Impulse paths longer than this (in UTF-8 bytes) are missing files.
inline constexpr int maxImpulsePathBytes = 4096;

// Everything "ConvolutionSettings" carries, in the order it is written.
struct ConvolutionValues
{
    juce::String impulseFileName;
    bool bpmSync = false;
    bool reverse = false;
    float sourceBpm = 0.0f;
    double size = 0.0;
    double pitch = 0.0;
    float start = 0.0f;
    float end = 0.0f;
    float fadeIn = 0.0f;
    float fadeOut = 0.0f;
    int preDelay = 0;
    float preDelayFree = 0.0f;
    float diffusion = 0.0f;
    float resonanceDamping = 0.0f;
    float lush = 0.0f;
    float stereoWidth = 0.0f;
    float stereoWidthLow = 0.0f;
    float gain = 0.0f;
};

struct ResonanceValues
{
    std::array<float, numResonances> freq{};
    std::array<float, numResonances> gain{};
    std::array<bool, numResonances> bypass{};
};

using EffectOrder = std::array<int, numEffectTypes>;

//==============================================================================
// Writing: appends the child element after those already present.
void addConvolutionSettings (juce::XmlElement& document, const ConvolutionValues& values);
void addEffectOrder (juce::XmlElement& document, const EffectOrder& order);
void addResonances (juce::XmlElement& document, const ResonanceValues& values);

// Reading: reads the first child of that tag (letter case ignored), deletes every child of that tag,
// and gives nothing when there was none. Missing attributes read as 0 or false.
std::optional<ConvolutionValues> takeConvolutionSettings (juce::XmlElement& document);
std::optional<EffectOrder> takeEffectOrder (juce::XmlElement& document);
std::optional<ResonanceValues> takeResonances (juce::XmlElement& document);

// A flag's text: true when its first non-blank character is 1, t, T, y or Y.
bool readFlag (const juce::String& text);

// Removes the root attribute and returns its value, or nothing when it is absent.
std::optional<juce::String> takeAttribute (juce::XmlElement& document, const char* name);

// The processor's own elements of a state or preset document.
struct Sections
{
    std::optional<EffectOrder> order;
    std::optional<ResonanceValues> resonances;
    std::optional<ConvolutionValues> convolution;
};

// Takes the three elements out of the document and makes their values safe.
Sections takeSafeSections (juce::XmlElement& document);

//==============================================================================
// Values made safe: non-finite numbers become the default, numbers are limited to the ranges the
// editor offers, indices to their tables, an invalid order becomes the default order.
void makeSafe (ConvolutionValues& values);
void makeSafe (ResonanceValues& values);
void makeSafe (EffectOrder& order);
int limitReverbIndex (int index);
float safeUiSizeRatio (double ratio);
int safeUiPage (int page);

// Leaves the document with nothing but one "PARAM" child for each of the processor's parameters
// that a child names (the child the value tree would take: the last naming it, whatever its tag),
// holding its id and a finite value inside the parameter's range (non-finite values become the
// parameter's default). Root attributes and every other child are dropped.
void makeParametersSafe (juce::XmlElement& document, const juce::AudioProcessor& processor);

//==============================================================================
// Parses a whole document; text cut off inside the root element's tag (which the framework's
// parser would accept), a document type or entity declaration (which it would expand without
// limit) or elements nested deeper than maxDocumentDepth give nothing.
std::unique_ptr<juce::XmlElement> parseDocument (const juce::String& text);

// Host-state bytes: magic, length n, n bytes of single-line XML, a zero byte (little-endian words).
void writeHostCarrier (const juce::XmlElement& document, juce::MemoryBlock& destination);
std::unique_ptr<juce::XmlElement> readHostCarrier (const void* data, int sizeInBytes);

//==============================================================================
// Where an impulse named by a state document lives. path is what the processor records (shown when
// the file is missing); file is opened only when openable is true.
struct ImpulseLocation
{
    juce::String path;
    juce::File file;
    bool openable = false;
};

// An existing regular file (links followed) with a .wav, .aif or .aiff extension.
bool isOpenableImpulseFile (const juce::File& file);

// True when file lies below folder once "." and ".." are resolved in the text of both.
bool isInsideFolder (const juce::File& file, const juce::File& folder);

// "impulseFileName" of a host state or a user preset: absolute paths as they stand, other texts
// as their last three components (bank, type, file) below the factory impulse folder.
ImpulseLocation resolveImpulsePath (const juce::String& text, const juce::File& factoryImpulseFolder);

// "impulseFileName" of a factory preset: the factory folder's path immediately followed by the text.
ImpulseLocation resolveFactoryImpulsePath (const juce::String& text, const juce::File& factoryImpulseFolder);
} // namespace statedoc
